#pragma once
// StepStreamParser: turns the visible text of one model response, fed chunk
// by chunk as it streams, into live text deltas. Prose is shown as it comes
// but for a tail that may still become a marker or a tag ("<co", "final_an",
// "final_answer(\"unclosed"), held so that
// one split between chunks is seen whole; its reader shows that tail too once
// it has waited long enough (flush_held), and still reads the marker if it
// becomes one; the string of a marker final_answer("...") in prose streams
// as it arrives, and its end ends the step's text;
// tool-call elements and code actions are never shown, except the string
// argument of final_answer( inside a code action, which streams as it
// arrives; a complete final-answer marker in prose shows the prose and the
// answer. In a code action it also reports file writes ("write_file",
// "edit_file", "append_to_file", fs append) for a live preview.
//
// One parser per model call, owned by the task that consumes the stream.
// Cuts are made at UTF-8 character boundaries only.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelunox::agent::streaming {

struct StreamDelta {
    std::string kind;  // always "text_delta"
    std::string id;    // the parser's text id
    std::string text;  // never empty
    bool operator==(const StreamDelta&) const = default;
};

struct FileWritePreview {
    std::string tool;  // "write_file", "edit_file", "append_to_file" or "fs"
    std::string path;  // empty while the path is still streaming
    bool operator==(const FileWritePreview&) const = default;
};

class StepStreamParser {
public:
    // A parser whose deltas carry the id "text".
    StepStreamParser();
    explicit StepStreamParser(std::string text_id);
    static StepStreamParser new_with_text_id(std::string text_id) { return StepStreamParser(std::move(text_id)); }

    // Appends a chunk and returns the deltas that can be shown now, in order.
    std::vector<StreamDelta> feed(std::string_view chunk);
    // The stream has ended: what is left to show (the buffer is emptied).
    std::vector<StreamDelta> finish();
    // Bytes of prose held back, not shown yet (0 outside prose).
    size_t held() const;
    // Shows the prose held back now (whole characters); it stays in the
    // buffer, so that a marker it turns into is still read.
    std::vector<StreamDelta> flush_held();
    // File writes seen in the code action and not reported before this step.
    std::vector<FileWritePreview> take_new_file_writes();
    // Back to prose with nothing buffered, for another step with the same id.
    void reset_step();

    bool in_code() const { return in_code_; }
    bool in_answer() const { return in_answer_; }
    bool in_tool_call() const { return in_tool_call_; }
    const std::string& text_id() const { return text_id_; }

private:
    void emit(std::vector<StreamDelta>& out, std::string text);
    void answer_step(std::vector<StreamDelta>& out, bool& again);
    void code_step(bool& again);
    void prose_step(std::vector<StreamDelta>& out, bool& again);
    // The buffer's prose before `end` that is not shown yet, cleaned of
    // tool-call elements and trimmed as the text before a marker is.
    std::string unshown_prose(size_t end) const;
    // Nothing of the step shown yet, and the prose unshown is white space.
    bool only_leading_space() const;

    std::string buffer_;
    // Prose: the bytes at the buffer's start already shown by flush_held.
    size_t shown_ = 0;
    // Something of this step has been shown.
    bool shown_any_ = false;
    std::string text_id_;
    std::set<std::string> seen_file_writes_;
    // The answer string's closing quote: one character, or three for a
    // triple-quoted string; empty when no answer string is open.
    std::string answer_quote_;
    bool in_code_ = false;
    bool in_answer_ = false;
    bool in_tool_call_ = false;
    // A final-answer marker in prose has been shown: the rest is dropped.
    bool answered_ = false;
    // The answer string streaming now is a prose marker's (its end ends the
    // step's text), not a code action's.
    bool prose_answer_ = false;
    // Tool-call mode: where the search for the closing tag resumes.
    size_t tool_scan_from_ = 0;
    // File writes found by feed and not yet taken.
    std::vector<FileWritePreview> new_writes_;
};

}  // namespace pelunox::agent::streaming
