// SKILL.md texts and adapter.json manifests from any source: the body is a
// suffix of the text, a folded description is never longer than the text,
// every dependency handed to the setup document is a package specifier, and
// a manifest that reads gives origins of the form scheme://host.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.hpp"
#include "skills/frontmatter.hpp"
#include "skills/setup_doc.hpp"
#include "skills/web_adapter.hpp"

namespace fuzz = pelunox::fuzz;
namespace skills = pelunox::skills;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    skills::Frontmatter fm = skills::parse_frontmatter(text);
    fuzz::check(fm.description.size() <= text.size(), "the description comes from the text");
    std::string body = skills::strip_frontmatter(text);
    fuzz::check(text.ends_with(body), "the body is the end of the text");
    (void)skills::frontmatter_version(text);
    for (const auto& dep : skills::extract_dependencies(text))
        fuzz::check(skills::is_package_specifier(dep), "only package specifiers reach the setup document");
    if (auto adapter = skills::WebAdapter::parse(text)) {
        for (const auto& origin : adapter->allowed_origins())
            fuzz::check(origin.find("://") != std::string::npos, "an origin names its scheme");
        (void)adapter->interface_names();
        (void)adapter->identity.outgoing_markers.to_json();
    }
    return 0;
}
