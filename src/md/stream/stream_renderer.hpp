#pragma once
// Rendering Markdown that arrives in pieces (a model's answer as it
// streams): settled text at the front of the pending buffer is cut off,
// parsed and rendered once; the unfinished rest stays pending.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "md/ast/tree.hpp"
#include "md/parse/defs.hpp"
#include "md/parse/lines.hpp"
#include "md/render/style.hpp"

namespace pelunox::md::stream {

// One unit of settled output.
struct Chunk {
    enum class Kind { Text, Diagram, Image };
    Kind kind = Kind::Text;
    // Text: rendered lines ending with a blank line. Diagram: the raw body
    // of a fenced block of a diagram language. Image: the block rendered
    // alone (the textual fallback).
    std::string text;
    std::string url;  // Image: the picture's address
    std::string alt;  // Image: its alternative text

    bool operator==(const Chunk&) const = default;
};

// The text still pending, grown with realloc (a buffer at the heap's top, or
// one mapped apart, grows in place) and appended to inline when a few bytes
// arrive at a time, as a streamed answer's do.
class PendingText {
public:
    PendingText() = default;
    PendingText(const PendingText& other) { append(other.view()); }
    PendingText(PendingText&& other) noexcept;
    PendingText& operator=(const PendingText& other);
    PendingText& operator=(PendingText&& other) noexcept;
    ~PendingText();

    std::string_view view() const { return {data_, size_}; }
    size_t size() const { return size_; }
    char operator[](size_t i) const { return data_[i]; }

    void append(std::string_view text)
    {
        if (text.size() > capacity_ - size_)
            grow(size_ + text.size());
        if (!text.empty())
            std::memcpy(data_ + size_, text.data(), text.size());
        size_ += text.size();
    }
    // Appends 1 to 16 bytes that hold no line feed and fit in the room left,
    // copied without a call; false, appending nothing, for any other text.
    [[gnu::always_inline]] bool append_short_without_lf(std::string_view text)
    {
        const size_t n = text.size();
        // n - 1 wraps for an empty text.
        if (n - 1 >= 16 || n > capacity_ - size_)
            return false;
        const char* from = text.data();
        char* to = data_ + size_;
        // Two words that overlap as needed cover the text (three bytes below 4).
        if (n >= 8) {
            if (!copy_words_without_lf<uint64_t>(from, to, n))
                return false;
        } else if (n >= 4) {
            if (!copy_words_without_lf<uint32_t>(from, to, n))
                return false;
        } else {
            const char a = from[0], b = from[n / 2], c = from[n - 1];
            if (a == '\n' || b == '\n' || c == '\n')
                return false;
            to[0] = a;
            to[n / 2] = b;
            to[n - 1] = c;
        }
        size_ += n;
        return true;
    }
    void erase_front(size_t n);
    void clear() { size_ = 0; }

private:
    // Whether a byte of the word is a line feed.
    template <typename Word>
    static bool holds_lf(Word word)
    {
        constexpr Word ones = static_cast<Word>(~Word(0)) / 0xFF;
        const Word v = word ^ static_cast<Word>(ones * '\n');
        return ((v - ones) & ~v & static_cast<Word>(ones * 0x80)) != 0;
    }
    // Copies the n bytes (at least a word's) as a first and a last word,
    // which overlap as needed; false, copying nothing, when one holds a
    // line feed.
    template <typename Word>
    [[gnu::always_inline]] static bool copy_words_without_lf(const char* from, char* to, size_t n)
    {
        Word first, last;
        std::memcpy(&first, from, sizeof(Word));
        std::memcpy(&last, from + n - sizeof(Word), sizeof(Word));
        if (holds_lf(first) || holds_lf(last))
            return false;
        std::memcpy(to, &first, sizeof(Word));
        std::memcpy(to + n - sizeof(Word), &last, sizeof(Word));
        return true;
    }
    void grow(size_t at_least);

    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

class StreamRenderer {
public:
    // `diagram_langs`: fence languages (compared in lower case) whose blocks
    // come out raw as diagram chunks. The width is at least 4.
    StreamRenderer(render::Style style, size_t width, std::vector<std::string> diagram_langs);

    // Appends streamed text; returns the chunks that became settled.
    [[gnu::always_inline]] std::vector<Chunk> push(std::string_view text)
    {
        // A few bytes without a line feed complete no line: when the pending
        // text starts with a visible character (no blank line to drop)
        // nothing can settle, and only the search for the first line's end
        // moves on. A model's answer arrives so, a few bytes a call.
        if (head_ < buf_.size() && visible_ascii(buf_[head_]) && buf_.append_short_without_lf(text)) {
            if (mode_ == Mode::Unknown)
                line0_end_search_ = buf_.size() - head_;
            return {};
        }
        return push_more(text);
    }

    // Settles and returns everything still pending.
    std::vector<Chunk> finish();

    // Definitions seen elsewhere, for references in text rendered later.
    void seed(const parse::Defs& defs);

    // The unsettled text without its leading line feeds (a preview).
    std::string_view pending() const;

    // Drops the unsettled text (it will not be rendered).
    void discard_pending();

    void set_width(size_t width);
    size_t width() const { return width_; }

    // Cuts off and renders every settled piece at the front; with `final`
    // everything counts as settled.
    std::vector<Chunk> drain(bool final);

private:
    enum class Mode { Unknown, Html, Fence, Plain };

    // push for text that may settle something, or that is not short.
    std::vector<Chunk> push_more(std::string_view text);
    static bool visible_ascii(char c)
    {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7F;
    }

    // Where the settled piece at the front of the buffer ends, or none.
    std::optional<size_t> piece_end(bool final);
    std::optional<size_t> piece_end_final();
    void drop_leading_blank_lines(bool final);
    void reset_scan();
    // The text from the front mark on, and moving the mark past a piece.
    std::string_view rest() const;
    void cut_front(size_t n);
    // Whether the piece is a fenced block of a diagram language.
    bool diagram_piece(std::string_view piece) const;
    // Blocks parsed whose text is still to be rendered into `out[at]`.
    struct RenderJob {
        ast::Blocks blocks;
        bool image = false;  // rendered alone, as an image's fallback
        size_t at = 0;
        size_t weight = 0;   // the size of the text they were read from
    };
    // The chunks of one settled piece (a diagram block's, when `diagram`),
    // read with the definitions as they stand and its own, which are kept.
    // With `jobs` the text chunks are left empty and their blocks queued
    // there instead.
    void piece_chunks(std::string_view piece, bool diagram, std::vector<Chunk>& out, std::vector<RenderJob>* jobs);
    // Renders queued blocks into their chunks, on several threads when
    // there is much of them.
    void render_jobs(std::vector<RenderJob>& jobs, std::vector<Chunk>& out) const;

    render::Style style_;
    size_t width_;
    std::vector<std::string> diagram_langs_;
    parse::Defs defs_;
    PendingText buf_;
    size_t head_ = 0;  // where the unsettled text begins in buf_

    // How far the front piece has been examined, so that each push looks at
    // new lines only.
    Mode mode_ = Mode::Unknown;
    std::string element_;  // Html: the element line 0 opened
    parse::Fence fence_;   // Fence: the opening fence of line 0
    size_t next_line_ = 0; // offset of the first line not yet examined
    size_t line0_end_search_ = 0;
};

}  // namespace pelunox::md::stream
