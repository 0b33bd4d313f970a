/*
 * Turns text into inline nodes. Text without any character of interest becomes one text node at
 * once; otherwise a scanner walks it left to right and at each step either takes a whole construct
 * or moves plain text into a pending buffer. That buffer is flushed before a node is added, which
 * keeps the output in source order, and flushing is also where references, shortcodes and bare
 * addresses are resolved. Nested content gets a scanner of its own, one level deeper. Forward
 * searches are remembered so that many unclosed markers do not each rescan the rest.
 */
#include "md/parse/inline.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "md/entity/entity.hpp"
#include "md/html/html_inline.hpp"
#include "md/html/tag.hpp"
#include "md/parse/lines.hpp"
#include "md/parse/scratch.hpp"

namespace pelunox::md::parse {

using ast::Inline;
using ast::Inlines;

namespace {

constexpr size_t npos = std::string_view::npos;

// Plain range tests, so the locale has no say, and bytes of a non-ASCII character answer false.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool ascii_punct(char c)
{
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Remembers the answer of the last forward search so that a later search
// from a position up to that answer is answered without scanning: the scan
// only moves forward, so every closer is searched for at most once.
class SearchMemo {
public:
    // `search(from)` must return the first match at or after `from` and depend on nothing else, or
    // a remembered answer would be wrong for a later caller. After a search from 3 that found 10,
    // calls from 3 to 10 return 10 and a call from 11 scans again. A remembered npos holds for
    // each later start, since nothing was found from further back.
    template <typename Search>
    size_t find(size_t from, Search&& search)
    {
        if (from_ != npos && from_ <= from && (found_ == npos || from <= found_))
            return found_;
        from_ = from;
        found_ = search(from);
        return found_;
    }

private:
    // npos here means that nothing has been searched yet.
    size_t from_ = npos;
    size_t found_ = npos;
};

// Whether "www." starts at `i`, told without a search.
bool starts_www(std::string_view s, size_t i)
{
    return i + 3 < s.size() && s[i] == 'w' && s[i + 1] == 'w' && s[i + 2] == 'w' && s[i + 3] == '.';
}

// Callers step byte by byte, so `i` may stand inside an encoded character; a decode that is not
// valid there does not end the address. A valid Unicode space does, just as an ASCII one.
bool url_end_char(std::string_view s, size_t i)
{
    const char c = s[i];
    if (c == '<' || c == '>')
        return true;
    if (static_cast<unsigned char>(c) < 0x80)
        return is_ascii_space(c);
    const Utf8Char ch = utf8_decode(s, i);
    return ch.valid && is_unicode_space(ch.code);
}

// Punctuation that more likely belongs to the sentence than to the address when it comes last;
// inside an address it is kept.
bool url_trailing_punct(char c)
{
    return c == ',' || c == '.' || c == ':' || c == ';' || c == '!' || c == '?' || c == ')' || c == ']' ||
           c == '"' || c == '\'';
}

// One pass over one text. `p_` is the read position, `buf_` the text not yet turned into nodes and
// `out_` the finished nodes. The scanner holds a view and a context reference, so both must
// outlive it.
class InlineScanner {
public:
    InlineScanner(std::string_view s, size_t depth, const Ctx& ctx, html::TagIndex* outer_tags)
        : s_(s),
          depth_(depth),
          ctx_(ctx),
          tag_index_(s, outer_tags)
    {}

    Inlines run()
    {
        while (p_ < s_.size())
            step();
        flush();
        return moved_out(out_);
    }

private:
    // Each handler either takes its construct, moves `p_` past it and returns true, or returns
    // false with position and output as they were. A refused marker is then taken as a single
    // character of text, so the scan moves on and what follows the marker is still examined.
    void step()
    {
        const char c = s_[p_];
        bool taken = false;
        switch (c) {
        case '\n': taken = line_feed(); break;
        case '\\': taken = escape(); break;
        case '`': taken = code_span(); break;
        case '$': taken = inline_math(); break;
        case '<': taken = angle(); break;
        case '!': taken = p_ + 1 < s_.size() && s_[p_ + 1] == '[' && image(); break;
        // The footnote is tried first; a "[^" whose label is not a known footnote can still be
        // read as a link.
        case '[': taken = footnote_ref() || link(); break;
        case '*':
        case '_':
        case '~': taken = emphasis(c); break;
        default: return take_run();
        }
        if (!taken)
            take_char();
    }

    // Must list the same characters as the cases in step(): one missing here would be swallowed in
    // the middle of a text run and its handler reached only when the run happens to start there.
    static bool opens_construct(char c)
    {
        switch (c) {
        case '\n':
        case '\\':
        case '`':
        case '$':
        case '<':
        case '!':
        case '[':
        case '*':
        case '_':
        case '~': return true;
        default: return false;
        }
    }

    // Text up to the next character that may open a construct, taken whole.
    // Those characters are ASCII, which never occurs inside an encoded
    // character, so the run ends on a character boundary.
    void take_run()
    {
        size_t end = p_ + 1;
        while (end < s_.size() && !opens_construct(s_[end]))
            ++end;
        buf_.append(s_.substr(p_, end - p_));
        p_ = end;
    }

    void take_char()
    {
        const unsigned char b = static_cast<unsigned char>(s_[p_]);
        const size_t n = b < 0x80 ? 1 : utf8_decode(s_, p_).size;
        buf_.append(s_.substr(p_, n));
        p_ += n;
    }

    // Adjacent pieces of text are gathered until here, so an address or reference split over
    // several takes is still seen whole.
    void flush()
    {
        if (buf_.empty())
            return;
        append_text_nodes(buf_, out_);
        buf_.clear();
    }

    // A node of that kind at the end of the list (after the pending text),
    // made in place.
    Inline& add(Inline::Kind kind)
    {
        flush();
        Inline& node = out_.emplace_back();
        node.kind = kind;
        return node;
    }

    void push(Inline node)
    {
        flush();
        out_.push_back(std::move(node));
    }

    Inlines parse_content(std::string_view content) { return parse_inline_depth(content, depth_ + 1, ctx_); }

    // Trailing spaces are taken back out of the pending text to decide the break: "a  " before the
    // line feed gives a hard break, "a " or "a" gives a single space, so soft-wrapped lines join
    // with exactly one.
    bool line_feed()
    {
        size_t spaces = 0;
        while (!buf_.empty() && buf_.back() == ' ') {
            buf_.pop_back();
            ++spaces;
        }
        if (spaces >= 2)
            push(Inline::line_break());
        else
            buf_ += ' ';
        ++p_;
        return true;
    }

    // An escaped punctuation character goes straight to the buffer, so it opens no construct: "\*"
    // yields "*". A backslash before a line feed is a hard break; before anything else, or at the
    // end of the text, it stays as text.
    bool escape()
    {
        if (p_ + 1 >= s_.size())
            return false;
        const char next = s_[p_ + 1];
        if (next == '\n') {
            push(Inline::line_break());
        } else if (ascii_punct(next)) {
            buf_ += next;
        } else {
            return false;
        }
        p_ += 2;
        return true;
    }

    size_t run_length(size_t at, char c) const
    {
        size_t n = 0;
        while (at + n < s_.size() && s_[at + n] == c)
            ++n;
        return n;
    }

    // The closer is a run of exactly as many backticks as the opener; shorter and longer runs are
    // skipped whole. In "``a`b``" n is 2, the single backtick at 3 is passed over, `close` is 5
    // and the node holds "a`b". The memo is kept per run length because each length has a
    // different closer.
    bool code_span()
    {
        const size_t n = run_length(p_, '`');
        const size_t close = backtick_memo_[n].find(p_ + n, [&](size_t from) {
            size_t q = s_.find('`', from);
            while (q != npos) {
                const size_t r = run_length(q, '`');
                if (r == n)
                    return q;
                q = s_.find('`', q + r);
            }
            return npos;
        });
        if (close == npos)
            return false;
        add(Inline::Kind::Code).text.assign(trimmed(s_.substr(p_ + n, close - p_ - n)));
        p_ = close + n;
        return true;
    }

    bool inline_math()
    {
        if (p_ + 1 >= s_.size() || s_[p_ + 1] == ' ' || s_[p_ + 1] == '$')
            return false;
        const size_t close = dollar_memo_.find(p_ + 1, [&](size_t from) { return s_.find('$', from); });
        if (close == npos)
            return false;
        const std::string_view content = s_.substr(p_ + 1, close - p_ - 1);
        // `content` is never empty here, as the character after the opening "$" is not another
        // "$". The space test keeps prices as text: in "$5 and $6" the content would be "5 and ",
        // which ends in a space.
        if (content.back() == ' ' || content.find('\n') != npos)
            return false;
        add(Inline::Kind::Math).text.assign(content);
        p_ = close + 1;
        return true;
    }

    // "<" opens an autolink when the text up to the next ">" is an http,
    // https or mailto address (such a text also scans as a tag, which would
    // swallow it), else inline HTML.
    bool angle()
    {
        const size_t gt = gt_memo_.find(p_ + 1, [&](size_t from) { return s_.find('>', from); });
        if (gt != npos) {
            const std::string_view inner = s_.substr(p_ + 1, gt - p_ - 1);
            if (inner.starts_with("http://") || inner.starts_with("https://") || inner.starts_with("mailto:")) {
                std::string_view shown = inner;
                // Only the shown text loses the scheme; the link target keeps `inner` in full.
                while (shown.starts_with("mailto:"))
                    shown.remove_prefix(7);
                push(Inline::link({Inline::plain(std::string(shown))}, std::string(inner)));
                p_ = gt + 1;
                return true;
            }
        }
        auto hit = html::inline_at(s_, p_, depth_, ctx_, tag_index_);
        if (!hit)
            return false;
        // Text read before the tag has to become nodes ahead of those the HTML parser returns.
        flush();
        for (Inline& node : hit->inlines)
            out_.push_back(std::move(node));
        p_ = hit->end;
        return true;
    }

    // The "]" matching the "[" at `open` (brackets counted), or npos. Every
    // "[" of the text is listed in order with its match, found in one pass.
    size_t matching_bracket(size_t open)
    {
        // Built on first use, so text without links or images pays nothing. A "]" closes the
        // innermost open "[": in "[a [b] c]" the one at 5 pairs with 3 and the one at 8 with 0. An
        // opener left on the stack keeps npos.
        if (!brackets_ready_) {
            brackets_ready_ = true;
            // The lists are made at their size at once.
            const auto opens = static_cast<size_t>(std::count(s_.begin(), s_.end(), '['));
            bracket_opens_.reserve(opens);
            bracket_closes_.reserve(opens);
            std::vector<size_t> stack;  // indices into bracket_opens_
            stack.reserve(opens);
            for (size_t i = 0; i < s_.size(); ++i) {
                if (s_[i] == '[') {
                    stack.push_back(bracket_opens_.size());
                    bracket_opens_.push_back(i);
                    bracket_closes_.push_back(npos);
                } else if (s_[i] == ']' && !stack.empty()) {
                    bracket_closes_[stack.back()] = i;
                    stack.pop_back();
                }
            }
        }
        // The openers were recorded in ascending order, which the binary search relies on.
        const auto it = std::lower_bound(bracket_opens_.begin(), bracket_opens_.end(), open);
        if (it == bracket_opens_.end() || *it != open)
            return npos;
        return bracket_closes_[static_cast<size_t>(it - bracket_opens_.begin())];
    }

    const LinkDef* lookup(std::string_view label) const
    {
        // Both tests come before the lower-cased copy is made, so long bracketed text costs no
        // allocation.
        if (!ctx_.any_links() || label.size() > ctx_.longest_label())
            return nullptr;
        return ctx_.link(ascii_lower(label));
    }

    // What follows a bracketed text ending at `close`: the target and the
    // position after the construct, for images and links alike.
    struct Target {
        std::string url;
        std::string title;
        size_t end = 0;
    };

    // The character after "]" picks the form, and a form once picked is not abandoned for another.
    // "(" reads an inline target: `(/a "T")` gives url "/a" and title "T". "[" reads a label,
    // where an empty one, as in "[x][]", stands for the bracketed text itself. Otherwise the
    // bracketed text is the label and the construct ends right after "]". An unclosed target or an
    // unknown label gives nullopt, and the caller leaves the bracket as text.
    std::optional<Target> target_after(size_t close, std::string_view bracketed)
    {
        const size_t after = close + 1;
        if (after < s_.size() && s_[after] == '(') {
            const size_t rp = paren_memo_.find(after + 1, [&](size_t from) { return s_.find(')', from); });
            if (rp == npos)
                return std::nullopt;
            const std::string_view inside = trimmed(s_.substr(after + 1, rp - after - 1));
            const size_t sp = find_space(inside);
            Target t{std::string(inside.substr(0, sp)), {}, rp + 1};
            if (sp != npos) {
                std::string_view title = trimmed(inside.substr(sp));
                while (!title.empty() && (title.front() == '"' || title.front() == '\''))
                    title.remove_prefix(1);
                while (!title.empty() && (title.back() == '"' || title.back() == '\''))
                    title.remove_suffix(1);
                t.title = std::string(title);
            }
            return t;
        }
        if (after < s_.size() && s_[after] == '[') {
            const size_t rb = bracket_close_memo_.find(after + 1, [&](size_t from) { return s_.find(']', from); });
            if (rb == npos)
                return std::nullopt;
            std::string_view label = trimmed(s_.substr(after + 1, rb - after - 1));
            if (label.empty())
                label = bracketed;
            if (const LinkDef* def = lookup(label))
                return Target{def->url, def->title, rb + 1};
            return std::nullopt;
        }
        if (const LinkDef* def = lookup(bracketed))
            return Target{def->url, def->title, after};
        return std::nullopt;
    }

    // The caller has checked that "[" follows "!", so the match is sought at `p_ + 1`. The alt
    // text is kept raw, without parsing markup in it.
    bool image()
    {
        const size_t close = matching_bracket(p_ + 1);
        if (close == npos)
            return false;
        const std::string_view alt = s_.substr(p_ + 2, close - p_ - 2);
        auto target = target_after(close, alt);
        if (!target)
            return false;
        push(Inline::image(std::string(alt), std::move(target->url), std::move(target->title)));
        p_ = target->end;
        return true;
    }

    bool footnote_ref()
    {
        if (p_ + 1 >= s_.size() || s_[p_ + 1] != '^')
            return false;
        const size_t close = bracket_close_memo_.find(p_ + 2, [&](size_t from) { return s_.find(']', from); });
        if (close == npos)
            return false;
        const std::string_view label = trimmed(s_.substr(p_ + 2, close - p_ - 2));
        if (label.empty())
            return false;
        std::string lower = ascii_lower(label);
        // Only labels with a definition become references, compared in lower case, so "[^Note]"
        // finds "note".
        if (!ctx_.has_footnote(lower))
            return false;
        push(Inline::footnote_ref(std::move(lower)));
        p_ = close + 1;
        return true;
    }

    bool link()
    {
        const size_t close = matching_bracket(p_);
        if (close == npos)
            return false;
        const std::string_view text = s_.substr(p_ + 1, close - p_ - 1);
        auto target = target_after(close, text);
        if (!target)
            return false;
        // Past the depth limit the text becomes one plain child instead of another scan. Together
        // with the refusal in emphasis() this bounds the recursion through parse_content().
        Inlines children =
            depth_ > kMaxInlineDepth ? Inlines{Inline::plain(std::string(text))} : parse_content(text);
        Inline& node = add(Inline::Kind::Link);
        node.children = std::move(children);
        node.set_target(std::move(target->url));
        p_ = target->end;
        return true;
    }

    // Tries the doubled marker first, since "**a**" would otherwise be looked at as single stars,
    // and falls back to the single one if no double closer exists. A tilde works only in pairs. An
    // underscore right after an ASCII letter or digit opens nothing, which keeps "snake_case_name"
    // as text.
    bool emphasis(char c)
    {
        if (depth_ > kMaxInlineDepth || p_ + 1 >= s_.size())
            return false;
        const bool pair = s_[p_ + 1] == c;
        const bool word_before = p_ > 0 && ascii_alnum(s_[p_ - 1]);
        if (c == '~')
            return pair && delimited(Inline::Kind::Strike, "~~", tilde_memo_);
        if (pair && !(c == '_' && word_before)) {
            if (delimited(Inline::Kind::Strong, c == '*' ? "**" : "__", c == '*' ? star2_memo_ : under2_memo_))
                return true;
        }
        if (c == '_' && word_before)
            return false;
        // Starting at `p_ + 2` leaves at least one character of content and makes `s_[q - 1]`
        // valid. Markers that touch another of their kind are passed over, so in "*a **b** c*" the
        // closer is the star at 10, not one of the inner pairs. For "_" a letter or digit after it
        // also rules it out: "_a_b_" closes at 4 with the content "a_b".
        const size_t close = (c == '*' ? star_memo_ : under_memo_).find(p_ + 2, [&](size_t from) {
            for (size_t q = s_.find(c, from); q != npos; q = s_.find(c, q + 1)) {
                if (s_[q - 1] == c || (q + 1 < s_.size() && s_[q + 1] == c))
                    continue;
                if (c == '_' && q + 1 < s_.size() && ascii_alnum(s_[q + 1]))
                    continue;
                return q;
            }
            return npos;
        });
        if (close == npos)
            return false;
        Inlines children = parse_content(s_.substr(p_ + 1, close - p_ - 1));
        add(Inline::Kind::Emphasis).children = std::move(children);
        p_ = close + 1;
        return true;
    }

    // A construct between two copies of `marker` ("**", "__", "~~").
    bool delimited(Inline::Kind kind, std::string_view marker, SearchMemo& memo)
    {
        // The memo must belong to this marker alone; sharing one between "**" and "__" would hand
        // back the other's position.
        const size_t close = memo.find(p_ + 2, [&](size_t from) { return s_.find(marker, from); });
        if (close == npos)
            return false;
        Inlines children = parse_content(s_.substr(p_ + 2, close - p_ - 2));
        add(kind).children = std::move(children);
        p_ = close + 2;
        return true;
    }

    std::string_view s_;
    size_t depth_;
    const Ctx& ctx_;
    size_t p_ = 0;
    // The scratch objects must be declared before `buf_` and `out_`: members are initialised in
    // declaration order, and the references are bound by dereferencing them.
    Scratch<std::string> buf_scratch_;
    Scratch<Inlines> out_scratch_;
    std::string& buf_ = *buf_scratch_;
    Inlines& out_ = *out_scratch_;

    std::unordered_map<size_t, SearchMemo> backtick_memo_;
    SearchMemo dollar_memo_, gt_memo_, paren_memo_, bracket_close_memo_;
    SearchMemo star_memo_, under_memo_, star2_memo_, under2_memo_, tilde_memo_;
    bool brackets_ready_ = false;
    std::vector<size_t> bracket_opens_;   // where each "[" is, in order
    std::vector<size_t> bracket_closes_;  // and where its "]" is, or npos
    html::TagIndex tag_index_;
};

// The next bare-URL start at or after `from`: "https://", "http://" or
// "www." not directly preceded by an ASCII letter or digit.
class UrlFinder {
public:
    explicit UrlFinder(std::string_view s) : s_(s) {}

    // Each prefix has its own memo, and the nearest hit wins. A prefix that is not found gives
    // npos, the largest size_t, so min() ignores it. Calls should move forward, as a step back
    // makes the memo search again.
    size_t next(size_t from)
    {
        size_t best = npos;
        for (size_t k = 0; k < 3; ++k) {
            const size_t at = memos_[k].find(from, [&](size_t f) {
                for (size_t q = s_.find(kPrefixes[k], f); q != npos; q = s_.find(kPrefixes[k], q + 1))
                    if (q == 0 || !ascii_alnum(s_[q - 1]))
                        return q;
                return npos;
            });
            best = std::min(best, at);
        }
        return best;
    }

private:
    static constexpr std::string_view kPrefixes[3] = {"https://", "http://", "www."};
    std::string_view s_;
    SearchMemo memos_[3];
};

}  // namespace

void append_text_nodes(std::string_view raw, Inlines& out)
{
    // Most text holds no reference, shortcode or address: one look at its
    // bytes tells, and it is read as it is.
    bool amp = false, colon = false, w = false;
    for (const char c : raw) {
        amp |= c == '&';
        colon |= c == ':';
        w |= c == 'w';
    }
    std::string text;
    std::string_view s = raw;
    // Decoding comes first because a reference may itself produce a colon or a "w". The flags
    // taken from the raw bytes no longer hold then, so `colon` is looked up anew and `w` is simply
    // assumed.
    if (amp) {
        text = entity::decode(s);
        s = text;
        colon = s.find(':') != npos;
        w = true;
    }
    if (colon) {
        // Most colons open no shortcode: the text then stays where it is.
        std::string emojified;
        if (entity::emojify_into(s, emojified)) {
            text = std::move(emojified);
            // `s` may have viewed the old contents of `text`, which the move has just replaced, so
            // it must be pointed at the new ones.
            s = text;
            colon = s.find(':') != npos;
        }
    }
    size_t pos = 0;
    // Every address holds "://" (so a colon) or "www.".
    if (colon || (w && s.find("www.") != npos)) {
        UrlFinder finder(s);
        while (pos < s.size()) {
            const size_t start = finder.next(pos);
            if (start == npos)
                break;
            size_t end = start;
            while (end < s.size() && !url_end_char(s, end))
                ++end;
            while (end - start > 1 && url_trailing_punct(s[end - 1]))
                --end;
            if (start > pos)
                out.push_back(Inline::plain(std::string(s.substr(pos, start - pos))));
            const std::string url(s.substr(start, end - start));
            out.push_back(Inline::link({Inline::plain(url)}, url.starts_with("www.") ? "https://" + url : url));
            pos = end;
        }
    }
    // Covers the tail after the last address as well as text that had none; empty input adds no
    // node.
    if (pos < s.size())
        out.emplace_back().text.assign(s.substr(pos));  // a text node, made in place
}

Inlines parse_inline_depth(std::string_view text, size_t depth, const Ctx& ctx)
{
    return parse_inline_within(text, depth, ctx, nullptr);
}

namespace {

// Whether the text reads as one text node as it stands: no character that
// may open a construct, and none of a reference, shortcode or address.
bool plain_as_is(std::string_view text)
{
    // Holds the characters of opens_construct() plus "&" and ":". A construct character added
    // there has to be added here too, or text using it would skip the scanner. The table is built
    // once, on first use.
    static const auto special = [] {
        std::array<bool, 256> t{};
        for (unsigned char c : std::string_view("\n\\`$<![*_~&:"))
            t[c] = true;
        return t;
    }();
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (special[static_cast<unsigned char>(c)])
            return false;
        // Stricter than the address search, as the preceding character is not checked: "awww.b" is
        // sent to the scanner and still ends up as text. A needless false costs only time.
        if (c == 'w' && starts_www(text, i))
            return false;
    }
    return true;
}

}  // namespace

Inlines parse_inline_within(std::string_view text, size_t depth, const Ctx& ctx, html::TagIndex* outer)
{
    // Empty content, such as the text of "[](/a)", gives no nodes rather than an empty text node.
    if (text.empty())
        return {};
    if (plain_as_is(text)) {
        Inlines out(1);
        out.front().text.assign(text);
        return out;
    }
    return InlineScanner(text, depth, ctx, outer).run();
}

}  // namespace pelunox::md::parse
