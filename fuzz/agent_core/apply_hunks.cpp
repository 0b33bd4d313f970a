// Hunk application on any two texts and headers: it never reads past its
// inputs and copies each old line at most once; and the hunks of the two
// texts' own diff, all selected and applied, give the new text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent-core/src/create_tree.hpp"
#include "agent-core/src/hunks.hpp"
#include "agent-core/src/line_diff.hpp"
#include "fuzz_input.hpp"

using pelunox::agent_core::hunks::HunkHeader;
namespace fuzz = pelunox::fuzz;
namespace hunks = pelunox::agent_core::hunks;
namespace tree = pelunox::agent_core::tree;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    std::vector<HunkHeader> headers(in.byte() % 8);
    for (HunkHeader& h : headers) {
        // Small line numbers, now and then pushed near the 32-bit limit.
        auto num = [&] {
            uint32_t low = in.byte();
            uint32_t high = in.byte();
            uint32_t far = (in.byte() & 0x80) ? 0xFFFF0000u : 0;
            return far | high << 8 | low;
        };
        h.old_start = num();
        h.old_lines = num();
        h.new_start = num();
        h.new_lines = num();
    }
    std::string_view old_text = in.until('\0');
    std::string_view new_text = in.rest();

    if (auto merged = hunks::apply_hunks(old_text, new_text, headers))
        fuzz::check(merged->size() <= old_text.size() + headers.size() * new_text.size(),
                    "output larger than its inputs allow");
    // Headers chosen among the real hunks always apply and, all taken,
    // give the new text.
    std::vector<HunkHeader> real = pelunox::agent_core::line_diff::hunk_ranges(old_text, new_text);
    std::vector<HunkHeader> chosen = tree::select_hunks(real, real);
    fuzz::check(chosen == real, "a real hunk was not selected");
    auto all = hunks::apply_hunks(old_text, new_text, chosen);
    fuzz::check(all.has_value(), "real hunks failed to apply");
    fuzz::check(*all == new_text, "all real hunks do not give the new text");
    return 0;
}
