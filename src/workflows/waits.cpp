/*
 * Paused runs live as one JSON file each, named by run id, and the functions here write, list,
 * match and remove them. A listing goes straight to the folder, so the files are the shared state;
 * ProbeCache and the pattern cache only save repeated parsing and compiling, each under its own
 * mutex. An inbound message is tested on the cached match fields first, and a record that passes
 * is then read whole. For deadlines, parse_secs turns a setting into seconds,
 * deadline_iso_from_now turns those into the stored text, and is_expired later reads that text
 * back as an instant.
 */
#include "workflows/waits.hpp"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/text/ascii.hpp"
#include "core/text/timestamp.hpp"
#include "core/text/unicode.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"
#include "workflows/file_names.hpp"

namespace pelunox::workflows::waits {

using models::WaitingRecord;

namespace {

constexpr std::int64_t kLastSecondOf9999 = 253402300799;  // 9999-12-31T23:59:59Z

// Turns a duration into whole seconds, at least 1, dropping the fraction: 1.9 gives 1, and so do
// 0, -5 and NaN. NaN is tested first because it compares false with everything.
std::uint64_t wt_saturate(double f)
{
    if (std::isnan(f))
        return 1;
    f = std::max(f, 1.0);
    // The bound is 2^64, the first double too large for the result type; casting it or more would
    // be undefined behaviour.
    if (f >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(f);
}

// Reads the text as a number only if all of it is one, so "2d" gives nothing and parse_secs goes
// on to split off the unit.
std::optional<double> wt_read_float(std::string_view s)
{
    // from_chars takes no leading plus, so one is dropped here. A second sign keeps the plus in
    // place, and "+-5" is then refused.
    if (s.starts_with('+') && s.size() > 1 && s[1] != '-' && s[1] != '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (end != s.data() + s.size())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow saturates like the number it stands for; underflow is 0.
        bool tiny = s.find_first_of("eE") != std::string_view::npos && s.find("e-") != std::string_view::npos;
        return tiny ? 0.0 : (s.starts_with('-') ? -HUGE_VAL : HUGE_VAL);
    }
    if (ec != std::errc())
        return std::nullopt;
    return v;
}

// The valid records of the folder, sorted by deadline text (stable, in
// listing order for equal deadlines).
std::vector<WaitingRecord> wt_read_records(const fs::path& root)
{
    std::vector<WaitingRecord> out;
    std::error_code ec;
    // With the error_code forms a missing folder gives an empty list instead of an exception, and
    // an error midway ends the loop with the records read so far.
    for (fs::directory_iterator it(waiting_dir(root), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".json")
            continue;
        auto text = read_file_quietly(it->path());
        if (!text)
            continue;
        if (auto rec = WaitingRecord::parse(*text))
            out.push_back(std::move(*rec));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const WaitingRecord& a, const WaitingRecord& b) { return a.deadline_iso < b.deadline_iso; });
    return out;
}

}  // namespace

std::shared_ptr<const re2::RE2> compiled_pattern(const std::string& pattern)
{
    // Compiled patterns depend on nothing but their text: shared by the process.
    static std::mutex mu;
    // Holds shared pointers, so a caller still matching with a pattern keeps it alive when the
    // cache is cleared.
    static std::map<std::string, std::shared_ptr<const re2::RE2>> cache;
    // Held through the compile as well, so two threads asking for the same new pattern compile it
    // once.
    std::lock_guard lock(mu);
    if (auto it = cache.find(pattern); it != cache.end())
        return it->second;
    if (cache.size() >= 1024)
        cache.clear();
    re2::RE2::Options opts;
    opts.set_log_errors(false);
    // A pattern that does not compile is cached like the others, so it is not tried again for each
    // message.
    auto re = std::make_shared<const re2::RE2>(pattern, opts);
    cache.emplace(pattern, re);
    return re;
}

fs::path waiting_dir(const fs::path& root) { return root / "runs" / ".waiting"; }

std::optional<WaitingRecord> ProbeCache::probe(const fs::path& path)
{
    struct stat st {};
    // The stamp is taken before the file is read. If a save replaces the file in between, the new
    // content is kept under the old stamp, and the next call sees a different stamp and reads
    // again; the other order could keep old content under a new stamp.
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    const Stamp stamp{std::uint64_t(st.st_ino), std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                      std::int64_t(st.st_size)};
    {
        // The lock covers only the lookup and is released before the file is read, so a slow read
        // does not hold up other threads. Two threads may then parse the same file, and the later
        // one's entry stays.
        std::lock_guard lock(mutex_);
        if (auto hit = entries_.find(path.string()); hit != entries_.end() && hit->second.stamp == stamp)
            return hit->second.probe;
    }
    std::optional<WaitingRecord> probe;
    if (auto text = read_file_quietly(path))
        if (auto rec = WaitingRecord::parse(*text)) {
            // Only the match fields are moved over, which keeps entries small. Callers that need
            // the run id or the workflow must get them elsewhere.
            probe.emplace();
            probe->wait_kind = std::move(rec->wait_kind);
            probe->channel = std::move(rec->channel);
            probe->peer = std::move(rec->peer);
            probe->pattern = std::move(rec->pattern);
            probe->deadline_iso = std::move(rec->deadline_iso);
        }
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxFiles)
        entries_.clear();
    // A file that does not parse is stored too, with an empty probe, so it is not parsed again
    // until its stamp changes.
    entries_.insert_or_assign(path.string(), Entry{stamp, probe});
    return probe;
}

Result<fs::path> path_for(const fs::path& root, std::string_view run_id)
{
    TRY(require_single_name("run id", run_id));
    return waiting_dir(root) / (std::string(run_id) + ".json");
}

Result<void> save(const fs::path& root, const WaitingRecord& record)
{
    // The run id is checked before the folder is created, so a refused id leaves nothing on disk.
    fs::path path = TRY(path_for(root, record.run_id));
    if (auto made = stores::create_private_dir(waiting_dir(root)); !made)
        return fail(fmt::format("cannot create waiting dir: {}", made.error().to_string()));
    return stores::atomic_write_text(path, to_pretty_json(record.to_json()));
}

// A bad run id, a missing file and an invalid record all give nothing; the caller cannot tell them
// apart.
std::optional<WaitingRecord> load(const fs::path& root, std::string_view run_id)
{
    auto path = path_for(root, run_id);
    if (!path)
        return std::nullopt;
    auto text = read_file_quietly(*path);
    if (!text)
        return std::nullopt;
    auto rec = WaitingRecord::parse(*text);
    return rec ? std::optional<WaitingRecord>(std::move(*rec)) : std::nullopt;
}

std::vector<WaitingRecord> list(const fs::path& root) { return wt_read_records(root); }

std::vector<WaitingRecord> list_probes(const fs::path& root, ProbeCache& probes)
{
    std::vector<WaitingRecord> out;
    std::error_code ec;
    for (fs::directory_iterator it(waiting_dir(root), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".json")
            continue;
        if (auto probe = probes.probe(it->path())) {
            // Probes carry no run id, so it comes from the file name that path_for built:
            // "r1.json" gives "r1". The probe is the caller's own copy, so filling it and moving
            // it out leave the cache as it was.
            probe->run_id = it->path().stem().string();
            out.push_back(std::move(*probe));
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const WaitingRecord& a, const WaitingRecord& b) { return a.deadline_iso < b.deadline_iso; });
    return out;
}

// Does nothing for a bad run id or a file already gone, and reports no failure.
void remove(const fs::path& root, std::string_view run_id)
{
    auto path = path_for(root, run_id);
    if (!path)
        return;
    std::error_code ec;
    fs::remove(*path, ec);
}

std::vector<std::string> clear_for_workflow(const fs::path& root, std::string_view workspace,
                                            std::string_view workflow_id)
{
    std::vector<std::string> removed;
    // Uses the full list because probes lack the workspace and workflow id. The list is complete
    // before the first removal, so deleting files does not disturb a directory walk.
    for (const auto& rec : list(root))
        if (rec.workspace == workspace && rec.workflow.id == workflow_id) {
            remove(root, rec.run_id);
            removed.push_back(rec.run_id);
        }
    return removed;
}

std::vector<WaitingRecord> find_matches(const fs::path& root, ProbeCache& probes, std::string_view channel,
                                        std::string_view peer, std::string_view alt_peer, std::string_view text,
                                        Clock::time_point now, std::span<const std::string> parts)
{
    std::vector<WaitingRecord> out;
    std::error_code ec;
    for (fs::directory_iterator it(waiting_dir(root), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".json")
            continue;
        // The cheap tests run on the probe, so records that are expired or not answered cost no
        // parsing while their files are unchanged.
        auto probe = probes.probe(it->path());
        if (!probe || is_expired(probe->deadline_iso, now) ||
            !matches_message_full(*probe, channel, peer, alt_peer, text, parts))
            continue;
        // Only records that answer are read whole.
        auto file = read_file_quietly(it->path());
        // The file may have been removed since it was probed, for instance by another thread; such
        // a record is left out.
        if (!file)
            continue;
        if (auto rec = WaitingRecord::parse(*file))
            out.push_back(std::move(*rec));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const WaitingRecord& a, const WaitingRecord& b) { return a.deadline_iso < b.deadline_iso; });
    return out;
}

// Tests kind, channel, peer and pattern in turn, cheapest first. An empty channel or peer in the
// record accepts any value. Expiry is not looked at here; find_matches does that.
bool matches_message_full(const WaitingRecord& record, std::string_view channel, std::string_view peer,
                          std::string_view alt_peer, std::string_view text, std::span<const std::string> parts)
{
    if (record.wait_kind != "wait.reply")
        return false;
    // A record for "chat" accepts "chat" and "chat/7", since the part before the slash is compared
    // too. A record for "chat/7" does not accept plain "chat".
    if (!record.channel.empty() && channel != record.channel && channel.substr(0, channel.find('/')) != record.channel)
        return false;
    // The record's peer is known to be non-empty here, so the empty alt_peer that matches_message
    // passes cannot match by accident.
    if (!record.peer.empty() && record.peer != peer && record.peer != alt_peer)
        return false;
    if (unicode_blank(record.pattern))
        return true;
    auto re = compiled_pattern(record.pattern);
    if (!re->ok())
        return false;
    // PartialMatch finds the pattern anywhere in the text; a pattern that must cover the whole
    // message needs its own anchors.
    auto found = [&](std::string_view t) { return re2::RE2::PartialMatch(re2::StringPiece(t.data(), t.size()), *re); };
    return found(text) || std::any_of(parts.begin(), parts.end(), [&](const std::string& t) { return found(t); });
}

bool matches_message(const WaitingRecord& record, std::string_view channel, std::string_view peer,
                     std::string_view text)
{
    return matches_message_full(record, channel, peer, "", text);
}

std::optional<double> parse_rfc3339_seconds(std::string_view t)
{
    auto read = timestamp::parse_rfc3339(t);
    if (!read)
        return std::nullopt;
    // A double near today's epoch seconds still resolves well under a microsecond, which is fine
    // enough for comparing deadlines.
    return static_cast<double>(read->seconds) + read->nanos / 1e9;
}

// Compares instants, not text, so an offset counts: 00:30+01:00 is due at 23:30 UTC the day
// before.
bool is_expired(std::string_view deadline_iso, Clock::time_point now)
{
    auto deadline = parse_rfc3339_seconds(deadline_iso);
    if (!deadline)
        return false;
    double now_s = std::chrono::duration<double>(now.time_since_epoch()).count();
    return now_s >= *deadline;
}

// Accepts a JSON number or a text with an optional unit, and gives at least 1 for any number.
// Other JSON types and blank text give the default as it stands.
std::uint64_t parse_secs(const Json& value, std::uint64_t default_secs)
{
    // Tested ahead of the signed branch, so values above the signed 64-bit range keep their size.
    if (value.is_number_unsigned())
        return std::max<std::uint64_t>(value.get<std::uint64_t>(), 1);
    if (value.is_number_integer())
        return value.get<std::int64_t>() >= 1 ? static_cast<std::uint64_t>(value.get<std::int64_t>()) : 1;
    if (value.is_number_float())
        return wt_saturate(value.get<double>());
    if (!value.is_string())
        return default_secs;
    std::string text = ascii_lower(unicode_trim(value.get_ref<const std::string&>()));
    if (text.empty())
        return default_secs;
    if (auto f = wt_read_float(text))
        return wt_saturate(*f);
    // Splits number from unit: "1.5h" gives "1.5" and "h", so 1.5 * 3600 = 5400. Plain numbers,
    // "1e3" among them, were already handled above.
    size_t run = text.find_first_not_of("0123456789.");
    std::string_view digits = std::string_view(text).substr(0, run);
    double number = wt_read_float(digits).value_or(static_cast<double>(default_secs));
    std::string_view unit =
        run == std::string::npos ? std::string_view() : unicode_trim(std::string_view(text).substr(run));
    // Days, hours and weeks go by first letter, but minutes need "m" alone or a word starting with
    // "min", so "5mo" is not taken for minutes. Anything else, "s" included, counts as seconds.
    double scale = 1;
    if (unit.starts_with('d'))
        scale = 86400;
    else if (unit.starts_with('h'))
        scale = 3600;
    else if (unit.starts_with('w'))
        scale = 604800;
    else if (unit == "m" || (unit.size() >= 3 && unit.starts_with("min")))
        scale = 60;
    return wt_saturate(number * scale);
}

std::string deadline_iso_from_now(std::uint64_t secs, Clock::time_point now)
{
    auto now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // system_clock counts nanoseconds, which reach only to the year 2262.
    constexpr std::int64_t kClockLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
    // Compares against the room left instead of adding first, so a huge `secs` cannot overflow.
    // The second taken off the limit covers the fraction of `now` that now_s drops.
    if (secs < static_cast<std::uint64_t>(kClockLimit - now_s))
        return stores::format_iso(now + std::chrono::seconds(static_cast<std::int64_t>(secs)));
    // Past the clock's reach the sum is done in plain seconds. With now_s at 1,700,000,000, a
    // `secs` of 251,702,300,799 or more gives the last second of 9999.
    std::int64_t target = secs >= static_cast<std::uint64_t>(kLastSecondOf9999 - now_s)
                              ? kLastSecondOf9999
                              : now_s + static_cast<std::int64_t>(secs);
    return timestamp::format_rfc3339(timestamp::UtcStamp{target, 0}, timestamp::Fraction::none);
}

std::set<std::string> to_visited_set(const std::vector<std::string>& visited)
{
    return {visited.begin(), visited.end()};
}

}  // namespace pelunox::workflows::waits
