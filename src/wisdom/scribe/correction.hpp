#pragma once
// Reading corrections: the cheap word test that marks a chat message as a
// possible correction, and the review model's verdict on it.

#include <optional>
#include <string>
#include <string_view>

namespace pelunox::wisdom::scribe {

// 4 to 800 characters once trimmed, and (lower-cased) one of the cue phrases
// ("always", "never", "don't", "instead", "use the", ...).
bool looks_like_correction(std::string_view text);

struct CorrectionAnalysis {
    std::string intent;
    std::string category;  // "rule" or "skill"
    std::optional<std::string> trigger;
    bool durable = false;
    float confidence = 0.5f;
};

// The JSON object from the first "{" to the last "}" of the reply; without
// one, the reply itself (quotes and backticks stripped) as a durable rule of
// confidence 0.4; nothing for an empty reply.
std::optional<CorrectionAnalysis> parse_analysis(std::string_view reply);

// The review prompt for one correction.
std::string correction_prompt(std::string_view previous_request, std::string_view answer, std::string_view message);

}  // namespace pelunox::wisdom::scribe
