#pragma once
// The fixed texts of the system prompt (prompt_texts.cpp).

#include <string_view>

namespace pelunox::agent::prompt::texts {

extern const std::string_view kTemplate;
extern const std::string_view kPersianStubs;
extern const std::string_view kMemoryRule;
extern const std::string_view kDesktopBrowsing;
extern const std::string_view kHeadlessBrowsing;
extern const std::string_view kConnectedApps;
extern const std::string_view kSecretaryBrowsing;
extern const std::string_view kVersionControlSection;
extern const std::string_view kReasoningDisabledSection;
extern const std::string_view kAutoModeSection;

}  // namespace pelunox::agent::prompt::texts
