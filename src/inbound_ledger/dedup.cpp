#include "inbound_ledger/dedup.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "stores/files.hpp"
#include "stores/ids.hpp"

namespace pelunox::routing {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

bool digits(std::string_view text, size_t at, size_t n, int& out)
{
    if (at + n > text.size())
        return false;
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + n, out);
    return ec == std::errc() && end == text.data() + at + n;
}

}  // namespace

std::string dedup_key(std::string_view channel_id, std::string_view platform_msg_id)
{
    std::string key(channel_id);
    key += '\x1f';
    key += platform_msg_id;
    return key;
}

std::optional<Clock::time_point> parse_time(std::string_view t)
{
    int y, mo, d, h, mi, s;
    if (!digits(t, 0, 4, y) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, mo) || t[7] != '-' ||
        !digits(t, 8, 2, d) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(t, 11, 2, h) ||
        t[13] != ':' || !digits(t, 14, 2, mi) || t[16] != ':' || !digits(t, 17, 2, s))
        return std::nullopt;
    std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(mo), std::chrono::day(d)};
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60)
        return std::nullopt;
    size_t at = 19;
    std::chrono::nanoseconds fraction{0};
    if (at < t.size() && t[at] == '.') {
        size_t start = ++at;
        long long scale = 100'000'000, ns = 0;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
            ns += (t[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start)
            return std::nullopt;
        fraction = std::chrono::nanoseconds(ns);
    }
    std::chrono::minutes offset{0};
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
        ++at;
    } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
        int oh, om;
        if (!digits(t, at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' || !digits(t, at + 4, 2, om))
            return std::nullopt;
        offset = std::chrono::hours(oh) + std::chrono::minutes(om);
        if (t[at] == '-')
            offset = -offset;
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != t.size())
        return std::nullopt;
    auto tp = std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) +
              std::chrono::seconds(s) + fraction - offset;
    return std::chrono::time_point_cast<Clock::duration>(tp);
}

bool dedup_ok(const fs::path& data_dir, std::string_view channel_id, std::string_view platform_msg_id,
              Clock::time_point now)
{
    if (platform_msg_id.empty())
        return true;
    const fs::path path = data_dir / "data" / "dedup.json";
    // Each id with its time, and the stamp as read (written back unchanged).
    struct Seen {
        std::string key;
        Clock::time_point at;
        std::string stamp;
    };
    std::vector<Seen> seen;
    if (auto text = stores::read_text_file(path); text && *text) {
        // A plain tree (members in a sorted map): the file holds up to 2000
        // members and is read for every message; a key given twice can only
        // come from an outside edit and the last one may win.
        auto parsed = nlohmann::json::parse(**text, nullptr, false);
        if (parsed.is_object()) {
            const auto cutoff = now - kDedupWindow;
            for (const auto& [key, value] : parsed.items()) {
                if (!value.is_string())
                    continue;
                const auto& stamp = value.get_ref<const std::string&>();
                auto at = parse_time(stamp);
                if (at && *at > cutoff)
                    seen.push_back({key, *at, stamp});
            }
        }
    }
    const std::string key = dedup_key(channel_id, platform_msg_id);
    if (std::any_of(seen.begin(), seen.end(), [&](const Seen& e) { return e.key == key; }))
        return false;
    seen.push_back({key, now, stores::format_iso(now)});
    if (seen.size() > kDedupCap) {
        // Keep the newest; the one just added is never among those that go.
        std::stable_sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.at > b.at; });
        seen.resize(kDedupCap);
    }
    // Written member by member: the keys are known to be unique, and an
    // ordered tree would look each one up again.
    std::string out = "{";
    out.reserve(seen.size() * 64);
    for (size_t i = 0; i < seen.size(); ++i) {
        out += i ? ",\n  " : "\n  ";
        out += nlohmann::json(seen[i].key).dump();
        out += ": ";
        out += nlohmann::json(seen[i].stamp).dump();
    }
    out += seen.empty() ? "}" : "\n}";
    // A failed write loses only the memory of this id.
    (void)stores::atomic_write_text(path, out);
    return true;
}

}  // namespace pelunox::routing
