/*
 * Reads step numbers and reasoning out of message parts, and merges part lists without repeats.
 * Nothing is kept between calls, and a part of an unexpected shape is passed over or compared as
 * it is, not reported as an error. Merging rests on same_part, whose two arguments are not
 * interchangeable.
 */
#include "agent/persist/persist_parts.hpp"

#include <array>
#include <limits>

#include "agent/agent_text.hpp"
#include "core/text/unicode.hpp"

namespace pelunox::agent {

namespace {

std::optional<uint64_t> parse_unsigned(std::string_view piece)
{
    // One sign is dropped at most: "+7" reads as 7, while "+" and "++7" give nothing.
    if (!piece.empty() && piece.front() == '+')
        piece.remove_prefix(1);
    if (piece.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, a next digit 5 gives exactly the maximum and passes; a 6 lowers the
        // limit to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::optional<uint64_t> part_step_number(std::string_view id)
{
    size_t start = 0;
    while (true) {
        size_t dash = id.find('-', start);
        // The last piece runs to the end of the id. "a--7" gives "a", an empty piece, then 7.
        std::string_view piece = id.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        if (auto n = parse_unsigned(piece))
            return n;
        if (dash == std::string_view::npos)
            return std::nullopt;
        start = dash + 1;
    }
}

std::string reasoning_from_parts(const std::vector<Json>& parts)
{
    std::string out;
    for (const Json& p : parts) {
        if (!p.is_object())
            continue;
        auto type = p.find("type");
        if (type == p.end() || !type->is_string() || type->get_ref<const std::string&>() != "reasoning")
            continue;
        auto text = p.find("text");
        if (text == p.end() || !text->is_string())
            continue;
        std::string_view t = unicode_trim(text->get_ref<const std::string&>());
        if (t.empty())
            continue;
        // Blank texts were skipped above, so the separator only ever stands between two real
        // texts.
        if (!out.empty())
            out += "\n\n";
        out += t;
    }
    return out;
}

bool same_part(const Json& kept, const Json& candidate)
{
    if (!kept.is_object())
        return false;
    auto kid = kept.find("id");
    auto ktype = kept.find("type");
    if (kid == kept.end() || ktype == kept.end())
        return false;
    // Stands in for a key the candidate lacks, so a kept part with an explicit null "id" can match
    // a candidate without one.
    static const Json null_value;
    const Json* cid = &null_value;
    const Json* ctype = &null_value;
    if (candidate.is_object()) {
        if (auto it = candidate.find("id"); it != candidate.end())
            cid = &*it;
        if (auto it = candidate.find("type"); it != candidate.end())
            ctype = &*it;
    }
    return *kid == *cid && *ktype == *ctype;
}

std::vector<Json> merge_parts(const std::vector<Json>& stored, const std::vector<Json>& added)
{
    std::vector<Json> kept;
    kept.reserve(stored.size() + added.size());
    auto keep = [&kept](const Json& part) {
        // Compares with everything kept so far, so repeats within one list collapse too. A part
        // without "id" or "type" never matches once kept, so several identical ones all stay. The
        // cost grows with the square of the number of parts.
        for (const Json& k : kept)
            if (same_part(k, part))
                return;
        kept.push_back(part);
    };
    for (const Json& p : stored)
        keep(p);
    for (const Json& p : added)
        keep(p);
    return kept;
}

bool is_announced_part(const Json& part)
{
    static constexpr std::array<std::string_view, 8> kShown = {"text",      "tool",     "image",     "audio",
                                                               "question",  "reasoning", "file_diff", "tool_result"};
    if (!part.is_object())
        return false;
    auto type = part.find("type");
    if (type == part.end() || !type->is_string())
        return false;
    const std::string& t = type->get_ref<const std::string&>();
    for (std::string_view s : kShown)
        if (t == s)
            return true;
    return false;
}

}  // namespace pelunox::agent
