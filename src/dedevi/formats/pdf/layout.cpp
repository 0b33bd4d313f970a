#include "dedevi/formats/pdf/layout.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "dedevi/formats/pdf/tables.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::pdf {

namespace {

constexpr double kColumnGap = 2.0;  // word heights

// Sizes are compared in half points.
long half_points(double size) { return std::lround(size * 2); }

double word_size(const Word& w) { return w.font_size > 0 ? w.font_size : w.height; }

bool blank(std::string_view text)
{
    for (char c : text)
        if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'))
            return false;
    return true;
}

struct LineBuild {
    Line line;
    double right = 0;
    std::map<long, size_t> size_chars;  // half points -> characters
    bool space_pending = false;

    void add(const Word& w)
    {
        if (line.text.empty()) {
            line.pieces.push_back({{}, w.x, w.x});
            line.left = w.x;
            line.top = w.y;
            line.bottom = w.y + w.height;
        } else {
            const double gap = w.x - right;
            if (space_pending || gap > 0.15 * std::max(w.height, 1.0)) {
                line.text.push_back(' ');
                if (gap > kColumnGap * std::max(w.height, 1.0))
                    line.pieces.push_back({{}, w.x, w.x});
                else
                    line.pieces.back().text.push_back(' ');
            }
            line.left = std::min(line.left, w.x);
            line.top = std::min(line.top, w.y);
            line.bottom = std::max(line.bottom, w.y + w.height);
        }
        line.text += w.text;
        line.pieces.back().text += w.text;
        right = w.x + w.width;
        line.pieces.back().right = right;
        space_pending = w.space_after;
        size_chars[half_points(word_size(w))] += w.text.size();
    }

    Line finish()
    {
        size_t best = 0;
        for (const auto& [size, chars] : size_chars)
            if (chars >= best) {
                best = chars;
                line.size = double(size) / 2;
            }
        return std::move(line);
    }
};

// A paragraph, or a table when `table` holds the run of a page's lines.
struct Paragraph {
    std::string text;
    double size = 0;
    size_t lines = 0;
    const PageLines* page = nullptr;
    std::optional<TableRun> table;
};

}  // namespace

std::string_view classification_name(Classification classification)
{
    switch (classification) {
    case Classification::TextBased:
        return "TextBased";
    case Classification::Scanned:
        return "Scanned";
    case Classification::ImageBased:
        return "ImageBased";
    case Classification::Mixed:
        return "Mixed";
    }
    return "TextBased";
}

PageLines group_lines(const std::vector<Word>& words)
{
    PageLines page;
    LineBuild current;
    bool open = false;
    for (const Word& w : words) {
        if (blank(w.text))
            continue;
        page.has_text = true;
        if (open) {
            const Line& l = current.line;
            const double center = w.y + w.height / 2;
            const double line_center = (l.top + l.bottom) / 2;
            const double reach = std::max(w.height, l.bottom - l.top) / 2;
            const bool same_height = std::fabs(center - line_center) <= reach;
            const bool onward = w.x >= current.right - std::max(1.0, 0.5 * w.height);
            if (!same_height || !onward) {
                page.lines.push_back(current.finish());
                current = LineBuild{};
                open = false;
            }
        }
        current.add(w);
        open = true;
    }
    if (open)
        page.lines.push_back(current.finish());
    return page;
}

Expected<std::vector<Block>> lay_out(const std::vector<PageLines>& pages)
{
    // Paragraphs first, page by page. Lines of one paragraph sit at the
    // page's usual line gap; a paragraph break adds a quarter line or more.
    std::vector<Paragraph> paragraphs;
    for (const auto& page : pages) {
        auto gap_between = [](const Line& a, const Line& b) { return b.top - a.bottom; };
        auto height_of = [](const Line& a) { return std::max(a.bottom - a.top, 1.0); };
        auto candidate = [&](const Line& a, const Line& b) {
            const double gap = gap_between(a, b);
            return half_points(a.size) == half_points(b.size) && gap >= -0.5 * height_of(a) && gap <= 0.8 * height_of(a);
        };
        std::map<long, size_t> gaps;  // half points -> times
        for (size_t i = 1; i < page.lines.size(); ++i)
            if (candidate(page.lines[i - 1], page.lines[i]))
                ++gaps[half_points(gap_between(page.lines[i - 1], page.lines[i]))];
        double usual = 0;
        size_t seen = 0;
        for (const auto& [gap, times] : gaps)
            if (times > seen) {
                seen = times;
                usual = std::max(0.0, double(gap) / 2);
            }
        const std::vector<TableRun> tables = find_tables(page.lines);
        auto next_table = tables.begin();
        const Line* previous = nullptr;
        for (size_t i = 0; i < page.lines.size(); ++i) {
            const Line& line = page.lines[i];
            if (next_table != tables.end() && next_table->first == i) {
                std::string text;
                for (size_t k = i; k < i + next_table->count; ++k)
                    text += page.lines[k].text;
                paragraphs.push_back({std::move(text), line.size, next_table->count, &page, *next_table});
                i += next_table->count - 1;
                ++next_table;
                previous = nullptr;
                continue;
            }
            const bool joins = previous && !paragraphs.empty() && candidate(*previous, line) &&
                               gap_between(*previous, line) <= usual + 0.25 * height_of(*previous);
            if (joins) {
                Paragraph& p = paragraphs.back();
                p.text.push_back(' ');
                p.text += line.text;
                ++p.lines;
            } else {
                paragraphs.push_back({line.text, line.size, 1, &page, std::nullopt});
            }
            previous = &line;
        }
    }

    // The body size is the size of most characters; clearly larger short
    // paragraphs are headings, one level per size from the largest.
    std::map<long, size_t> chars_by_size;
    for (const auto& p : paragraphs)
        chars_by_size[half_points(p.size)] += p.text.size();
    long body = 0;
    size_t most = 0;
    for (const auto& [size, chars] : chars_by_size)
        if (chars > most) {
            most = chars;
            body = size;
        }
    auto is_heading = [&](const Paragraph& p) {
        return !p.table && double(half_points(p.size)) >= double(body) * 1.2 && p.lines <= 3 && p.text.size() <= 200;
    };
    std::vector<long> heading_sizes;
    for (const auto& p : paragraphs)
        if (is_heading(p))
            heading_sizes.push_back(half_points(p.size));
    std::sort(heading_sizes.begin(), heading_sizes.end(), std::greater<>());
    heading_sizes.erase(std::unique(heading_sizes.begin(), heading_sizes.end()), heading_sizes.end());

    std::vector<Block> blocks;
    for (auto& p : paragraphs) {
        if (p.table) {
            blocks.push_back(Block{TRY(table_of(p.page->lines, *p.table))});
            continue;
        }
        std::string text = text::collapse_ws(text::clean_text(p.text));
        if (is_heading(p)) {
            const auto rank = std::find(heading_sizes.begin(), heading_sizes.end(), half_points(p.size)) -
                              heading_sizes.begin();
            const auto level = static_cast<uint8_t>(std::min<long>(rank + 1, 6));
            blocks.push_back(Block{Block::Heading{level, {Inline::plain(std::move(text))}, std::nullopt}});
        } else {
            blocks.push_back(Block{Block::Paragraph{{Inline::plain(std::move(text))}}});
        }
    }
    return blocks;
}

void EncodingCount::add(std::string_view text)
{
    for (char32_t c : text::to_u32(text)) {
        if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0xA0)
            continue;
        ++characters;
        if (c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000)
            ++suspicious;
    }
}

bool EncodingCount::broken() const { return suspicious >= 3 && suspicious * 20 >= characters; }

Classification classify(size_t pages, size_t pages_with_text)
{
    if (pages_with_text == 0)
        return Classification::Scanned;
    if (pages_with_text < pages)
        return Classification::Mixed;
    return Classification::TextBased;
}

}  // namespace pelunox::dedevi::pdf
