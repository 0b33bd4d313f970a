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

    // What is left, without its leading separators.
    std::string_view rest()
    {
        while (!rest_.empty() && rest_.front() == '/')
            rest_.remove_prefix(1);
        return rest_;
    }

private:
    std::string_view rest_;
};

}  // namespace

std::optional<std::string_view> path_text_part_under(std::string_view outer, std::string_view inner)
{
    if (outer.empty() || inner.empty() || (outer.front() == '/') != (inner.front() == '/'))
        return std::nullopt;
    Names o(outer);
    Names i(inner);
    std::string_view on;
    std::string_view in;
    while (o.next(on)) {
        if (on == ".." || !i.next(in) || in != on)
            return std::nullopt;
    }
    const std::string_view part = i.rest();
    Names left(part);
    while (left.next(in))
        if (in == "..")
            return std::nullopt;
    return part;
}

std::optional<std::filesystem::path> path_part_under(const std::filesystem::path& outer,
                                                     const std::filesystem::path& inner)
{
    const std::filesystem::path o = outer.lexically_normal();
    const std::filesystem::path i = inner.lexically_normal();
    auto text = path_text_part_under(o.native(), i.native());
    if (!text)
        return std::nullopt;
    std::filesystem::path part;
    for (const auto& name : std::filesystem::path(*text))
        if (!name.empty())
            part /= name;
    return part;
}

}  // namespace pelunox
