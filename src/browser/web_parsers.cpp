#include "browser/web_parsers.hpp"

#include "browser/html_text.hpp"
#include "core/json/json.hpp"
#include "core/text/base64.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "regex/regex.hpp"

namespace pelunox::browser {

namespace {

using regex::Regex;

// The text of group `g` of the first match of `re` in `text`.
std::optional<std::string_view> first_group(const Regex& re, std::string_view text, size_t g = 1)
{
    auto m = re.find(text);
    if (!m)
        return std::nullopt;
    return m->group(g);
}

// Calls `each` with every non-overlapping match of `re`, left to right.
template <typename F>
void each_match(const Regex& re, std::string_view text, F each)
{
    size_t at = 0;
    while (at <= text.size()) {
        auto m = re.find(text, at);
        if (!m)
            break;
        each(*m);
        at = m->end() > m->begin() ? m->end() : m->end() + 1;
    }
}

bool is_web_address(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

// The target of a Bing redirect link ("...u=a1<base64url>&..."), when it
// decodes to a web address.
std::optional<std::string> bing_link_target(std::string_view link)
{
    size_t at = link.find("u=a1");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view encoded = link.substr(at + 4);
    encoded = encoded.substr(0, encoded.find('&'));
    if (encoded.empty())
        return std::nullopt;
    auto bytes = base64_decode(encoded, Base64Alphabet::url_safe, Base64Padding::optional);
    if (!bytes || !utf8_well_formed(*bytes) || utf8_lossy(*bytes) != *bytes)
        return std::nullopt;
    std::string target(unicode_trim(*bytes));
    if (!is_web_address(target))
        return std::nullopt;
    return target;
}

// The address line under a Bing result: its first word, with a scheme.
std::optional<std::string> bing_cite_address(std::string_view block)
{
    static const Regex cite = Regex::must(R"re((?is)<cite\b[^>]*>(.*?)</cite>)re");
    auto raw = first_group(cite, block);
    if (!raw)
        return std::nullopt;
    std::string line = collapse(strip_tags(unescape(*raw)));
    std::string spaced;
    for (size_t at = 0; at < line.size();) {
        if (line.compare(at, 3, "\u203A") == 0) {
            spaced += ' ';
            at += 3;
        } else {
            spaced += line[at++];
        }
    }
    std::string_view word = unicode_trim(spaced);
    size_t end = 0;
    while (end < word.size()) {
        Utf8Char c = utf8_decode(word, end);
        if (c.valid && is_unicode_space(c.code))
            break;
        end += c.size;
    }
    word = word.substr(0, end);
    if (word.empty())
        return std::nullopt;
    if (!word.starts_with("http"))
        return "https://" + std::string(word);
    return std::string(word);
}

}  // namespace

std::string clean_fragment(std::string_view fragment) { return collapse(unescape(strip_tags(fragment))); }

std::optional<Hits> parse_tavily(std::string_view body)
{
    Json doc = Json::parse(body.begin(), body.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    auto results = doc.find("results");
    if (results == doc.end() || !results->is_array())
        return std::nullopt;
    Hits hits;
    for (const auto& item : *results) {
        if (!item.is_object())
            continue;
        auto url = item.find("url");
        if (url == item.end() || !url->is_string() || url->get_ref<const std::string&>().empty())
            continue;
        SearchResult hit;
        hit.url = url->get<std::string>();
        if (auto t = item.find("title"); t != item.end() && t->is_string())
            hit.title = t->get<std::string>();
        if (auto c = item.find("content"); c != item.end() && c->is_string())
            hit.snippet = c->get<std::string>();
        hits.push_back(std::move(hit));
    }
    if (hits.empty())
        return std::nullopt;
    return hits;
}

std::optional<Hits> parse_bing_rss(std::string_view body)
{
    static const Regex item_re = Regex::must(R"re((?is)<item\b.*?</item>)re");
    static const Regex link_re = Regex::must(R"re((?is)<link\b[^>]*>(.*?)</link>)re");
    static const Regex title_re = Regex::must(R"re((?is)<title\b[^>]*>(.*?)</title>)re");
    static const Regex desc_re = Regex::must(R"re((?is)<description\b[^>]*>(.*?)</description>)re");
    Hits hits;
    each_match(item_re, body, [&](const regex::RegexMatch& m) {
        std::string_view item = *m.group(0);
        auto link = first_group(link_re, item);
        if (!link)
            return;
        std::string url = clean_fragment(*link);
        if (!is_web_address(url))
            return;
        SearchResult hit;
        hit.url = std::move(url);
        if (auto t = first_group(title_re, item))
            hit.title = clean_fragment(*t);
        if (auto d = first_group(desc_re, item))
            hit.snippet = clean_fragment(*d);
        hits.push_back(std::move(hit));
    });
    if (hits.empty())
        return std::nullopt;
    return hits;
}

std::optional<Hits> parse_bing_html(std::string_view body)
{
    static const Regex block_re = Regex::must(R"re((?is)<li class="b_algo".*?</li>)re");
    static const Regex anchor_re = Regex::must(R"re((?is)<h2\b[^>]*>.*?<a\b[^>]*href="([^"]+)"[^>]*>(.*?)</a>)re");
    static const Regex para_re = Regex::must(R"re((?is)<p\b[^>]*>(.*?)</p>)re");
    Hits hits;
    each_match(block_re, body, [&](const regex::RegexMatch& m) {
        std::string_view block = *m.group(0);
        auto anchor = anchor_re.find(block);
        if (!anchor)
            return;
        std::string_view link = anchor->group(1).value_or("");
        std::string_view title_markup = anchor->group(2).value_or("");
        std::optional<std::string> url = bing_link_target(link);
        if (!url)
            url = bing_cite_address(block);
        if (!url || url->empty() || *url == "https://")
            return;
        SearchResult hit;
        hit.url = std::move(*url);
        hit.title = clean_fragment(title_markup);
        if (auto p = first_group(para_re, block))
            hit.snippet = clean_fragment(*p);
        if (hit.title.empty() && hit.snippet.empty())
            return;
        hits.push_back(std::move(hit));
    });
    if (hits.empty())
        return std::nullopt;
    return hits;
}

std::optional<Hits> parse_ddg_lite(std::string_view body)
{
    if (body.find("anomaly-modal") != std::string_view::npos || body.find("challenge-form") != std::string_view::npos)
        return std::nullopt;
    static const Regex link_re =
        Regex::must(R"re((?is)<a\b[^>]*rel="nofollow"[^>]*href="(https?://[^"]+)"[^>]*>(.*?)</a>)re");
    static const Regex snippet_re = Regex::must(R"re((?is)result-snippet[^>]*>(.*?)</td>)re");
    Hits hits;
    each_match(link_re, body, [&](const regex::RegexMatch& m) {
        std::string url(unicode_trim(m.group(1).value_or("")));
        if (url.find("duckduckgo.com") != std::string::npos)
            return;
        std::string title = clean_fragment(m.group(2).value_or(""));
        if (title.empty())
            return;
        hits.push_back(SearchResult{std::move(title), std::move(url), ""});
    });
    if (hits.empty())
        return std::nullopt;
    size_t next = 0;
    each_match(snippet_re, body, [&](const regex::RegexMatch& m) {
        if (next < hits.size())
            hits[next++].snippet = clean_fragment(m.group(1).value_or(""));
    });
    return hits;
}

}  // namespace pelunox::browser
