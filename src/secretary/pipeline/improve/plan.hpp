#pragma once
// The plan the model writes when the Secretary learns or improves one
// feature of a web app: one named interface with its in-page script, its
// section of the app's manual and, for a list to watch, an input. Reading
// and checking the plan, and writing it into the app's skill folder behind
// a checkpoint, undone exactly when the adapter no longer holds together.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/record.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"

namespace pelunox::secretary::improve {

class SkillFolderEdits;

struct ImproveArg {
    std::string name;
    std::string description;
    bool required = false;

    static const json::RecordDesc<ImproveArg>& record();
};

struct ImproveInput {
    std::string id;
    std::string title;
    std::string description;

    static const json::RecordDesc<ImproveInput>& record();
};

struct ImprovePlan {
    std::string name;  // the interface name: ^[a-z0-9_]+$ once validated
    std::string title;
    std::vector<ImproveArg> args;
    std::string verify;
    std::string adapter_js;
    std::string skill_md;
    std::optional<ImproveInput> input;  // null counts as absent

    static const json::RecordDesc<ImprovePlan>& record();
};

// The model's answer as a validated plan: the fence removed, a cut-off
// answer closed; an unreadable answer fails with the first reading's error.
Result<ImprovePlan> parse_improve_plan(std::string_view answer);

// The plan with its name trimmed and checked and its input completed (id
// from the name, title from the plan's), or the first problem.
Result<ImprovePlan> validate_plan(ImprovePlan plan);

// The manual with `section` in place of the one headed "### NAME" as a
// whole line (up to the next third-level heading), or appended after an
// empty line when there is none; the section is followed by a line break.
std::string splice_skill_section(std::string_view manual, std::string_view name, std::string_view section);

// Writes the plan into the app's skill folder: the interface into
// adapter.json and its script into adapters/actions/NAME.js (only with a
// script), its section into SKILL.md, then the input into the app's record
// once the adapter validated; commits a checkpoint before and after. Every
// file goes through `edits`, so a failure undoes exactly this call's
// changes, also when no checkpoint could be committed. The caller holds the
// app's skill-folder lock. Answers the skill name.
Result<std::string> write_improved_skill(const SecretaryHandle& state, const WebApp& app, const ImprovePlan& plan,
                                         SkillFolderEdits& edits);

}  // namespace pelunox::secretary::improve
