#include "stores/ids.hpp"

#include <cstdint>
#include <ctime>

#include <fmt/format.h>

#include "core/random.hpp"
#include "core/text/hex.hpp"

namespace pelunox::stores {

std::string new_id() { return hex_lower(random_bytes(6)); }

std::string format_iso(std::chrono::system_clock::time_point t)
{
    using namespace std::chrono;
    auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    int64_t secs = ns_total / 1'000'000'000;
    int64_t frac = ns_total % 1'000'000'000;
    if (frac < 0) {
        frac += 1'000'000'000;
        secs -= 1;
    }
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (frac != 0) {
        if (frac % 1'000'000 == 0)
            out += fmt::format(".{:03}", frac / 1'000'000);
        else if (frac % 1'000 == 0)
            out += fmt::format(".{:06}", frac / 1'000);
        else
            out += fmt::format(".{:09}", frac);
    }
    out += "+00:00";
    return out;
}

std::string now_iso() { return format_iso(std::chrono::system_clock::now()); }

bool is_safe_id(std::string_view id)
{
    if (id.empty() || id.size() > 128 || id.front() == '.')
        return false;
    if (id.find("..") != std::string_view::npos)
        return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace pelunox::stores
