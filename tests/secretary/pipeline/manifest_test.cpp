// The embedded skill quality manifest: the document as the resource file
// holds it, its sections cut by name, and the authoring system prompt.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "secretary/pipeline/manifest.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::pipeline {
namespace {

std::string_view first_line(std::string_view s) { return s.substr(0, s.find('\n')); }
std::string_view last_line(std::string_view s) { return s.substr(s.rfind('\n') + 1); }

TEST(QualityManifest, IsTheResourceFileByteForByteInItsLayout)
{
    const std::string_view doc = quality_manifest();
    EXPECT_EQ(doc, test::read_text(MANIFEST_RESOURCE));
    EXPECT_TRUE(doc.starts_with("# Embedded webapp-skill quality manifest\n\n"));
    EXPECT_TRUE(doc.ends_with("\n<!-- /section:inputs -->\n"));

    // The four sections in order, one blank line between them, and the
    // header naming the markers only in their generic form.
    std::size_t at = 0;
    for (const char* name : {"analysis", "training", "authoring", "inputs"}) {
        const std::string open = std::string("<!-- section:") + name + " -->\n## ";
        const std::size_t start = doc.find(open);
        ASSERT_NE(start, std::string_view::npos) << name;
        EXPECT_GT(start, at) << name;
        EXPECT_EQ(doc.substr(start - 2, 2), "\n\n") << name;
        at = doc.find(std::string("\n<!-- /section:") + name + " -->\n", start);
        ASSERT_NE(at, std::string_view::npos) << name;
    }
    const std::string_view header = doc.substr(0, doc.find("<!-- section:analysis -->"));
    EXPECT_NE(header.find("`<!-- section:* -->`"), std::string_view::npos);
    EXPECT_EQ(header.find("<!-- /section:"), std::string_view::npos);
}

TEST(QualityManifest, SectionsAreCutByTheirExactName)
{
    struct Case {
        const char* name;
        const char* first;
        const char* last_starts;
    } cases[] = {
        {"analysis", "## Making the contract robust", "- Consecutive messages from one sender collapse"},
        {"training", "## Recipe quality rules", "- Quote every matched label as a multilingual alternation"},
        {"authoring", "## Adapter robustness rules", "- In skill_md, state plainly what the interface must never do unprompted"},
        {"inputs", "## Input-adapter contracts", "Outgoing markers are machine-readable signals"},
        {"Authoring", "", ""},
        {"authoring ", "", ""},
        {"nonexistent", "", ""},
        {"", "", ""},
    };
    const std::string_view doc = quality_manifest();
    for (const auto& c : cases) {
        const std::string_view body = manifest_section(c.name);
        if (!*c.first) {
            EXPECT_TRUE(body.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(first_line(body), c.first) << c.name;
        EXPECT_TRUE(last_line(body).starts_with(c.last_starts)) << c.name << ": " << last_line(body);
        EXPECT_EQ(body.find("<!--"), std::string_view::npos) << c.name;
        EXPECT_EQ(body.find("Embedded webapp-skill quality manifest"), std::string_view::npos) << c.name;
        EXPECT_EQ(body.find("Maintainer note"), std::string_view::npos) << c.name;
        // A view into the document, not a copy.
        EXPECT_GE(body.data(), doc.data()) << c.name;
        EXPECT_LE(body.data() + body.size(), doc.data() + doc.size()) << c.name;
    }
    EXPECT_TRUE(last_line(manifest_section("authoring"))
                    .ends_with("delete, forward, mass-send, pay, change account settings."));
}

TEST(QualityManifest, LiteralsStandExactlyInTheirSections)
{
    struct Case {
        const char* section;
        const char* literal;
    } cases[] = {
        {"analysis", "| Messenger (telegram-like) | people-finding chain + add_contact · send_message/send_file · "
                     "inbox scan · open-chat reading · group/channel join-leave · unread detection |"},
        {"analysis", "`search_contact` (saved/local people), `search_peers` (public/global), `search_messages`"},
        {"analysis", "`add_contact(name, handle)`"},
        {"training", "/^(Send|ارسال|发送)$/"},
        {"training", "(for example .hviPrH, .qHFpb6)"},
        {"authoring", "`pelunox.fetch`"},
        {"authoring", "search the saved contact name → if missing, add_contact first → open by name → act) → open → "
                      "act → confirm"},
        {"authoring", "`pelunox.fiber` / `pelunox.fiberUp`"},
        {"authoring", "`{ok:true, ...}` or `{ok:false, error:\"...\", hint:\"...\"}`"},
        {"authoring", "/^(Send|ارسال|发送)$/i"},
        {"authoring", "(0-9, ۰-۹, ０-９)"},
        {"inputs", "`{\"ok\": true, \"uid\": \"<platform id>\", \"username\": \"@…\", \"phone\": \"+…\", \"name\": \"…\"}`"},
        {"inputs", "`{\"ok\": true, \"rows\": [{\"rid\": \"<stable platform id>\", \"name\": \"…\", \"last\": \"<last "
                   "message text>\", \"ts\": \"<timestamp>\", \"unread\": 0, \"own\": false}]}`"},
        {"inputs", "`if(window.__pnObserver) return 'already';` and returns the string 'installed'"},
        {"inputs", "`{\"d\": \"diff text\", \"k\": \"text|badge\", \"p\": \"phone?\", \"u\": \"@username?\", \"i\": "
                   "\"stable row id?\", \"o\": false, \"r\": \"parent row text\"}`"},
        {"inputs", "`window.__pnEvts`"},
        {"inputs", "cap the buffer at 200 events at most"},
    };
    for (const auto& c : cases)
        EXPECT_NE(manifest_section(c.section).find(c.literal), std::string_view::npos) << c.section << ": " << c.literal;
}

TEST(QualityManifest, AuthorSystemIsTheBaseTwoLineBreaksAndTheAuthoringRules)
{
    const std::string rules(manifest_section("authoring"));
    ASSERT_FALSE(rules.empty());
    EXPECT_EQ(author_system("You write adapters."), "You write adapters.\n\n" + rules);
    EXPECT_EQ(author_system(""), "\n\n" + rules);
}

}  // namespace
}  // namespace pelunox::secretary::pipeline
