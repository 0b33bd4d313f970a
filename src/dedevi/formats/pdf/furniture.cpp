#include "dedevi/formats/pdf/layout.hpp"
#include "dedevi/formats/pdf/layout_parts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <optional>

namespace pelunox::dedevi::pdf {

namespace {

// The lines at a page's edges, where running headers and footers sit: the
// two at its top and the two at its bottom, each pair outermost first.
struct Edges {
    size_t top[2] = {SIZE_MAX, SIZE_MAX};
    size_t bottom[2] = {SIZE_MAX, SIZE_MAX};
};

Edges edges_of(const PageLines& page)
{
    Edges edges;
    for (size_t i = 0; i < page.lines.size(); ++i) {
        const Line& line = page.lines[i];
        auto above = [&](size_t k) { return k == SIZE_MAX || line.top < page.lines[k].top; };
        auto below = [&](size_t k) { return k == SIZE_MAX || line.bottom > page.lines[k].bottom; };
        if (above(edges.top[0])) {
            edges.top[1] = edges.top[0];
            edges.top[0] = i;
        } else if (above(edges.top[1])) {
            edges.top[1] = i;
        }
        if (below(edges.bottom[0])) {
            edges.bottom[1] = edges.bottom[0];
            edges.bottom[0] = i;
        } else if (below(edges.bottom[1])) {
            edges.bottom[1] = i;
        }
    }
    return edges;
}

// A line as running headers and footers repeat it: its text and the
// height it sits at, in points, with every number alike (page numbers
// change) unless it starts like a footnote at a page's bottom, a number
// and then words, whose text is kept as it is (at the top, such a line is
// a header naming a numbered chapter). Long lines are never running ones.
struct RunningKey {
    uint64_t hash = 0;  // of its text and height
    long height = 0;
};

std::optional<RunningKey> running_key(const Line& line, bool at_top)
{
    constexpr size_t kLongest = 200;
    if (line.text.size() > kLongest)
        return std::nullopt;
    std::string key = line.text;
    const bool like_note =
        !at_top && !key.empty() && key[0] >= '0' && key[0] <= '9' &&
        std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned>((c | 0x20) - 'a') < 26u; });
    // A number of any length is one '#': page 9 and page 10 alike, in
    // ASCII, Arabic-Indic or Persian digits.
    if (!like_note) {
        std::string masked;
        masked.reserve(key.size());
        for (size_t i = 0; i < key.size(); ++i) {
            const auto c = static_cast<unsigned char>(key[i]);
            const auto next = i + 1 < key.size() ? static_cast<unsigned char>(key[i + 1]) : 0;
            const bool wide =
                (c == 0xD9 && next >= 0xA0 && next <= 0xA9) || (c == 0xDB && next >= 0xB0 && next <= 0xB9);
            if (!wide && !(c >= '0' && c <= '9')) {
                masked.push_back(key[i]);
                continue;
            }
            i += wide ? 1 : 0;
            if (masked.empty() || masked.back() != '#')
                masked.push_back('#');
        }
        key = std::move(masked);
    }
    const long height = std::lround(std::clamp(line.top, -1e9, 1e9));
    key += '@';
    key += std::to_string(height);
    return RunningKey{word_hash(key), height};
}

// A short line at a page's edge that starts or ends with the page's
// number: the number, told apart from the page's place in the document
// (a header on page 47 of a book that counts from its fourth says 44), and
// the edge. Such lines run over the pages whatever their other words say:
// a reference manual heads each page with its number and the entry it
// holds ("46 attr", "47 attr", "48 autoload").
// The keys of a numbered line: `edge` tells it by its edge and its
// number's distance from the page's place, `any` by the distance alone.
struct NumberedKeys {
    std::vector<uint64_t> edge, any;
    bool alone = false;  // the line is a number alone, told by `any` only
};

NumberedKeys numbered_key(const Line& line, bool at_top, size_t page)
{
    // Bytes: a chapter's name in a header ("Chapter 7: System and foreign
    // language interfaces"), or half as many letters of Persian.
    constexpr size_t kMostWords = 96;
    constexpr size_t kMostDigits = 5;
    const std::string_view text = line.text;
    // In ASCII, Persian or Arabic-Indic digits.
    auto number = [](std::string_view token) -> std::optional<long> {
        long n = 0;
        size_t digits = 0;
        for (size_t i = 0; i < token.size(); ++i, ++digits) {
            const auto c = static_cast<unsigned char>(token[i]);
            const auto next = i + 1 < token.size() ? static_cast<unsigned char>(token[i + 1]) : 0;
            if (c >= '0' && c <= '9') {
                n = n * 10 + (c - '0');
            } else if (c == 0xDB && next >= 0xB0 && next <= 0xB9) {
                n = n * 10 + (next - 0xB0);
                ++i;
            } else if (c == 0xD9 && next >= 0xA0 && next <= 0xA9) {
                n = n * 10 + (next - 0xA0);
                ++i;
            } else {
                return std::nullopt;
            }
        }
        if (digits == 0 || digits > kMostDigits)
            return std::nullopt;
        return n;
    };
    const size_t first_end = text.find(' ');
    const size_t last_start = text.rfind(' ');
    // A number alone: a page's number at the foot of a chapter's first
    // page, or in the head of a right-hand page whose section mark is
    // empty. It goes by the page's place only, at either edge: the other
    // pages carry the same number at the other edge, beside their header's
    // words ("2 CHAPTER 1. INSTRUMENTS" over "3" alone).
    // In a head, the number alone is the one its other lines carry beside
    // their words, set apart from them on this page ("2" beside "第一章
    // 快速入门" over "4 第一章 快速入门" and "1.1 安装 PYTHON 3"): it counts
    // with them.
    if (first_end == std::string_view::npos) {
        const std::optional<long> alone = number(text);
        if (!alone)
            return {};
        const std::string offset = std::to_string(*alone - static_cast<long>(page));
        NumberedKeys keys{{}, {word_hash("n" + offset)}, true};
        if (at_top)
            keys.edge.push_back(word_hash("t" + offset));
        return keys;
    }
    std::optional<long> n = number(text.substr(0, first_end));
    std::optional<long> second;
    if (n && first_end < last_start) {
        // A header that reads right to left with its chapter's number
        // beside the page's ("۳ ۲۵ سبک ..."): either may be the page's.
        const size_t second_end = text.find(' ', first_end + 1);
        second = number(text.substr(first_end + 1, second_end - first_end - 1));
    }
    // A head that starts with its chapter's number ends with the page's
    // ("4 特殊なインストール 29"): at the top, either may be the page's.
    std::optional<long> last;
    if (!n || text.size() - first_end - 1 > kMostWords)
        n = last_start <= kMostWords ? number(text.substr(last_start + 1)) : std::nullopt;
    else if (at_top && last_start > first_end && last_start <= kMostWords)
        last = number(text.substr(last_start + 1));
    // Books put the number first on left-hand pages and last on right-hand
    // ones: where it stands is not part of the key, nor the height, which
    // a taller letter in the header's text moves a little.
    NumberedKeys keys;
    for (const std::optional<long>& number : {n, second, last})
        if (number) {
            const std::string offset = std::to_string(*number - static_cast<long>(page));
            keys.edge.push_back(word_hash((at_top ? "t" : "b") + offset));
            keys.any.push_back(word_hash("n" + offset));
        }
    return keys;
}

// Pages of fewer lines have no body for a header or footer to stand apart from.
constexpr size_t kRunningPageLines = 4;

// Pages a numbered edge line stands on, at least, to be a running one.
constexpr uint32_t kNumberedPages = 3;

}  // namespace

void KeptPages::count_edges(const PageLines& page)
{
    if (!page.has_text)
        return;
    ++text_pages_;
    if (page.lines.size() < kRunningPageLines)
        return;
    const Edges edges = edges_of(page);
    std::vector<uint64_t> seen;  // a key counts once a page
    const std::pair<size_t, bool> lines[] = {
        {edges.top[0], true}, {edges.top[1], true}, {edges.bottom[0], false}, {edges.bottom[1], false}};
    for (const auto& [k, at_top] : lines) {
        if (k == SIZE_MAX)
            continue;
        auto key = running_key(page.lines[k], at_top);
        if (!key || std::find(seen.begin(), seen.end(), key->hash) != seen.end())
            continue;
        const NumberedKeys numbered = numbered_key(page.lines[k], at_top, pages_.size());
        for (const auto* keys : {&numbered.edge, &numbered.any})
            for (const uint64_t key : *keys)
                if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
                    ++numbered_lines_[key];
                    seen.push_back(key);
                }
        EdgeLine& line = edge_lines_[key->hash];
        line.height = key->height;
        // text_pages_ counts this page already: the page before is text_pages_ - 1.
        if (line.pages > 0 && line.last_page + 1 == text_pages_)
            line.in_a_row = true;
        ++line.pages;
        line.last_page = text_pages_;
        seen.push_back(key->hash);
    }
}

void KeptPages::drop_running(PageLines& page, size_t index)
{
    // A height where lines repeated over pages in a row stand on half of
    // the pages is where the running lines go, whose text may change from
    // chapter to chapter: the lines repeated there so are running ones. A
    // line that comes back now and then at a page's top (a heading, a
    // table's row, made the same way each time) is no running one.
    if (!running_heights_counted_) {
        for (const auto& [key, line] : edge_lines_)
            if (line.in_a_row)
                running_heights_[line.height] += line.pages;
        running_heights_counted_ = true;
    }
    // A line set clearly larger than the body text is a heading: a
    // chapter's title at the top of the pages it starts stays.
    const long body = body_size(*this);
    auto running = [&](size_t k, bool at_top, bool numbered_only, bool second) {
        if (k == SIZE_MAX)
            return false;
        // A line that carries the page's number where such lines stand on
        // half of the pages is a running one, also when it is set a little
        // larger than the body text; a chapter's title that starts its
        // page, set much larger, stays even where its number is the page's.
        // Under a header, a line set larger is the heading of a numbered
        // section that starts the page ("1 Instruments" under "1").
        const double size = double(half_points(double(float(page.lines[k].size))));
        const NumberedKeys numbered = numbered_key(page.lines[k], at_top, index);
        if (size < (second ? 1.2 : 1.5) * double(body))
            for (const uint64_t key : numbered.alone ? numbered.any : numbered.edge) {
                const auto found = numbered_lines_.find(key);
                if (found != numbered_lines_.end() && found->second >= kNumberedPages &&
                    found->second * 2 >= text_pages_)
                    return true;
            }
        if (numbered_only || size >= 1.2 * double(body))
            return false;
        const auto key = running_key(page.lines[k], at_top);
        if (!key)
            return false;
        const auto found = edge_lines_.find(key->hash);
        if (found == edge_lines_.end() || found->second.pages < 2)
            return false;
        if (found->second.pages * 2 >= text_pages_)
            return true;
        if (!found->second.in_a_row)
            return false;
        const auto height = running_heights_.find(key->height);
        return height != running_heights_.end() && height->second * 2 >= text_pages_;
    };
    // A page of a few lines (the blank page left before a chapter, that
    // holds its header alone) has no body to tell its lines from, but a
    // line carrying the page's number as half of the pages' edges do is a
    // header there too.
    const bool few = page.lines.size() < kRunningPageLines;
    const Edges edges = edges_of(page);
    std::vector<size_t> dropped;
    // A short line the edge of other pages holds at the same height, not
    // set as a heading: the words a head sets apart from the page's number
    // (a chapter's label and title on the left-hand pages, "4" over
    // "第1章 はじめの一歩"), which are on too few pages to go by themselves.
    // Such words stand within a line of the number.
    constexpr size_t kLongestLabel = 96;
    auto repeated = [&](size_t k, size_t number, bool at_top) {
        if (k == SIZE_MAX || number == SIZE_MAX || page.lines[k].text.size() > kLongestLabel ||
            double(half_points(double(float(page.lines[k].size)))) >= 1.2 * double(body))
            return false;
        const Line& label = page.lines[k];
        const Line& beside = page.lines[number];
        const double reach = std::max({label.bottom - label.top, beside.bottom - beside.top, 1.0});
        if (std::abs(label.top - beside.top) > reach)
            return false;
        // At the top, words level with the page's number set apart are
        // its head, also on the one page a chapter's head stands on.
        if (at_top && numbered_key(beside, at_top, index).alone)
            return true;
        const auto key = running_key(page.lines[k], at_top);
        if (!key)
            return false;
        const auto found = edge_lines_.find(key->hash);
        return found != edge_lines_.end() && found->second.pages >= 2;
    };
    // The second line from an edge only goes with the first, and the two
    // go together where one is the page's number and the other repeats.
    for (const size_t* side : {edges.top, edges.bottom}) {
        const bool at_top = side == edges.top;
        if (running(side[0], at_top, few, false)) {
            dropped.push_back(side[0]);
            if (running(side[1], at_top, few, true) ||
                (running(side[0], at_top, true, false) && repeated(side[1], side[0], at_top)))
                dropped.push_back(side[1]);
        } else if (repeated(side[0], side[1], at_top) && running(side[1], at_top, true, true)) {
            dropped.push_back(side[0]);
            dropped.push_back(side[1]);
        }
    }
    if (dropped.empty())
        return;
    std::sort(dropped.begin(), dropped.end());
    dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
    // Running lines stand beside a page's body: a page whose every line
    // would go is all body (a figure's labels, drawn alike on two pages),
    // unless it is one of a few lines, a header left alone on its page.
    if (!few && dropped.size() == page.lines.size())
        return;
    for (auto k = dropped.rbegin(); k != dropped.rend(); ++k)
        page.lines.erase(page.lines.begin() + static_cast<std::ptrdiff_t>(*k));
    // The ruled tables' lines move up by the lines taken out before them;
    // one a running line was taken out of is read from its lines instead.
    std::erase_if(page.ruled, [&](RuledTable& table) {
        size_t before = 0;
        for (size_t k : dropped) {
            if (k >= table.first && k < table.first + table.count)
                return true;
            before += k < table.first ? 1 : 0;
        }
        table.first -= before;
        return false;
    });
}

}  // namespace pelunox::dedevi::pdf
