#include "secretary/pipeline/answers.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "core/text/truncate.hpp"
#include "core/text/unicode.hpp"
#include "core/json/record_define.hpp"

namespace pelunox::secretary::pipeline {

using json::defaulted;
using json::optional_field;
RECORD(ExploreResponse, defaulted(F(done)), defaulted(F(explore)), optional_field(F(analysis)))
#undef RECORD
#undef F

std::string strip_json_fence(std::string_view text)
{
    std::string_view s = unicode_trim(text);
    if (s.starts_with("```json"))
        s.remove_prefix(7);
    else if (s.starts_with("```"))
        s.remove_prefix(3);
    if (s.ends_with("```"))
        s.remove_suffix(3);
    return std::string(unicode_trim(s));
}

namespace {

// The brackets open at a point of the scan, as a path of kinds from the
// outside in. Equal paths share one node, so comparing two stacks is
// comparing two numbers.
class BracketPaths {
public:
    static constexpr std::uint32_t kRoot = 0;

    BracketPaths() : children_(1, {kNone, kNone}) {}

    std::uint32_t child(std::uint32_t node, char opener)
    {
        const int k = opener == '{' ? 0 : 1;
        if (children_[node][k] == kNone) {
            children_[node][k] = static_cast<std::uint32_t>(children_.size());
            children_.push_back({kNone, kNone});
        }
        return children_[node][k];
    }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    std::vector<std::array<std::uint32_t, 2>> children_;
};

struct CutPoint {
    std::size_t at;       // byte offset just after the complete value
    std::uint32_t path;   // the brackets open there
};

struct Opener {
    char bracket;
    std::uint32_t path;  // the path with this bracket on top
};

struct RepairScan {
    std::vector<CutPoint> cuts;
    std::string closers;     // for the brackets open at the end, innermost first
    std::uint32_t end_path;  // the brackets open at the end
    bool only_space_before;  // nothing but JSON white space before the first "{"
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One pass over the bytes after the first "{": the points after which a
// value was complete, and the brackets still open at the end. None when the
// repair cannot apply (no "{", or a value directly inside the outermost
// object closed before the cut).
std::optional<RepairScan> scan_for_cuts(std::string_view text)
{
    const std::size_t first = text.find('{');
    if (first == std::string_view::npos || first + 1 == text.size())
        return std::nullopt;

    RepairScan scan;
    scan.only_space_before = true;
    for (std::size_t i = 0; i < first; ++i)
        scan.only_space_before = scan.only_space_before && is_json_space(text[i]);

    BracketPaths paths;
    std::vector<Opener> stack{{'{', paths.child(BracketPaths::kRoot, '{')}};
    auto top_path = [&] { return stack.empty() ? BracketPaths::kRoot : stack.back().path; };
    bool in_string = false, escaped = false;
    for (std::size_t i = first + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"') {
                in_string = false;
                scan.cuts.push_back({i + 1, top_path()});
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            stack.push_back({c, paths.child(top_path(), c)});
        } else if ((c == '}' || c == ']') && !stack.empty()) {
            // Either closer closes whatever is open, as a cut-off answer is
            // not checked for matching brackets.
            stack.pop_back();
            if (stack.size() == 1)
                return std::nullopt;
            if (!stack.empty())
                scan.cuts.push_back({i + 1, top_path()});
        }
    }
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        scan.closers += it->bracket == '{' ? '}' : ']';
    scan.end_path = top_path();
    return scan;
}

std::optional<Json> read_candidate(std::string_view text, const CutPoint& cut, const std::string& closers)
{
    std::string_view head = text.substr(0, cut.at);
    while (!head.empty() && (head.back() == ' ' || head.back() == '\n' || head.back() == ','))
        head.remove_suffix(1);
    std::string candidate;
    candidate.reserve(head.size() + closers.size());
    candidate.append(head).append(closers);
    if (auto value = parse_json(candidate))
        return std::move(*value);
    return std::nullopt;
}

std::optional<Json> repair(std::string_view text, bool skip_unreadable)
{
    auto scan = scan_for_cuts(text);
    if (!scan || scan->cuts.empty())
        return std::nullopt;
    // When the text starts with its object, a candidate can only read if the
    // brackets open at its cut are the ones the closers close: the scanner
    // then sees strings and brackets as the JSON reader does. Skipping the
    // others spares a parse of the whole text per string of a long answer.
    // Words before the object break that agreement, so then every cut is
    // tried.
    const bool filter = skip_unreadable && scan->only_space_before;
    for (auto it = scan->cuts.rbegin(); it != scan->cuts.rend(); ++it) {
        if (filter && it->path != scan->end_path)
            continue;
        if (auto value = read_candidate(text, *it, scan->closers))
            return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Json> repair_truncated_json(std::string_view text) { return repair(text, true); }

namespace detail {
std::optional<Json> repair_truncated_json_trying_every_cut(std::string_view text) { return repair(text, false); }
}  // namespace detail

Result<ExploreResponse> parse_explore(std::string_view text) { return read_model_answer<ExploreResponse>(text); }

std::string truncate(std::string_view text, std::size_t n) { return truncate_chars(text, n); }

}  // namespace pelunox::secretary::pipeline
