/*
 * Keeps answer text from opening a line with a reserved marker by putting a space in front of it.
 * MarkerGuard does this for a stream, byte by byte: feed holds back a line start while
 * marker_state is undecided, and finish must be called at the end or the held bytes are lost.
 * defuse_rendered works on whole lines and looks behind leading escape sequences.
 */
#include "cli/cmd/markers.hpp"

#include <algorithm>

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
        // A newline settles the line whatever was held: "# b" alone is still undecided, but once
        // its newline comes it goes out unchanged.
        int state = c == '\n' ? -1 : marker_state(held_);
        if (state == 0)
            continue;
        // For the pieces "#T" and "T-RUN# x" three bytes are held, the fourth decides, and " #TT-"
        // goes out; the rest of the line then passes unchecked.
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

std::string defuse_rendered(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Skip the escape sequences (CSI and OSC) before the visible text.
        size_t at = 0;
        while (at + 1 < line.size() && line[at] == '\x1b' && (line[at + 1] == '[' || line[at + 1] == ']')) {
            bool csi = line[at + 1] == '[';
            at += 2;
            while (at < line.size() && (csi ? !(line[at] >= 0x40 && line[at] <= 0x7e) : line[at] != '\x07'))
                ++at;
            ++at;
        }
        // An unfinished sequence leaves the position one past the end, where substr would throw.
        at = std::min(at, line.size());
        if (marker_state(line.substr(at)) == 1) {
            out.append(line.substr(0, at));
            out += ' ';
            out.append(line.substr(at));
        } else {
            out.append(line);
        }
        if (end == std::string_view::npos)
            break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

std::string defuse_markers(std::string_view text)
{
    MarkerGuard g;
    std::string out = g.feed(text);
    return out + g.finish();
}

}  // namespace pelunox::cli::cmd
