#include "cli/cmd/markers.hpp"

namespace pelunox::cli::cmd {

namespace {

constexpr std::string_view kMarkerStarts[] = {"#TT-", "# blocked by guard", "# the AI did not suggest"};

// -1: `held` can no longer begin a marker; 1: it begins one; 0: undecided.
int marker_state(std::string_view held)
{
    bool could = false;
    for (auto m : kMarkerStarts) {
        if (held.size() >= m.size() ? held.starts_with(m) : m.starts_with(held)) {
            if (held.size() >= m.size())
                return 1;
            could = true;
        }
    }
    return could ? 0 : -1;
}

}  // namespace

std::string MarkerGuard::feed(std::string_view piece)
{
    std::string out;
    for (char c : piece) {
        if (!at_line_start_) {
            out += c;
            if (c == '\n')
                at_line_start_ = true;
            continue;
        }
        held_ += c;
        int state = c == '\n' ? -1 : marker_state(held_);
        if (state == 0)
            continue;
        if (state == 1)
            out += ' ';
        out += held_;
        held_.clear();
        at_line_start_ = c == '\n';
    }
    return out;
}

std::string MarkerGuard::finish()
{
    std::string out = std::move(held_);
    held_.clear();
    return out;
}

std::string defuse_markers(std::string_view text)
{
    MarkerGuard g;
    std::string out = g.feed(text);
    return out + g.finish();
}

}  // namespace pelunox::cli::cmd
