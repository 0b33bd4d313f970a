#include "browser/mcp_parsers.hpp"

#include <charconv>
#include <vector>

#include "browser/html_text.hpp"
#include "core/json/json.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "regex/regex.hpp"

namespace pelunox::browser {

namespace {

using regex::Regex;

// One Parallel result entry; nothing when a present key has the wrong type.
std::optional<SearchResult> parallel_entry(const Json& item)
{
    if (!item.is_object())
        return std::nullopt;
    SearchResult hit;
    if (auto t = item.find("title"); t != item.end()) {
        if (!t->is_string())
            return std::nullopt;
        hit.title = t->get<std::string>();
    }
    if (auto u = item.find("url"); u != item.end()) {
        if (!u->is_string())
            return std::nullopt;
        hit.url = u->get<std::string>();
    }
    if (auto e = item.find("excerpts"); e != item.end()) {
        if (!e->is_array())
            return std::nullopt;
        bool first = true;
        for (const auto& part : *e) {
            if (!part.is_string())
                return std::nullopt;
            if (!first)
                hit.snippet += ' ';
            first = false;
            hit.snippet += part.get_ref<const std::string&>();
        }
    }
    return hit;
}

bool share_token(const std::set<std::string>& a, const std::set<std::string>& b)
{
    for (const auto& t : a)
        if (b.contains(t))
            return true;
    return false;
}

std::string_view trim_ws(std::string_view s) { return unicode_trim(s); }

}  // namespace

std::optional<Hits> parse_parallel(std::string_view body)
{
    Json doc = Json::parse(body.begin(), body.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    auto result = doc.find("result");
    if (result == doc.end() || !result->is_object())
        return std::nullopt;
    auto content = result->find("content");
    if (content == result->end() || !content->is_array())
        return std::nullopt;
    const Json* text = nullptr;
    for (const auto& item : *content) {
        if (item.is_object())
            if (auto t = item.find("text"); t != item.end() && t->is_string()) {
                text = &*t;
                break;
            }
    }
    if (!text)
        return std::nullopt;
    const std::string& inner_text = text->get_ref<const std::string&>();
    Json inner = Json::parse(inner_text.begin(), inner_text.end(), nullptr, false);
    if (inner.is_discarded() || !inner.is_object())
        return std::nullopt;
    auto results = inner.find("results");
    if (results == inner.end() || !results->is_array())
        return std::nullopt;
    Hits hits;
    for (const auto& item : *results) {
        auto hit = parallel_entry(item);
        if (hit && !hit->url.empty())
            hits.push_back(std::move(*hit));
    }
    if (hits.empty())
        return std::nullopt;
    return hits;
}

std::optional<Context7Library> parse_context7_libraries(std::string_view text, std::string_view query)
{
    auto wanted = significant_tokens(query);
    if (wanted.empty())
        return std::nullopt;
    static const Regex title_re = Regex::must(R"re((?im)^-\s*Title:\s*(.+?)\s*$)re");
    static const Regex id_re = Regex::must(R"re((?im)^-\s*Context7-compatible library ID:\s*(.+?)\s*$)re");
    static const Regex count_re = Regex::must(R"re((?im)^-\s*Code Snippets:\s*(\d+))re");
    std::vector<size_t> starts;
    for (size_t at = 0; at <= text.size();) {
        auto m = title_re.find(text, at);
        if (!m)
            break;
        starts.push_back(m->begin());
        at = m->end() > m->begin() ? m->end() : m->end() + 1;
    }
    for (size_t i = 0; i < starts.size(); ++i) {
        size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        std::string_view entry = text.substr(starts[i], end - starts[i]);
        auto title_m = title_re.find(entry);
        if (!title_m)
            continue;
        std::string title(trim_ws(title_m->group(1).value_or("")));
        std::string id;
        if (auto m = id_re.find(entry))
            id = std::string(trim_ws(m->group(1).value_or("")));
        auto count_m = count_re.find(entry);
        if (!count_m)
            continue;
        std::string_view digits = count_m->group(1).value_or("");
        uint64_t count = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
        if (ec != std::errc() || ptr != digits.data() + digits.size() || id.empty() || count == 0)
            continue;
        if (share_token(significant_tokens(title + " " + id), wanted))
            return Context7Library{std::move(title), std::move(id), count};
    }
    return std::nullopt;
}

std::optional<Hits> parse_context7_docs(std::string_view text, std::string_view library_id,
                                        std::string_view library_title)
{
    static const Regex none_re = Regex::must(R"re((?is)no documentation.*matched this query)re");
    static const Regex sep_re = Regex::must(R"re((?m)^-{3,}\s*$)re");
    static const Regex source_re = Regex::must(R"re((?im)^Source:\s*(https?://\S+))re");
    static const Regex heading_re = Regex::must(R"re((?ms)^###\s*(.+?)\s*$)re");
    constexpr size_t kMaxHits = 6;
    constexpr size_t kBodyChars = 400;
    if (none_re.search(text))
        return std::nullopt;
    std::vector<std::string_view> sections;
    size_t pos = 0;
    for (size_t at = 0; at <= text.size();) {
        auto m = sep_re.find(text, at);
        if (!m)
            break;
        sections.push_back(text.substr(pos, m->begin() - pos));
        pos = m->end();
        at = m->end() > m->begin() ? m->end() : m->end() + 1;
    }
    sections.push_back(text.substr(pos));
    Hits hits;
    for (std::string_view raw : sections) {
        if (hits.size() >= kMaxHits)
            break;
        std::string_view section = trim_ws(raw);
        if (section.empty())
            continue;
        std::string url;
        if (auto m = source_re.find(section))
            url = std::string(trim_ws(m->group(1).value_or("")));
        else
            url = std::string(kContext7Site) + std::string(library_id);
        std::string heading;
        if (auto m = heading_re.find(section))
            heading = collapse(m->group(1).value_or(""));
        std::string joined;
        size_t start = 0;
        while (start <= section.size()) {
            size_t nl = section.find('\n', start);
            std::string_view line = section.substr(start, nl == std::string_view::npos ? std::string_view::npos
                                                                                       : nl - start);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            line = trim_ws(line);
            bool dropped = line.empty() || line.starts_with("###") || ascii_lower(line.substr(0, 7)) == "source:";
            if (!dropped) {
                if (!joined.empty())
                    joined += ' ';
                joined += line;
            }
            if (nl == std::string_view::npos)
                break;
            start = nl + 1;
        }
        std::string body = utf8_first_chars(collapse(joined), kBodyChars);
        SearchResult hit;
        if (!heading.empty()) {
            hit.title = heading + " \u2014 " + std::string(library_title);
        } else {
            if (body.empty())
                continue;
            hit.title = std::string(library_title);
        }
        hit.url = std::move(url);
        hit.snippet = std::move(body);
        hits.push_back(std::move(hit));
    }
    if (hits.empty())
        return std::nullopt;
    return hits;
}

}  // namespace pelunox::browser
