#pragma once
// Live previews of tool calls whose arguments are still streaming: the
// first string argument of `final_answer`, and the path and written text of
// "write_file", "append_to_file" and "edit_file".
//
// The arguments arrive as an unfinished JSON object text. The readers decode
// the prefix of one string value that has arrived so far: escapes are
// decoded; an escape cut by the end of the text (a lone backslash, "\u" with
// fewer than four digits, half a surrogate pair) is held back until it is
// complete; an invalid escape stops the value for good. An unknown escape
// such as "\/" keeps its backslash.
//
// partial_answer_value / partial_kv_string read a whole text from its start.
// LivePreview keeps the decoding state of one call between deltas, so that
// each delta costs only its own length.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/event.hpp"

namespace pelunox::llm::stream {

// The decoded prefix of the first member's value when that value is a
// string: after the first "{", the first ":", white space and a quote.
// Nothing when no character has been decoded yet.
std::optional<std::string> partial_answer_value(std::string_view text);

// The decoded prefix of the string value of the first `"key"` that is
// followed (after white space) by ":", possibly empty.
std::optional<std::string> partial_kv_string(std::string_view text, std::string_view key);

// Incremental decoder of one JSON string value inside a growing text.
class PartialString {
public:
    // Decodes from `pos` (just after the opening quote) as far as `text`
    // allows. `text` must be the same growing text at every call.
    void advance(std::string_view text);
    void start(size_t pos) { pos_ = pos; }

    const std::string& value() const { return value_; }
    size_t chars() const { return chars_; }
    bool ended() const { return closed_ || stopped_; }

private:
    std::string value_;
    size_t chars_ = 0;
    size_t pos_ = 0;
    bool closed_ = false;   // closing quote seen
    bool stopped_ = false;  // invalid escape seen
};

// Finds the string value of `"key":` in a growing text and decodes it.
class KeyValue {
public:
    explicit KeyValue(std::string key);
    void advance(std::string_view text);
    // A value is present once its opening quote has arrived.
    bool present() const { return state_ == State::Value; }
    const PartialString& value() const { return value_; }

private:
    enum class State { Search, Colon, Quote, Value, None };
    std::string needle_;
    State state_ = State::Search;
    size_t pos_ = 0;
    PartialString value_;
};

// Finds the first member's string value of a growing object text.
class FirstValue {
public:
    void advance(std::string_view text);
    bool present() const { return state_ == State::Value; }
    const PartialString& value() const { return value_; }

private:
    enum class State { Brace, Colon, Quote, Value, None };
    State state_ = State::Brace;
    size_t pos_ = 0;
    PartialString value_;
};

// The preview state of one streaming tool call.
class LivePreview {
public:
    // Appends an AnswerDelta with the answer characters not yet emitted.
    void final_answer(std::string_view arguments, std::vector<StreamEvent>& out);
    // Appends a FileWriteDelta when the call is a file-writing tool and there
    // is something new to show (the first announcement, or new text).
    void write_delta(std::string_view tool, std::string_view arguments,
                     std::vector<StreamEvent>& out);

    static bool is_write_tool(std::string_view tool);
    // "running-write-file-docs/a.txt"; "pending" stands for an empty path.
    static std::string preview_id(std::string_view tool, std::string_view path);

private:
    // Where the characters already shown of one decoded value end, so that
    // the next cut starts there without counting again.
    struct Emitted {
        int source = -1;
        size_t chars = 0;
        size_t bytes = 0;
        // The characters of `t` from character `from` on.
        std::string cut(const PartialString& t, size_t from, int from_source);
    };

    FirstValue answer_;
    size_t answer_sent_ = 0;
    Emitted answer_emitted_;

    KeyValue path_{"path"};
    KeyValue content_{"content"};
    KeyValue new_string_{"new_string"};
    bool write_started_ = false;
    size_t write_sent_ = 0;
    Emitted write_emitted_;
    std::string id_;       // preview id of `id_path_`
    std::string id_path_;
};

}  // namespace pelunox::llm::stream
