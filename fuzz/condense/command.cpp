// The condenser's reader of shell command lines: the lexer, the split into
// words, the classification of one command and the rewrite gate. Token
// offsets lie in the line and tokens appear in input order.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "condense/src/discover/classify.hpp"
#include "condense/src/discover/lexer.hpp"
#include "condense/src/discover/registry.hpp"
#include "condense/src/gates.hpp"
#include "fuzz_input.hpp"

namespace condense = pelunox::condense;
namespace fuzz = pelunox::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view line(reinterpret_cast<const char*>(data), size);
    (void)condense::lexer::shell_split(line);
    for (bool newlines : {false, true}) {
        size_t last = 0;
        for (const auto& token : condense::lexer::tokenize_inner(line, newlines)) {
            fuzz::check(token.offset < line.size() || line.empty(), "a token starts inside the line");
            fuzz::check(token.offset >= last, "tokens come in input order");
            last = token.offset;
        }
    }
    (void)condense::lexer::contains_unattestable_construct(line);
    (void)condense::registry::classify_command(line);
    (void)condense::registry::strip_absolute_path(line);
    (void)condense::registry::normalize_php_tool_command(line);
    (void)condense::registry::parse_golangci_run_parts(line);
    (void)condense::registry::has_heredoc(line);
    (void)condense::registry::rewrite_line_range(line);
    (void)condense::rewrite(line);
    return 0;
}
