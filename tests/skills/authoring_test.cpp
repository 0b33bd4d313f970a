// The make-skill and revision prompts, the transcript they carry and the
// reading of the revision reply.

#include <gtest/gtest.h>

#include "skills/authoring.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::skills {
namespace {

using pelunox::test::TempDir;
using pelunox::test::write_text;

// Pins down the text of the prompts for making and revising a skill, and the parsing of the reply.
// Chat entries built by message() go through render_transcript, whose output also closes the
// make-skill prompt. The prompts are checked by fragments, starts and endings, while the
// transcript is compared whole. The revision reply is cut up by extract_block between a start and
// an end marker.
models::Message message(std::string role, std::string content, std::vector<Json> parts = {}, std::string mode = "")
{
    models::Message m;
    m.role = std::move(role);
    m.content = std::move(content);
    m.parts = std::move(parts);
    m.mode = std::move(mode);
    return m;
}

TEST(SkillAuthoring, Truncate)
{
    // The limit counts the text before the ellipsis: 2000 letters pass unchanged, 2001 become 2000
    // plus the mark.
    EXPECT_EQ(truncate_chars(std::string(2000, 'a'), 2000), std::string(2000, 'a'));
    EXPECT_EQ(truncate_chars(std::string(2001, 'a'), 2000), std::string(2000, 'a') + "\u2026");
    // Characters are counted, not bytes: each emoji takes four bytes in UTF-8, so a limit of 2
    // keeps eight bytes and splits none.
    EXPECT_EQ(truncate_chars("\U0001F600\U0001F600\U0001F600", 2), "\U0001F600\U0001F600\u2026");
    EXPECT_EQ(truncate_chars("\u0633\u0644\u0627\u0645", 3), "\u0633\u0644\u0627\u2026");
}

TEST(SkillAuthoring, Transcript)
{
    std::vector<models::Message> chat = {
        message("user", "hello"),
        message("system", "skipped"),
        message("assistant", "unused",
                {Json{{"type", "reasoning"}, {"text", "  "}}, Json{{"type", "tool"}, {"name", "ls"}, {"output", "a"}},
                 Json{{"type", "file"}, {"text", "x"}}},
                "plan"),
        message("assistant", "",
                {Json{{"type", "reasoning"}, {"text", "think"}}, Json{{"type", "text"}},
                 Json{{"type", "tool"}, {"name", "t"}, {"input", nullptr}, {"output", "o"}},
                 Json{{"type", "question"}, {"question", "ok?"}}}),
    };
    // The system message is left out, and an assistant message with parts shows those instead of
    // its content. Blank reasoning, the file part and a text part without text add nothing. A tool
    // without input prints as ls(), one whose input is null as t(null), and an empty mode is shown
    // as build.
    EXPECT_EQ(render_transcript(chat),
              "### USER [mode: build]\nhello\n\n"
              "### ASSISTANT [mode: plan]\n  tool ls() -> a\n\n"
              "### ASSISTANT [mode: build]\n> reasoning: think\n\n  tool t(null) -> o\n  asked user: ok?\n\n");
}

TEST(SkillAuthoring, MakeSkillPrompt)
{
    const std::filesystem::path folder = "/data/config/ai/skills-acme";
    std::string p = build_skill_prompt({message("user", "hi")}, "   ", "  my-skill ", "", true, folder);
    EXPECT_TRUE(p.starts_with("# Make a skill from this conversation\n\n"));
    EXPECT_NE(p.find("\nNo target was described: distill"), std::string::npos);
    EXPECT_NE(p.find("The user suggested this skill name: `my-skill`. Use it"), std::string::npos);
    EXPECT_NE(p.find("- Write the skill into `/data/config/ai/skills-acme/<name>/SKILL.md`"), std::string::npos);
    EXPECT_NE(p.find("```\n/data/config/ai/skills-acme/<name>/\n"), std::string::npos);
    EXPECT_EQ(p.find("~/.pelunox"), std::string::npos);
    EXPECT_NE(p.find("## Generalize it \u2014 don't transcribe\n"), std::string::npos);
    EXPECT_EQ(p.find("## User instructions"), std::string::npos);
    EXPECT_TRUE(p.ends_with("\n## The conversation to distill\n\n### USER [mode: build]\nhi\n\n"));

    // The opposite choice in each option: a target, no name, instructions, and false where the
    // first call passed true, which swaps the generalizing advice for the specific one.
    std::string specific = build_skill_prompt({}, "the export", "", "use csv", false, folder);
    EXPECT_NE(specific.find("The user said: \"the export\"\n\nBuild THIS skill"), std::string::npos);
    EXPECT_NE(specific.find("\nKeep this skill SPECIFIC"), std::string::npos);
    EXPECT_NE(specific.find("\n## User instructions for the skill\nuse csv\n"), std::string::npos);
    EXPECT_NE(specific.find("No name was provided"), std::string::npos);
}

TEST(SkillAuthoring, RevisionPromptAndReply)
{
    TempDir t;
    Skill skill;
    skill.name = "demo";
    skill.dir = t.path();
    // No SKILL.md exists yet, so the prompt carries an empty markdown block instead of failing,
    // and the unset version is reported as 1.0.0 with a note.
    std::string p = build_update_prompt(skill, {}, "  speed ");
    EXPECT_NE(p.find("Name: demo\nVersion: 1.0.0 (no version set)\n\n```markdown\n\n```\n\n"), std::string::npos);
    EXPECT_NE(p.find("The user asked to specifically look for: \"speed\"."), std::string::npos);
    EXPECT_TRUE(p.ends_with("SETUP_MD_START\n<the COMPLETE revised setup.md if the change touches "
                            "dependencies/env, otherwise the single word UNCHANGED>\nSETUP_MD_END\n"));
    write_text(t.path() / "SKILL.md", "---\nname: demo\n---\nbody");
    skill.version = "1.2.3";
    EXPECT_NE(build_update_prompt(skill, {}, "").find("Version: 1.2.3\n\n```markdown\n---\nname: demo\n---\nbody\n"),
              std::string::npos);

    EXPECT_EQ(extract_block("xSUMMARY_START  done \nSUMMARY_END", "SUMMARY_START", "SUMMARY_END"), "done");
    // Without an end marker the block runs to the end of the reply; without a start marker, as in
    // the next check, there is no block.
    EXPECT_EQ(extract_block("SUMMARY_START\n rest \n", "SUMMARY_START", "SUMMARY_END"), "rest");
    EXPECT_EQ(extract_block("nothing", "SUMMARY_START", "SUMMARY_END"), std::nullopt);

    // The name check reads the front matter as the catalogue does.
    EXPECT_EQ(parse_frontmatter_name("---\nname: \"my-skill\"\n---\n"), "my-skill");
    // A space before the colon keeps this from counting as the name key, and below, a blank first
    // line means there is no front matter; both give an empty name. For a repeated key the last
    // one wins.
    EXPECT_EQ(parse_frontmatter_name("---\nname : x\n---\n"), "");
    EXPECT_EQ(parse_frontmatter_name("\n---\nname: x\n---\n"), "");
    EXPECT_EQ(parse_frontmatter_name("---\nname: demo\nname: other\n---\n"), "other");
}

}  // namespace
}  // namespace pelunox::skills
