#pragma once
// What the Secretary tells the user about an app it has learned: the lists
// of what it can do there and what it watches, and the closing message of a
// run that trained the app itself, in the run's language ("fa" Persian, "zh"
// Simplified Chinese, any other tag English).

#include <string>
#include <string_view>

#include "secretary/core/records.hpp"

namespace pelunox::secretary::pipeline {

// One text in the three languages of the summaries.
struct LangTexts {
    std::string_view en;
    std::string_view fa;
    std::string_view zh;
};

// The text of the language: exactly "fa" Persian, exactly "zh" Chinese,
// every other tag English.
std::string_view in_language(std::string_view lang, const LangTexts& texts);

struct CapabilityLists {
    std::string actions;  // "- `name` — text\n" per action; empty without actions
    std::string inputs;   // the same per input, by id
};

// Each line's text is the description, or the title when that is empty.
CapabilityLists capability_lists(const WebApp& app);

// The kind shown for an app: its `kind`, or "unknown" in the language.
std::string kind_label(const WebApp& app, std::string_view lang);

// "Finished learning **{title}** ..." with the capability lists ("- (none)"
// and "- (none identified)" stand for empty ones) and the skill's name.
std::string pipeline_summary(const WebApp& app, std::string_view lang);

}  // namespace pelunox::secretary::pipeline
