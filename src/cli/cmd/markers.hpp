#pragma once
// The marker lines of one-shot runs ("#TT-RUN# ", "#TT-CONFIRM# ",
// "# blocked by guard", "# the AI did not suggest a command") are written
// only by the run itself: answer text that streams to standard output gets
// a leading space before any line that would begin like one, so a model
// cannot forge a marker that a consumer acts on.

#include <string>
#include <string_view>

namespace pelunox::cli::cmd {

inline constexpr std::string_view kRunMarker = "#TT-RUN# ";
inline constexpr std::string_view kConfirmMarker = "#TT-CONFIRM# ";
inline constexpr std::string_view kBlockedMarker = "# blocked by guard";
inline constexpr std::string_view kNoCommandMarker = "# the AI did not suggest a command";

// Streams text through the marker rule; lines may arrive in any pieces.
class MarkerGuard {
public:
    // The text to write for the next piece (a line start that may still
    // become a marker is held back until it is decided).
    std::string feed(std::string_view piece);
    // What is still held back, at the end of the stream.
    std::string finish();

private:
    bool at_line_start_ = true;
    std::string held_;
};

// The whole text through the marker rule.
std::string defuse_markers(std::string_view text);

// The same rule for rendered terminal text: a line whose visible text
// (escape sequences skipped) would begin like a marker gets a space before
// that text. Each call's text starts at the beginning of a line.
std::string defuse_rendered(std::string_view text);

}  // namespace pelunox::cli::cmd
