#include "skills/authoring.hpp"

#include <fmt/format.h>

#include "core/json/json_member.hpp"
#include "core/text/truncate.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "skills/frontmatter.hpp"
#include "skills/skill.hpp"

namespace pelunox::skills {

namespace {

std::string_view blank_as_absent(std::string_view text)
{
    return unicode_trim(text);
}

std::string mode_label(const models::Message& m)
{
    return m.mode.empty() ? "build" : m.mode;
}

std::string render_assistant_part(const Json& part)
{
    const std::string* type = string_member(part, "type");
    if (!type)
        return {};
    if (*type == "reasoning") {
        std::string text = string_member_or_empty(part, "text");
        if (unicode_blank(text))
            return {};
        return fmt::format("> reasoning: {}\n", truncate_chars(text, 600));
    }
    if (*type == "text")
        return truncate_chars(string_member_or_empty(part, "text"), 1500) + "\n";
    if (*type == "tool") {
        std::string input;
        if (auto it = part.find("input"); it != part.end())
            input = to_compact_json(*it);
        return fmt::format("  tool {}({}) -> {}\n", string_member_or_empty(part, "name"), truncate_chars(input, 200),
                           truncate_chars(string_member_or_empty(part, "output"), 400));
    }
    if (*type == "question")
        return fmt::format("  asked user: {}\n", truncate_chars(string_member_or_empty(part, "question"), 300));
    return {};
}

}  // namespace

std::string truncate_chars(std::string_view text, size_t n) { return ::pelunox::truncate_chars(text, n); }

std::string render_transcript(const std::vector<models::Message>& messages)
{
    std::string out;
    for (const auto& m : messages) {
        if (m.role == "user") {
            out += fmt::format("### USER [mode: {}]\n{}\n\n", mode_label(m), truncate_chars(m.content, 2000));
        } else if (m.role == "assistant") {
            out += fmt::format("### ASSISTANT [mode: {}]\n", mode_label(m));
            for (const auto& part : m.parts)
                if (part.is_object())
                    out += render_assistant_part(part);
            out += "\n";
        }
    }
    return out;
}

std::string build_skill_prompt(const std::vector<models::Message>& messages, std::string_view target_in,
                               std::string_view name_in, std::string_view instructions_in, bool generalize,
                               const std::filesystem::path& skills_dir)
{
    std::string_view target = blank_as_absent(target_in);
    std::string_view name = blank_as_absent(name_in);
    std::string_view instructions = blank_as_absent(instructions_in);
    std::string folder = skills_dir.string();

    std::string out =
        "# Make a skill from this conversation\n\nA user finished a useful task in the chat below and wants to "
        "capture part of it as a reusable skill. Create a new skill following the guide included below.\n\n";
    if (!target.empty())
        out += fmt::format(
            "\n## The skill the user wants to extract\nThe user said: \"{}\"\n\n"
            "Build THIS skill and nothing else. The chat contains lots of activity, most of it unrelated to this "
            "skill \u2014 extract only the steps, commands, decisions and fixes that belong to this specific skill, "
            "and ignore everything else. Do not broaden the skill to cover other things that happened in the "
            "chat.\n",
            target);
    else
        out += "\nNo target was described: distill the chat into the most useful single skill you can find in it, "
               "keeping the scope tight.\n";
    out += "## Skill authoring guide (follow this exactly)\n\n";
    out += skills_contributor_guide(skills_dir) + "\n";
    out += "\n## What to produce\n\n";
    out += fmt::format("- Write the skill into `{}/<name>/SKILL.md` (create the folder).\n", folder);
    out += "- Keep ONLY the successful steps. Distill how to do each step concretely, and list what to avoid "
           "(mistakes made in the chat, dead ends, anti-patterns).\n"
           "- The frontmatter must have a `name` (lowercase, hyphens), a trigger `description` the agent can match "
           "against future requests, `version: 1.0.0`, and `env: python | node | binary | none` matching what the "
           "skill actually needs.\n"
           "- If the skill needs dependencies or a runtime, also write `setup.md` in the same folder so the setup "
           "agent can provision an isolated env (`env/.venv` for python, `env/node_modules` for node).\n"
           "- Add a `## Modes` section that maps each phase of the task to the agent mode that worked in the chat: "
           "`plan` (analyze/design), `build`/`run` (implement), `debug` (prove/fix with run_tests, verify_fix). "
           "Tell the skill to switch modes automatically as it proceeds.\n"
           "- When the skill is complete and valid, call `skill(operation='publish', name=\"<name>\")` to register "
           "it as installed and enabled by default.\n";
    if (generalize)
        out += "\n## Generalize it \u2014 don't transcribe\n"
               "The chat below is ONE example of the task. Build a skill that handles the same *kind* of work, not "
               "just this exact instance:\n"
               "- Abstract concrete values, names and paths from the chat into parameters. Use `$ARGUMENTS` in the "
               "SKILL.md body for the user's request so future, similar-but-not-identical requests are handled too "
               "(e.g. a different target, directory, or option).\n"
               "- Write the frontmatter `description` as a broad trigger: name the kinds of requests that should "
               "load this skill (synonyms, related tasks, likely phrasings), so the agent picks it for a whole "
               "family of work \u2014 not only the exact chat text.\n"
               "- Add a short `## Variations` note listing the common variations / edge cases you noticed, and one "
               "line on how the skill should handle each.\n"
               "- Keep the procedure step-based and generic; only pin down what must stay fixed.\n";
    else
        out += "\nKeep this skill SPECIFIC to the task exactly as performed in the chat below \u2014 do not broaden "
               "its scope to other or similar requests beyond what the conversation actually did.\n";
    if (!name.empty())
        out += fmt::format("\nThe user suggested this skill name: `{}`. Use it (slugified if needed).\n", name);
    else
        out += "\nNo name was provided: choose a short, lowercase-hyphenated name that captures what the task "
               "does.\n";
    if (!instructions.empty())
        out += fmt::format("\n## User instructions for the skill\n{}\n", instructions);
    out += "\n## The conversation to distill\n\n";
    out += render_transcript(messages);
    return out;
}

std::string build_update_prompt(const Skill& skill, const std::vector<models::Message>& messages,
                                std::string_view focus_in)
{
    std::string skill_md = read_skill_file(skill.dir, "SKILL.md").value_or(std::string());
    if (!utf8_well_formed(skill_md))
        skill_md.clear();
    std::string_view focus = blank_as_absent(focus_in);
    std::string out =
        "# Improve an existing skill from a chat\n\nYou maintain an installed skill. A user just finished a chat "
        "that may contain something worth folding into the skill. Your job is to decide what (if anything) to "
        "change and to produce the revised skill files.\n\n";
    out += "## The existing skill\n\n";
    out += fmt::format("Name: {}\nVersion: {}\n\n```markdown\n{}\n```\n\n", skill.name,
                       skill.version.empty() ? "1.0.0 (no version set)" : skill.version, skill_md);
    out += "\n## Scope \u2014 stay focused on THIS skill\n"
           "- Only apply changes that genuinely improve this skill's stated purpose. The chat has lots of unrelated "
           "activity \u2014 ignore it. Do NOT add steps, tools, or instructions that belong to other tasks in the "
           "chat.\n"
           "- Keep everything the skill already does well. Only add the specific improvement you found.\n"
           "- If nothing in the chat clearly improves the skill, leave it essentially unchanged and explain that in "
           "the summary.\n";
    if (!focus.empty())
        out += fmt::format("\n## User focus\nThe user asked to specifically look for: \"{}\". Prioritise this, but "
                           "still only apply changes consistent with the skill's purpose.\n",
                           focus);
    out += "\n## Version\n"
           "Read the `version:` in the frontmatter (default 1.0.0) and bump the PATCH number by one in the revised "
           "SKILL.md (e.g. 1.0.0 -> 1.0.1). If it has no version, set 1.0.0 for a first update.\n"
           "Keep the frontmatter `name:` EXACTLY as it is \u2014 never change the skill id.\n";
    out += "\n## The chat to mine\n\n";
    out += render_transcript(messages);
    out += "\n## Respond exactly in this format (no extra prose)\n"
           "SUMMARY_START\n"
           "<2-4 sentences: what in the chat is good for this skill, the specific change you are making (or 'no "
           "changes needed'), and the new version>\n"
           "SUMMARY_END\n"
           "\n"
           "SKILL_MD_START\n"
           "<the COMPLETE revised SKILL.md, frontmatter + body>\n"
           "SKILL_MD_END\n"
           "\n"
           "SETUP_MD_START\n"
           "<the COMPLETE revised setup.md if the change touches dependencies/env, otherwise the single word "
           "UNCHANGED>\n"
           "SETUP_MD_END\n";
    return out;
}

std::optional<std::string> extract_block(std::string_view reply, std::string_view start, std::string_view end)
{
    size_t at = reply.find(start);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = reply.substr(at + start.size());
    size_t stop = rest.find(end);
    if (stop != std::string_view::npos)
        rest = rest.substr(0, stop);
    return std::string(unicode_trim(rest));
}

std::string parse_frontmatter_name(std::string_view skill_md)
{
    return parse_frontmatter(skill_md).name;
}

}  // namespace pelunox::skills
