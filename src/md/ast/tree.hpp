#pragma once
// The terminal Markdown tree: a plain value tree of blocks holding inlines or
// further blocks, built once per parse and read-only afterwards. Not the
// document converter's model of the same short names.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "md/ast/node_pool.hpp"

namespace pelunox::md::ast {

enum class Align : std::uint8_t { None = 0, Left = 1, Center = 2, Right = 3 };

enum class AlertKind : std::uint8_t { Note = 0, Tip = 1, Important = 2, Warning = 3, Caution = 4 };

// The alert named by a word ("note", " Warning "), trimmed and compared
// without regard to ASCII case; none for any other word.
std::optional<AlertKind> alert_kind_from_word(std::string_view word);

enum class Task : std::uint8_t { None, Unchecked, Checked };

// The tree's lists take their storage from the node pool.
template <typename T>
using List = std::vector<T, NodeAlloc<T>>;

// The tree's own text, from the same pool.
using Text = std::basic_string<char, std::char_traits<char>, NodeAlloc<char>>;

// A node's text in the node pool, held by one pointer and its length: most
// nodes' text is longer than a string's own room, so that room would only
// make every node larger. Read as a string_view.
class PoolText {
public:
    PoolText() = default;
    PoolText(const PoolText& other) { assign(other); }
    PoolText(PoolText&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0))
    {}
    PoolText& operator=(const PoolText& other)
    {
        if (this != &other)
            assign(other);
        return *this;
    }
    PoolText& operator=(PoolText&& other) noexcept
    {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~PoolText() { release(); }

    void assign(std::string_view text)
    {
        char* copy = nullptr;
        if (!text.empty()) {
            copy = static_cast<char*>(node_pool::take(text.size()));
            std::memcpy(copy, text.data(), text.size());
        }
        release();
        data_ = copy;
        size_ = text.size();
    }

    std::string_view view() const { return {data_, size_}; }
    operator std::string_view() const { return view(); }
    const char* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const char* begin() const { return data_; }
    const char* end() const { return data_ + size_; }

    friend bool operator==(const PoolText& a, std::string_view b) { return a.view() == b; }

private:
    void release() noexcept
    {
        if (data_)
            node_pool::give(data_);
        data_ = nullptr;
        size_ = 0;
    }

    char* data_ = nullptr;
    size_t size_ = 0;
};

struct Inline;
using Inlines = List<Inline>;

struct Inline {
    enum class Kind : std::uint8_t {
        Text, Strong, Emphasis, Strike, Underline, Code, Link, Image,
        LineBreak, Kbd, Sub, Sup, FootnoteRef, Math,
    };

    Kind kind = Kind::Text;
    // Text, Code and Math: the text; Image: the alt text; FootnoteRef: the
    // lower-cased label.
    PoolText text;
    Inlines children;   // Strong, Emphasis, Strike, Underline, Link, Kbd, Sub, Sup

    Inline() = default;
    Inline(const Inline& other)
        : kind(other.kind),
          text(other.text),
          children(other.children),
          target_(other.target_ ? std::make_unique<Target>(*other.target_) : nullptr)
    {}
    Inline(Inline&&) noexcept = default;
    Inline& operator=(const Inline& other)
    {
        if (this != &other)
            *this = Inline(other);
        return *this;
    }
    Inline& operator=(Inline&&) noexcept = default;

    // Link, Image: where it leads; Image: its title. Empty for other kinds.
    const std::string& url() const { return target_ ? target_->url : empty(); }
    const std::string& title() const { return target_ ? target_->title : empty(); }
    void set_target(std::string url, std::string title = {})
    {
        if (url.empty() && title.empty()) {
            target_.reset();
            return;
        }
        target_ = std::make_unique<Target>(Target{std::move(url), std::move(title)});
    }

    static Inline plain(std::string_view text) { return leaf(Kind::Text, text); }
    static Inline code(std::string_view text) { return leaf(Kind::Code, text); }
    static Inline math(std::string_view text) { return leaf(Kind::Math, text); }
    static Inline footnote_ref(std::string_view label) { return leaf(Kind::FootnoteRef, label); }
    static Inline line_break() { return leaf(Kind::LineBreak, {}); }
    static Inline wrap(Kind kind, Inlines children)
    {
        Inline n;
        n.kind = kind;
        n.children = std::move(children);
        return n;
    }
    static Inline link(Inlines children, std::string url)
    {
        Inline n = wrap(Kind::Link, std::move(children));
        n.set_target(std::move(url));
        return n;
    }
    static Inline image(std::string_view alt, std::string url, std::string title)
    {
        Inline n = leaf(Kind::Image, alt);
        n.set_target(std::move(url), std::move(title));
        return n;
    }

private:
    // Held apart: most nodes are text and lead nowhere.
    struct Target {
        std::string url;
        std::string title;
    };
    static const std::string& empty()
    {
        static const std::string none;
        return none;
    }
    static Inline leaf(Kind kind, std::string_view text)
    {
        Inline n;
        n.kind = kind;
        n.text.assign(text);
        return n;
    }

    std::unique_ptr<Target> target_;
};

struct Block;
using Blocks = List<Block>;

struct Item {
    Blocks blocks;
    Task task = Task::None;
};

struct Footnote {
    std::string label;  // trimmed, ASCII lower-case
    Blocks blocks;
};

using Cells = List<Inlines>;

// A part only some nodes have, held apart so that the others stay small;
// copied with its node, and stored in the node pool like the rest of the
// tree. get() gives an empty part when there is none.
template <typename T>
class Boxed {
public:
    Boxed() = default;
    Boxed(const Boxed& other) : part_(other.part_ ? made(*other.part_) : nullptr) {}
    Boxed(Boxed&& other) noexcept : part_(std::exchange(other.part_, nullptr)) {}
    Boxed& operator=(const Boxed& other)
    {
        if (this != &other) {
            T* copy = other.part_ ? made(*other.part_) : nullptr;
            reset();
            part_ = copy;
        }
        return *this;
    }
    Boxed& operator=(Boxed&& other) noexcept
    {
        if (this != &other) {
            reset();
            part_ = std::exchange(other.part_, nullptr);
        }
        return *this;
    }
    ~Boxed() { reset(); }

    const T& get() const
    {
        static const T none;
        return part_ ? *part_ : none;
    }
    // The part, made when there is none yet.
    T& make()
    {
        if (!part_)
            part_ = made();
        return *part_;
    }

private:
    template <typename... Args>
    static T* made(Args&&... args)
    {
        static_assert(alignof(T) <= node_pool::kAlign);
        void* at = node_pool::take(sizeof(T));
        try {
            return new (at) T(std::forward<Args>(args)...);
        } catch (...) {
            node_pool::give(at);
            throw;
        }
    }
    void reset() noexcept
    {
        if (part_) {
            part_->~T();
            node_pool::give(part_);
            part_ = nullptr;
        }
    }

    T* part_ = nullptr;
};

struct TableParts {
    std::vector<Align> aligns;
    Cells header;
    List<Cells> rows;
};

struct CodeParts {
    Text lang;  // CodeBlock: the whole info string
    Text text;  // CodeBlock: the code; Math: the TeX source
};

struct ListParts {
    std::uint64_t start = 0;  // the first item's number (0 for bullets)
    List<Item> items;
};

// Most blocks are paragraphs: what other kinds hold alone is boxed, so a
// block is a few words.
struct Block {
    enum class Kind : std::uint8_t {
        Heading, Paragraph, CodeBlock, List, Quote, Table, Rule, Alert,
        Details, Aligned, Footnotes, Math,
    };

    Kind kind = Kind::Paragraph;
    std::uint8_t level = 0;  // Heading: 1 to 6
    bool ordered = false;    // List
    bool open = false;       // Details
    AlertKind alert = AlertKind::Note;
    Align align = Align::None;        // Aligned
    Inlines inlines;                  // Heading, Paragraph; Details: the summary
    Blocks blocks;                    // Quote, Alert, Aligned; Details: the body
    Boxed<CodeParts> code;            // CodeBlock, Math
    Boxed<ListParts> list;            // List
    Boxed<TableParts> table;          // Table
    Boxed<List<Footnote>> footnotes;  // Footnotes

    static Block of(Kind kind)
    {
        Block b;
        b.kind = kind;
        return b;
    }
    static Block paragraph(Inlines inlines)
    {
        Block b = of(Kind::Paragraph);
        b.inlines = std::move(inlines);
        return b;
    }
    static Block heading(std::uint8_t level, Inlines inlines)
    {
        Block b = of(Kind::Heading);
        b.level = level;
        b.inlines = std::move(inlines);
        return b;
    }
    static Block code_block(std::string_view lang, std::string_view code)
    {
        Block b = of(Kind::CodeBlock);
        CodeParts& c = b.code.make();
        c.lang.assign(lang);
        c.text.assign(code);
        return b;
    }
    static Block math(std::string_view tex)
    {
        Block b = of(Kind::Math);
        b.code.make().text.assign(tex);
        return b;
    }
    static Block container(Kind kind, Blocks blocks)
    {
        Block b = of(kind);
        b.blocks = std::move(blocks);
        return b;
    }
};

}  // namespace pelunox::md::ast
