#pragma once
// Inlines to styled spans (the runs that lines are wrapped from), and the
// plain and styled one-line forms of inlines.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "md/ast/tree.hpp"
#include "md/render/style.hpp"

namespace pelunox::md::render {

// The 17 characters digits, "+", "-", "=", "(", ")", "n", "i" in raised and
// lowered form.
inline constexpr std::string_view kSuperscript = "⁰¹²³⁴⁵⁶⁷⁸⁹⁺⁻⁼⁽⁾ⁿⁱ";
inline constexpr std::string_view kSubscript = "₀₁₂₃₄₅₆₇₈₉₊₋₌₍₎ₙᵢ";

// The text in raised or lowered characters when every character has one,
// else `marker` followed by the text unchanged.
std::string map_script(std::string_view text, std::string_view table, char marker);

// Spans and the text made for them (sequences, shown forms, suffixes); the
// rest of their text is viewed in the tree, which must outlive them. Moved,
// never copied, so that the views stay valid.
class SpanList {
public:
    SpanList() = default;
    SpanList(SpanList&& other) noexcept { take(other); }
    SpanList& operator=(SpanList&& other) noexcept
    {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    SpanList(const SpanList&) = delete;
    SpanList& operator=(const SpanList&) = delete;
    ~SpanList() { release(); }

    // Keeps a copy of the text for as long as the list lives; a view of it.
    // Copies are packed into blocks, which never move.
    std::string_view keep(std::string_view text)
    {
        if (text.empty())
            return {};
        if (text.size() > room_)
            grow(text.size());
        char* const at = next_;
        std::memcpy(at, text.data(), text.size());
        next_ += text.size();
        room_ -= text.size();
        return {at, text.size()};
    }

    // Makes room for `n` spans, in a list an earlier one left if there is.
    void reserve_spans(size_t n)
    {
        auto& lists = pool().lists;
        if (spans.capacity() == 0 && !lists.empty()) {
            spans = std::move(lists.back());
            lists.pop_back();
        }
        spans.reserve(n);
    }

    std::vector<Span> spans;

private:
    // Blocks and span lists of lists gone, kept for the next ones (one
    // document makes thousands of lists, each living for one paragraph).
    static constexpr size_t kBlock = 1024;
    // At most 64 KiB of blocks and 16 lists of up to 256 spans (192 KiB) are
    // kept per thread.
    static constexpr size_t kPooled = 64;
    static constexpr size_t kPooledLists = 16;
    static constexpr size_t kPooledSpans = 256;
    struct Pool {
        std::vector<std::unique_ptr<char[]>> blocks;
        std::vector<std::vector<Span>> lists;
    };
    static Pool& pool()
    {
        thread_local Pool p;
        return p;
    }

    void grow(size_t need)
    {
        auto& blocks = pool().blocks;
        if (need > kBlock) {
            large_.emplace_back(new char[need]);
            next_ = large_.back().get();
            room_ = need;
            return;
        }
        std::unique_ptr<char[]> block;
        if (!blocks.empty()) {
            block = std::move(blocks.back());
            blocks.pop_back();
        } else {
            block.reset(new char[kBlock]);
        }
        next_ = block.get();
        room_ = kBlock;
        // Most lists need one block: it is held without a list of blocks.
        if (!first_)
            first_ = std::move(block);
        else
            blocks_.push_back(std::move(block));
    }

    void take(SpanList& other)
    {
        spans = std::move(other.spans);
        first_ = std::move(other.first_);
        blocks_ = std::move(other.blocks_);
        large_ = std::move(other.large_);
        next_ = std::exchange(other.next_, nullptr);
        room_ = std::exchange(other.room_, 0);
    }

    void release()
    {
        Pool& p = pool();
        if (first_ && p.blocks.size() < kPooled)
            p.blocks.push_back(std::move(first_));
        first_.reset();
        for (auto& block : blocks_)
            if (p.blocks.size() < kPooled)
                p.blocks.push_back(std::move(block));
        blocks_.clear();
        large_.clear();
        next_ = nullptr;
        room_ = 0;
        if (spans.capacity() > 0 && spans.capacity() <= kPooledSpans && p.lists.size() < kPooledLists) {
            spans.clear();
            p.lists.push_back(std::move(spans));
        }
        spans = {};
    }

    std::unique_ptr<char[]> first_;  // kBlock bytes, as are those of blocks_
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<std::unique_ptr<char[]>> large_;
    char* next_ = nullptr;
    size_t room_ = 0;
};

void emit_inline(const ast::Inline& node, std::string_view active, const Style& style, SpanList& out);
SpanList inline_spans(const ast::Inlines& inlines, std::string_view active, const Style& style);

// The text of inlines without styling (as written in the tree).
std::string inline_plain(const ast::Inlines& inlines);

// The spans of inlines written out on one line, each styled run reset.
std::string inline_styled(const ast::Inlines& inlines, const Style& style);

// Writes one run of characters with its style and hyperlink markers.
void write_run(std::string& out, std::string_view text, const Span& span);

}  // namespace pelunox::md::render
