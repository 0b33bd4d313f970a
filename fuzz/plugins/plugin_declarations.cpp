// The strict readers of plugin declarations and the text rules applied to
// what they read: any text either reads as nothing or gives a record whose
// name is not blank; an alias normalises to a fixed point; a version is
// never greater than itself.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text/unicode.hpp"
#include "fuzz_input.hpp"
#include "plugins/manifest.hpp"
#include "plugins/names.hpp"

namespace fuzz = pelunox::fuzz;
namespace plugins = pelunox::plugins;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto m = plugins::parse_plugin_manifest(text)) {
        fuzz::check(!pelunox::unicode_blank(m->name), "a manifest that reads has a name");
        fuzz::check(!m->runtime.type.empty(), "a manifest that reads has a runtime type");
        const std::string alias = plugins::normalize_alias(m->api_alias);
        fuzz::check(plugins::normalize_alias(alias) == alias, "a normalised alias normalises to itself");
        fuzz::check(!plugins::version_gt(m->version, m->version), "no version is greater than itself");
    }
    if (auto tools = plugins::parse_tool_defs(text))
        for (const auto& t : *tools)
            (void)plugins::is_safe_name(t.name);
    (void)plugins::parse_node_defs(text);
    const std::string tail = plugins::tail(text, 16);
    fuzz::check(tail.size() <= 16 + 3, "tail keeps at most n bytes behind the dots");
    return 0;
}
