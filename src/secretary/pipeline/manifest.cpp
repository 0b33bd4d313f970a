#include "secretary/pipeline/manifest.hpp"

#include "core/text/unicode.hpp"

namespace pelunox::secretary::pipeline {

std::string_view manifest_section(std::string_view name)
{
    const std::string_view doc = quality_manifest();
    const std::string open = "<!-- section:" + std::string(name) + " -->";
    const std::string close = "<!-- /section:" + std::string(name) + " -->";
    const std::size_t start = doc.find(open);
    if (start == std::string_view::npos)
        return {};
    const std::string_view rest = doc.substr(start + open.size());
    return unicode_trim(rest.substr(0, rest.find(close)));
}

std::string author_system(std::string_view base)
{
    std::string out(base);
    out += "\n\n";
    out += manifest_section("authoring");
    return out;
}

}  // namespace pelunox::secretary::pipeline
