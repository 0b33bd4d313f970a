#include "addonstore/matching.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "url/url.hpp"

namespace pelunox::addonstore {

namespace {

constexpr std::array<std::string_view, 14> kStopWords = {"www", "web", "app", "com", "org", "net", "dev",
                                                          "gov", "edu", "mail", "chat", "login", "mobile", "desktop"};

bool ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Pieces of the text between characters that are not ASCII letters or
// digits (every byte of a non-ASCII character separates).
std::vector<std::string_view> alnum_words(std::string_view text)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || !ascii_alnum(text[i])) {
            if (i > start)
                out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::vector<std::string_view> split_on(std::string_view text, char sep)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t at = text.find(sep, start);
        out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return out;
        start = at + 1;
    }
}

void offer(std::vector<std::string>& slugs, std::string_view word)
{
    word = unicode_trim(word);
    if (word.empty())
        return;
    std::string folded = ascii_lower(word);
    if (folded.size() < 3)
        return;
    if (std::find(kStopWords.begin(), kStopWords.end(), folded) != kStopWords.end())
        return;
    if (std::find(slugs.begin(), slugs.end(), folded) != slugs.end())
        return;
    slugs.push_back(std::move(folded));
}

// The host of the app's address ("https://a.b/x" or a bare "a.b/x").
std::string url_host(std::string_view address)
{
    auto u = url::parse_address(address);
    return u ? u->host : std::string();
}

std::int64_t saturating_round(double v)
{
    if (std::isnan(v))
        return 0;
    const double r = std::round(v);
    if (r >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

}  // namespace

std::vector<std::string> webapp_skill_slugs(std::string_view id, std::string_view title, std::string_view url)
{
    std::vector<std::string> slugs;
    for (auto w : alnum_words(id))
        offer(slugs, w);
    for (auto w : alnum_words(title))
        offer(slugs, w);
    const auto host = url_host(url);
    if (host.find('.') != std::string_view::npos)
        for (auto label : split_on(host, '.'))
            if (!label.empty())
                offer(slugs, label);
    if (slugs.size() > 6)
        slugs.resize(6);
    return slugs;
}

std::int64_t slug_match_score(std::string_view name, std::string_view description,
                              const std::vector<std::string>& slugs)
{
    const std::string n = ascii_lower(name);
    const std::string d = ascii_lower(description);
    const auto segments = split_on(n, '-');
    const auto words = alnum_words(d);
    std::int64_t score = 0;
    for (size_t i = 0; i < slugs.size(); ++i) {
        const std::int64_t w = 10 - static_cast<std::int64_t>(std::min<size_t>(i, 9));
        const auto& slug = slugs[i];
        if (n == "webapp-" + slug || n == slug)
            score += 1000 * w;
        else if (std::find(segments.begin(), segments.end(), slug) != segments.end())
            score += 100 * w;
        else if (n.find(slug) != std::string::npos)
            score += 40 * w;
        else if (std::find(words.begin(), words.end(), slug) != words.end())
            score += 5 * w;
    }
    return score;
}

std::int64_t webapp_match_score(const StoreSkillItem& item, const std::vector<std::string>& slugs)
{
    const auto s = slug_match_score(item.name, item.description, slugs);
    if (s <= 0)
        return s;
    const auto rating = saturating_round(item.rating.average * 10.0);
    const auto popularity = static_cast<std::int64_t>(std::min<std::uint64_t>(item.downloads, 10'000) / 100);
    return s + rating + popularity + (item.isOfficial ? 300 : 0);
}

std::optional<WebappSkillMatch> find_local_webapp_skill(const skills::SkillManager& catalogue, std::string_view id,
                                                        std::string_view title, std::string_view url)
{
    const auto slugs = webapp_skill_slugs(id, title, url);
    if (slugs.empty())
        return std::nullopt;
    std::optional<WebappSkillMatch> best;
    for (const auto& skill : catalogue.snapshot()) {
        const auto score = slug_match_score(skill.name, skill.description, slugs);
        if (score <= 0 || (best && score <= best->score))
            continue;
        best = WebappSkillMatch{skill.name, skill.description, skill.version, false, score};
    }
    return best;
}

}  // namespace pelunox::addonstore
