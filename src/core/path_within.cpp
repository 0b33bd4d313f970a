/*
 * Walks two paths one name at a time on their text and returns what the inner one has left once
 * the outer one's names are used up. The text function does the comparing; the filesystem::path
 * functions reach it through one shared helper that first settles "..", and differ only in what
 * they make of its result. That result has three cases: none for outside, an empty view for the
 * folder itself, and text for something below it.
 */
#include "core/path_within.hpp"

namespace pelunox {

namespace {

// The names of a "/"-separated path in order; empty names (doubled and
// trailing separators) and "." are passed over.
class Names {
public:
    explicit Names(std::string_view text) : rest_(text) {}

    bool next(std::string_view& name)
    {
        for (;;) {
            while (!rest_.empty() && rest_.front() == '/')
                rest_.remove_prefix(1);
            if (rest_.empty())
                return false;
            const size_t end = rest_.find('/');
            name = rest_.substr(0, end);
            rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end);
            if (name != ".")
                return true;
        }
    }

    // What is left, without its leading separators and "." names.
    std::string_view rest()
    {
        // Only the dot is taken off, and its slash goes in the next round: "././c" ends as "c",
        // while ".git" stays whole.
        for (;;) {
            if (rest_.starts_with('/'))
                rest_.remove_prefix(1);
            else if (rest_ == "." || rest_.starts_with("./"))
                rest_.remove_prefix(1);
            else
                return rest_;
        }
    }

private:
    std::string_view rest_;
};

}  // namespace

std::optional<std::string_view> path_text_part_under(std::string_view outer, std::string_view inner)
{
    // Names skips leading separators, so without this check "/a" and "a" would compare as equal.
    if (outer.empty() || inner.empty() || (outer.front() == '/') != (inner.front() == '/'))
        return std::nullopt;
    Names o(outer);
    Names i(inner);
    std::string_view on;
    std::string_view in;
    // "/a/b" against "/a/bc" fails at "b" and "bc". An outer "/" has no names, so the loop passes
    // at once.
    while (o.next(on)) {
        if (on == ".." || !i.next(in) || in != on)
            return std::nullopt;
    }
    const std::string_view part = i.rest();
    Names left(part);
    bool named = false;
    // A ".." further down could lead back out, as in "/a/b/../c" under "/a/b", so the whole
    // remainder is scanned.
    while (left.next(in)) {
        if (in == "..")
            return std::nullopt;
        named = true;
    }
    return named ? part : std::string_view();
}

namespace {

bool climbs(std::string_view text)
{
    Names names(text);
    std::string_view name;
    while (names.next(name))
        if (name == "..")
            return true;
    return false;
}

// What `use` makes of the rest of `inner` below `outer`: read on the paths'
// text when neither names "..", which is then what folding them would give;
// otherwise on their lexically folded forms.
template <class Use>
auto judged(const std::filesystem::path& outer, const std::filesystem::path& inner, Use use)
{
    if (!climbs(outer.native()) && !climbs(inner.native()))
        return use(path_text_part_under(outer.native(), inner.native()));
    // The views given to `use` point into these two locals, so its result must not keep them.
    // "/a/x/../b" folds to "/a/b"; a leading ".." in a relative path survives folding and is
    // refused.
    const std::filesystem::path o = outer.lexically_normal();
    const std::filesystem::path i = inner.lexically_normal();
    return use(path_text_part_under(o.native(), i.native()));
}

}  // namespace

std::optional<std::filesystem::path> path_part_under(const std::filesystem::path& outer,
                                                     const std::filesystem::path& inner)
{
    return judged(outer, inner, [](std::optional<std::string_view> text) -> std::optional<std::filesystem::path> {
        if (!text)
            return std::nullopt;
        // Joining name by name turns "c//./d/" into "c/d".
        std::filesystem::path part;
        Names names(*text);
        std::string_view name;
        while (names.next(name))
            part /= name;
        return part;
    });
}

bool path_is_under(const std::filesystem::path& outer, const std::filesystem::path& inner)
{
    return judged(outer, inner, [](std::optional<std::string_view> text) { return text.has_value(); });
}

bool path_is_strictly_under(const std::filesystem::path& outer, const std::filesystem::path& inner)
{
    return judged(outer, inner, [](std::optional<std::string_view> text) { return text && !text->empty(); });
}

}  // namespace pelunox
