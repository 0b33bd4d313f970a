// The pipeline's message catalogue against its fixture of the three
// languages, the rules that go beyond filling a template, and the language
// tags.

#include "secretary/pipeline/session/messages.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "support/temp_dir.hpp"

namespace pelunox::secretary::pipeline {
namespace {

using Templates = std::map<std::pair<std::string, std::string>, std::string>;  // (key, language) -> template

// Undoes the fixture's escapes: "\n" is a line break, "\\" a backslash.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            out.push_back(text[i] == 'n' ? '\n' : text[i]);
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

const Templates& fixture() {
    static const Templates templates = [] {
        Templates out;
        std::istringstream lines(test::read_text(MESSAGES_FIXTURE));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty() || line.front() == '#') continue;
            const std::size_t first = line.find('\t');
            const std::size_t second = line.find('\t', first + 1);
            out[{line.substr(0, first), line.substr(first + 1, second - first - 1)}] =
                unescape(std::string_view(line).substr(second + 1));
        }
        return out;
    }();
    return templates;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The fixture row with each listed placeholder filled in.
std::string expected(const std::string& key, const std::string& lang,
                     const std::map<std::string, std::string>& values) {
    const auto row = fixture().find({key, lang});
    if (row == fixture().end()) {
        ADD_FAILURE() << "no fixture row for " << key << " / " << lang;
        return {};
    }
    std::string text = row->second;
    for (const auto& [name, value] : values) text = replace_all(std::move(text), "{" + name + "}", value);
    return text;
}

// Marker values: "@name@" for a text argument named `name`.
std::string marker(std::string_view name) { return "@" + std::string(name) + "@"; }

struct Case {
    std::string key;
    std::function<std::string(const Msg&)> render;
    std::vector<std::string> args;  // text arguments given as markers
};

std::vector<Case> marker_cases() {
    return {
        {"distilling", [](const Msg& msg) { return msg.distilling(marker("app_id")); }, {"app_id"}},
        {"monitoring", [](const Msg& msg) { return msg.monitoring(marker("inputs")); }, {"inputs"}},
        {"store_miss", [](const Msg& msg) { return msg.store_miss(marker("app")); }, {"app"}},
        {"store_found", [](const Msg& msg) { return msg.store_found(marker("skill")); }, {"skill"}},
        {"store_local", [](const Msg& msg) { return msg.store_local(marker("skill")); }, {"skill"}},
        {"learn_failed",
         [](const Msg& msg) { return msg.learn_failed(marker("action"), marker("error")); },
         {"action", "error"}},
        {"selfcheck_ok", [](const Msg& msg) { return msg.selfcheck_ok(marker("app")); }, {"app"}},
        {"skill_failed", [](const Msg& msg) { return msg.skill_failed(marker("error")); }, {"error"}},
        {"manager_found",
         [](const Msg& msg) { return msg.manager_found(marker("app"), marker("chat")); },
         {"app", "chat"}},
        {"manager_wired", [](const Msg& msg) { return msg.manager_wired(marker("app")); }, {"app"}},
        {"learning_think", [](const Msg& msg) { return msg.learning_think(marker("action")); }, {"action"}},
        {"manager_adding",
         [](const Msg& msg) { return msg.manager_adding(marker("app"), marker("contact"), marker("boss")); },
         {"app", "contact"}},
        {"store_fallback", [](const Msg& msg) { return msg.store_fallback(marker("error")); }, {"error"}},
        {"analysis_failed", [](const Msg& msg) { return msg.analysis_failed(marker("error")); }, {"error"}},
        {"analyzing_think", [](const Msg& msg) { return msg.analyzing_think(marker("app")); }, {"app"}},
        {"distilling_think", [](const Msg& msg) { return msg.distilling_think(marker("app_id")); }, {"app_id"}},
        {"selfcheck_failed",
         [](const Msg& msg) { return msg.selfcheck_failed(marker("app"), marker("error")); },
         {"app", "error"}},
        {"manager_not_found",
         [](const Msg& msg) { return msg.manager_not_found(marker("app"), marker("number")); },
         {"app", "number"}},
        {"manager_searching",
         [](const Msg& msg) { return msg.manager_searching(marker("app"), marker("number")); },
         {"app", "number"}},
        {"selfcheck_sending", [](const Msg& msg) { return msg.selfcheck_sending(marker("app")); }, {"app"}},
        {"selfcheck_not_social", [](const Msg& msg) { return msg.selfcheck_not_social(marker("app")); }, {"app"}},
        {"training_skipped_load", [](const Msg& msg) { return msg.training_skipped_load(marker("error")); }, {"error"}},
        {"manager_pairing_needed",
         [](const Msg& msg) { return msg.manager_pairing_needed(marker("app"), marker("code")); },
         {"app", "code"}},
        {"training_skipped_browser",
         [](const Msg& msg) { return msg.training_skipped_browser(marker("error")); },
         {"error"}},
        {"selfcheck_pending_pairing",
         [](const Msg& msg) { return msg.selfcheck_pending_pairing(marker("app"), marker("reason")); },
         {"app", "reason"}},
        {"learned", [](const Msg& msg) { return msg.learned(marker("action")); }, {"action"}},
        {"cancelled", [](const Msg& msg) { return msg.cancelled(); }, {}},
        {"improve_failed", [](const Msg& msg) { return msg.improve_failed(marker("error")); }, {"error"}},
        {"improve_authored",
         [](const Msg& msg) { return msg.improve_authored(marker("name"), marker("title")); },
         {"name", "title"}},
        {"improve_investigating",
         [](const Msg& msg) { return msg.improve_investigating(marker("app"), marker("feature")); },
         {"app", "feature"}},
    };
}

const char* const kLanguages[] = {"en", "fa", "zh"};

TEST(PipelineMessages, EveryMessageRendersItsFixtureRowInEachLanguage) {
    std::set<std::string> covered;
    for (const Case& c : marker_cases()) {
        covered.insert(c.key);
        for (const char* lang : kLanguages) {
            std::map<std::string, std::string> values;
            for (const std::string& arg : c.args) values[arg] = marker(arg);
            EXPECT_EQ(c.render(Msg(lang)), expected(c.key, lang, values)) << c.key << " / " << lang;
        }
    }

    // The rows with rules of their own, filled by hand from their markers.
    const std::map<std::string, std::string> verbs_updated = {{"en", "Updated"}, {"fa", ""}, {"zh", "更新"}};
    for (const char* lang : kLanguages) {
        EXPECT_EQ(Msg(lang).analyzed("@kind@", "@summary@", 7, 3),
                  expected("analyzed", lang,
                           {{"kind", "@kind@"}, {"summary", "\n\n@summary@"}, {"actions", "7"}, {"inputs", "3"}}))
            << lang;
        EXPECT_EQ(Msg(lang).improve_done("@title@", "@name@", true),
                  expected("improve_done", lang,
                           {{"verb", verbs_updated.at(lang)}, {"title", "@title@"}, {"name", "@name@"}}))
            << lang;
        WebApp app;
        app.id = "chatly";
        app.title = "@app@";
        EXPECT_EQ(session::request_text(app, lang), expected("request_text", lang, {{"app", "@app@"}})) << lang;
    }
    covered.insert({"analyzed", "improve_done", "request_text"});

    // Every key of the fixture is rendered above, in all three languages.
    std::set<std::string> keys;
    for (const auto& [row, text] : fixture()) keys.insert(row.first);
    EXPECT_EQ(keys, covered);
    EXPECT_EQ(fixture().size(), 3 * keys.size());
}

TEST(PipelineMessages, LanguageTagIsComparedByteForByte) {
    const std::pair<std::string, std::string> tags[] = {
        {"fa", "fa"},  {"zh", "zh"},    {"FA", "en"},    {"fa-IR", "en"}, {" fa", "en"}, {"fa ", "en"},
        {"fas", "en"}, {"zh-CN", "en"}, {"zh_CN", "en"}, {"ZH", "en"},    {"", "en"},    {"en", "en"},
    };
    WebApp app;
    app.id = "chatly";
    for (const auto& [tag, lang] : tags) {
        const Msg msg(tag);
        EXPECT_EQ(msg.lang(), tag);
        EXPECT_EQ(msg.cancelled(), expected("cancelled", lang, {})) << "tag '" << tag << "'";
        EXPECT_EQ(msg.skill_failed("x"), expected("skill_failed", lang, {{"error", "x"}})) << "tag '" << tag << "'";
        EXPECT_EQ(session::request_text(app, tag), expected("request_text", lang, {{"app", "chatly"}}))
            << "tag '" << tag << "'";
    }
}

TEST(PipelineMessages, AnalyzedTrimsKindAndSummary) {
    const Msg en("en");
    EXPECT_EQ(en.analyzed("  messenger \t", "\n  Chats and groups.  \n", 2, 1),
              "Analysis complete — this is a **messenger** app.\n\nChats and groups.\n\n"
              "Next: learning **2** action(s) and setting up monitoring for **1** page(s).");
    // Blank kind and blank summary: the unknown word, and the "Next:" sentence
    // right after the first blank line.
    for (const std::string_view summary : {"", "   ", " \n\t "}) {
        EXPECT_EQ(en.analyzed(" \t ", summary, 0, 12),
                  "Analysis complete — this is a **unknown** app.\n\n"
                  "Next: learning **0** action(s) and setting up monitoring for **12** page(s).");
    }
    // Unicode white space (no-break and ideographic spaces) is trimmed too.
    EXPECT_EQ(en.analyzed("\u3000\u00a0", "\u00a0", 1, 1), en.analyzed("", "", 1, 1));

    const std::map<std::string, std::string> unknown = {{"fa", "نامشخص"}, {"zh", "未知"}};
    for (const auto& [lang, word] : unknown) {
        EXPECT_EQ(Msg(lang).analyzed("   ", "  ", 4, 5),
                  expected("analyzed", lang, {{"kind", word}, {"summary", ""}, {"actions", "4"}, {"inputs", "5"}}));
    }
}

TEST(PipelineMessages, ImproveDoneVerbFollowsTheFlag) {
    EXPECT_EQ(Msg("en").improve_done("Export", "export_csv", true).substr(0, 8), "Updated ");
    EXPECT_EQ(Msg("en").improve_done("Export", "export_csv", false).substr(0, 6), "Added ");
    EXPECT_EQ(Msg("zh").improve_done("导出", "export_csv", false),
              expected("improve_done", "zh", {{"verb", "新增"}, {"title", "导出"}, {"name", "export_csv"}}));
    // Persian names no verb: the same text either way.
    EXPECT_EQ(Msg("fa").improve_done("خروجی", "export_csv", true),
              Msg("fa").improve_done("خروجی", "export_csv", false));
}

TEST(PipelineMessages, ManagerAddingPutsTheBossInPlaceOfItsPlaceholder) {
    const Msg en("en");
    EXPECT_EQ(en.manager_adding("Chatly", "Boss {boss}", "+98 912 000 0000"),
              "Number search found nothing on **Chatly** — saving you as contact \"Boss +98 912 000 0000\" so this "
              "channel can always reach you.");
    // The whole result is searched, the app name included, every occurrence.
    EXPECT_EQ(en.manager_adding("{boss}", "{boss}/{boss}", "B"),
              "Number search found nothing on **B** — saving you as contact \"B/B\" so this channel can always "
              "reach you.");
    // Without "{boss}" the filled template stands; a boss value holding the
    // placeholder is inserted once, not expanded again.
    EXPECT_EQ(en.manager_adding("Chatly", "Boss", "{boss}"),
              expected("manager_adding", "en", {{"app", "Chatly"}, {"contact", "Boss"}}));
    EXPECT_EQ(en.manager_adding("Chatly", "{boss}", "{boss}!"),
              expected("manager_adding", "en", {{"app", "Chatly"}, {"contact", "{boss}!"}}));
}

TEST(PipelineMessages, ArgumentsAreInsertedAsTheyStand) {
    // A value holding another placeholder's name is not filled again.
    EXPECT_EQ(Msg("en").learn_failed("{error}", "{action}"),
              "✗ Could not learn **{error}** — {action}\n\nIt stays available, driven by its goal description instead "
              "of a saved recipe.");
    EXPECT_EQ(Msg("zh").selfcheck_failed("{app}", ""),
              expected("selfcheck_failed", "zh", {{"app", "{app}"}, {"error", ""}}));
}

TEST(PipelineMessages, RequestTextNamesTheAppByTitleElseId) {
    WebApp app;
    app.id = "chatly";
    EXPECT_EQ(session::request_text(app, ""), "Analyze the chatly web app and train the Secretary on how to use it.");
    app.title = "Chatly Web";
    EXPECT_EQ(session::request_text(app, ""),
              "Analyze the Chatly Web web app and train the Secretary on how to use it.");
    EXPECT_EQ(session::request_text(app, "fa"),
              "برنامهٔ وب «Chatly Web» را تحلیل کن و منشی را برای کار با آن آموزش بده.");
}

}  // namespace
}  // namespace pelunox::secretary::pipeline
