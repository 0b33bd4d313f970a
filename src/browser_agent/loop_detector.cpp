#include "browser_agent/loop_detector.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "core/text/unicode.hpp"
#include "unicode/case.hpp"

namespace pelunox::browser_agent {

namespace {

std::string sha256_prefix(std::string_view bytes, std::size_t digits)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    out.resize(digits);
    return out;
}

// A parameter counts only as a JSON string.
std::string string_param(const Json& params, const char* key, std::string_view fallback = {})
{
    if (params.is_object()) {
        auto it = params.find(key);
        if (it != params.end() && it->is_string())
            return it->get<std::string>();
    }
    return std::string(fallback);
}

std::string compact_sorted(const Json& params)
{
    if (!params.is_object())
        return "{}";
    std::vector<std::string> keys;
    for (auto it = params.begin(); it != params.end(); ++it)
        if (!it.value().is_null())
            keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Json sorted = Json::object();
    for (const auto& k : keys)
        sorted[k] = params.at(k);
    return sorted.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The first `limit` bytes, shortened to the last character boundary.
std::string_view byte_prefix(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

}  // namespace

namespace loop_detector {

std::string normalize_action_for_hash(std::string_view action, const Json& params)
{
    if (action == "click" || action == "browser_click")
        return "click|" + string_param(params, "target");
    if (action == "input" || action == "browser_fill")
        return fmt::format("input|{}|{}", string_param(params, "target"),
                           unicode::lower_case(unicode_trim(string_param(params, "text"))));
    if (action == "scroll" || action == "browser_scroll")
        return fmt::format("scroll|{}|{}", string_param(params, "direction", "down"),
                           string_param(params, "target"));
    if (action == "search")
        return "search|" + unicode::lower_case(string_param(params, "query"));
    if (action == "navigate" || action == "browser_open")
        return "navigate|" + string_param(params, "url");
    return fmt::format("{}|{}", action, compact_sorted(params));
}

std::string compute_action_hash(std::string_view action, const Json& params)
{
    return sha256_prefix(normalize_action_for_hash(action, params), 12);
}

}  // namespace loop_detector

PageFingerprint PageFingerprint::from_browser_state(std::string_view url, std::string_view content,
                                                    std::size_t element_count)
{
    return PageFingerprint{std::string(url), sha256_prefix(content, 16), element_count};
}

void ActionLoopDetector::record_action(std::string_view action, const Json& params)
{
    recent_actions_.push_back(loop_detector::compute_action_hash(action, params));
    while (recent_actions_.size() > window_)
        recent_actions_.pop_front();
    std::map<std::string_view, std::size_t> counts;
    max_repeats_ = 0;
    for (const auto& h : recent_actions_)
        max_repeats_ = std::max(max_repeats_, ++counts[h]);
}

void ActionLoopDetector::record_page_state(std::string_view url, std::string_view content,
                                           std::size_t element_count)
{
    auto page = PageFingerprint::from_browser_state(url, content, element_count);
    if (!recent_pages_.empty() && recent_pages_.back() == page)
        ++unchanged_streak_;
    else
        unchanged_streak_ = 0;
    recent_pages_.push_back(std::move(page));
    while (recent_pages_.size() > kPagesKept)
        recent_pages_.pop_front();
}

std::optional<std::string> ActionLoopDetector::get_nudge_message() const
{
    std::vector<std::string> paragraphs;
    std::string_view advice;
    if (max_repeats_ >= 12)
        advice = "If you are making progress with each repetition, keep going. If not, a different approach "
                 "might get you there faster.";
    else if (max_repeats_ >= 8)
        advice = "Are you still making progress with each attempt? If so, carry on. Otherwise, it might be worth "
                 "trying a different approach.";
    else if (max_repeats_ >= 5)
        advice = "If this is intentional and making progress, carry on. If not, it might be worth reconsidering "
                 "your approach.";
    if (!advice.empty())
        paragraphs.push_back(fmt::format("Heads up: you have repeated a similar action {} times in the last {} "
                                         "actions. {}",
                                         max_repeats_, window_, advice));
    if (unchanged_streak_ >= 5)
        paragraphs.push_back(fmt::format("The page content has not changed across {} consecutive actions. Your "
                                         "actions might not be having the intended effect. It could be worth "
                                         "trying a different element or approach.",
                                         unchanged_streak_));
    if (paragraphs.empty())
        return std::nullopt;
    std::string out = paragraphs.front();
    for (std::size_t i = 1; i < paragraphs.size(); ++i)
        out += "\n\n" + paragraphs[i];
    return out;
}

void watch_browser_call(ActionLoopDetector& detector, const Json& args, std::string& observation)
{
    std::string operation = unicode::lower_case(string_param(args, "operation"));
    if (operation == "handoff")
        return;
    detector.record_action(operation, args);
    if (operation == "read" || operation == "open" || operation == "tab_new" || operation == "snapshot")
        detector.record_page_state("", byte_prefix(observation, 4000), observation.size());
    if (auto note = detector.get_nudge_message())
        observation += "\n\n[loop-watch] " + *note;
}

}  // namespace pelunox::browser_agent
