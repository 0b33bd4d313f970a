#include "secretary/orders/brief.hpp"

#include <fstream>
#include <sstream>

#include "core/text/unicode.hpp"
#include "agents/standing_orders.hpp"
#include "secretary/orders/texts.hpp"
#include "stores/files.hpp"

namespace pelunox::secretary::orders {

namespace {

constexpr std::string_view kPlaceholder = "{boss_number}";

std::string_view boss_text(std::string_view number) { return unicode_blank(number) ? kBossNotSet : number; }

}  // namespace

std::string render_brief(std::string_view boss_number)
{
    std::string head(kBriefHead);
    const std::string_view boss = boss_text(boss_number);
    for (auto at = head.find(kPlaceholder); at != std::string::npos; at = head.find(kPlaceholder, at + boss.size()))
        head.replace(at, kPlaceholder.size(), boss);
    std::string out(unicode_trim_end(head));
    out += '\n';
    out += unicode_trim_end(agents::kRouterOrder);
    out += '\n';
    out += unicode_trim_end(kBriefOutbound);
    return out;
}

std::vector<std::string_view> lines_inclusive(std::string_view text)
{
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        const std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
        out.push_back(text.substr(0, len));
        text.remove_prefix(len);
    }
    return out;
}

void refresh_brief_boss_line(const std::filesystem::path& folder, std::string_view boss_number)
{
    const auto path = folder / "brief.md";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        return;
    const std::string old = buffer.str();

    std::string out;
    out.reserve(old.size() + 32);
    bool replaced = false;
    for (std::string_view line : lines_inclusive(old)) {
        if (!replaced && line.starts_with(kBossLinePrefix)) {
            out.append(kBossLinePrefix).append(boss_text(boss_number)).append(kBossLineSuffix).append("\n");
            replaced = true;
        } else {
            out.append(line);
        }
    }
    if (replaced)
        (void)stores::atomic_write_text(path, out);
}

}  // namespace pelunox::secretary::orders
