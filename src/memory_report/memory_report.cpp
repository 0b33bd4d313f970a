/*
 * Keeps a journal of memory changes as one JSON list, newest report first, and announces each
 * change on the event bus. record reads the whole list, puts the new report in front, trims the
 * end and writes it back under a process-wide lock, then emits the event. Reading is strict: one
 * bad field fails its item, its report and the whole list. load answers such a failure with an
 * empty list, while record sets the file aside and begins a new one.
 */
#include "memory_report/memory_report.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "events/bus.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"

namespace pelunox::memory_report {

namespace fs = std::filesystem;

namespace {

// Held by record from reading the journal to saving it. Without it two overlapping calls could
// start from the same list, and the later save would drop the other's report.
std::mutex g_journal_mu;

Json items_json(const std::vector<MemoryChangeItem>& items)
{
    Json out = Json::array();
    for (const auto& i : items)
        out.push_back(i.to_json());
    return out;
}

// A missing key counts as an empty list, but a key that is there with another type, null included,
// is an error.
Result<std::vector<MemoryChangeItem>> items_from(const Json& v, const char* key)
{
    std::vector<MemoryChangeItem> out;
    if (!v.contains(key))
        return out;
    const Json& list = v.at(key);
    if (!list.is_array())
        return fail(fmt::format("\"{}\" is not a list", key));
    for (const auto& item : list)
        out.push_back(TRY(MemoryChangeItem::from_json(item)));
    return out;
}

Result<uint64_t> count_from(const Json& v, const char* key)
{
    if (!v.contains(key))
        return uint64_t{0};
    const Json& n = v.at(key);
    // A non-negative integer may be held as signed or unsigned, so both are accepted. With 3 it
    // passes; -1 and 3.0 fail.
    if (!n.is_number_unsigned() && !(n.is_number_integer() && n.get<int64_t>() >= 0))
        return fail(fmt::format("\"{}\" is not a count", key));
    return n.get<uint64_t>();
}

// Unlike the lists and counts, a text has no default: a missing key is an error.
Result<std::string> text_from(const Json& v, const char* key)
{
    if (!v.contains(key) || !v.at(key).is_string())
        return fail(fmt::format("\"{}\" is missing or not a text", key));
    return v.at(key).get<std::string>();
}

Result<std::vector<MemoryChangeReport>> parse_reports(std::string_view text)
{
    Json doc = TRY(parse_json(text));
    if (!doc.is_array())
        return fail(std::string("the journal is not a list"));
    std::vector<MemoryChangeReport> out;
    for (const auto& r : doc)
        out.push_back(TRY(MemoryChangeReport::from_json(r)));
    return out;
}

}  // namespace

MemoryChangeItem MemoryChangeItem::of(std::string_view kind, std::string_view content)
{
    // Cut by characters, not bytes, so a multi-byte character is not split and the preview stays
    // short in the journal and the event.
    return {std::string(kind), utf8_first_chars(content, 120)};
}

Json MemoryChangeItem::to_json() const
{
    Json j = Json::object();
    j["kind"] = kind;
    j["preview"] = preview;
    return j;
}

Result<MemoryChangeItem> MemoryChangeItem::from_json(const Json& v)
{
    if (!v.is_object())
        return fail(std::string("an item is not an object"));
    auto kind = TRY(text_from(v, "kind"));
    auto preview = TRY(text_from(v, "preview"));
    return MemoryChangeItem{std::move(kind), std::move(preview)};
}

MemoryChangeReport MemoryChangeReport::make(std::string source, std::optional<std::string> session_id)
{
    MemoryChangeReport r;
    r.at = stores::now_iso();
    r.session_id = std::move(session_id);
    r.source = std::move(source);
    return r;
}

bool MemoryChangeReport::has_changes() const
{
    // Skipped items count too, so a run that only skipped memories is still journaled and
    // announced. summary looks at the same five figures and says "no changes" exactly when this is
    // false.
    return !added.empty() || !merged.empty() || !skipped.empty() || reinforced > 0 || pruned > 0;
}

std::string MemoryChangeReport::summary() const
{
    std::vector<std::string> parts;
    // Zero figures are left out: 2 added and 1 pruned give "2 new, 1 pruned".
    auto add = [&](uint64_t n, const char* word) {
        if (n > 0)
            parts.push_back(fmt::format("{} {}", n, word));
    };
    add(added.size(), "new");
    add(merged.size(), "merged");
    add(reinforced, "reinforced");
    add(skipped.size(), "skipped");
    add(pruned, "pruned");
    if (parts.empty())
        return "no changes";
    return fmt::format("{}", fmt::join(parts, ", "));
}

Json MemoryChangeReport::to_json() const
{
    Json j = Json::object();
    j["at"] = at;
    // Always written, as null when there is no session; from_json reads null and a missing key
    // alike.
    j["session_id"] = session_id ? Json(*session_id) : Json(nullptr);
    j["source"] = source;
    j["added"] = items_json(added);
    j["merged"] = items_json(merged);
    j["skipped"] = items_json(skipped);
    j["reinforced"] = reinforced;
    j["pruned"] = pruned;
    return j;
}

Result<MemoryChangeReport> MemoryChangeReport::from_json(const Json& v)
{
    if (!v.is_object())
        return fail(std::string("a report is not an object"));
    MemoryChangeReport r;
    r.at = TRY(text_from(v, "at"));
    r.source = TRY(text_from(v, "source"));
    if (v.contains("session_id") && !v.at("session_id").is_null()) {
        if (!v.at("session_id").is_string())
            return fail(std::string("\"session_id\" is not a text"));
        r.session_id = v.at("session_id").get<std::string>();
    }
    r.added = TRY(items_from(v, "added"));
    r.merged = TRY(items_from(v, "merged"));
    r.skipped = TRY(items_from(v, "skipped"));
    r.reinforced = TRY(count_from(v, "reinforced"));
    r.pruned = TRY(count_from(v, "pruned"));
    return r;
}

fs::path reports_path(const fs::path& data_dir)
{
    return data_dir / "ai" / "memory_reports.json";
}

std::vector<MemoryChangeReport> load(const fs::path& data_dir)
{
    auto text = stores::read_text_file(reports_path(data_dir));
    // The outer test is a failed read, the inner one a read that gave no text.
    if (!text || !*text)
        return {};
    auto reports = parse_reports(**text);
    // Only reads: a journal that does not parse is left in place here, and the next record deals
    // with it.
    return reports ? std::move(*reports) : std::vector<MemoryChangeReport>{};
}

void record(const fs::path& data_dir, events::EventBus& bus, const MemoryChangeReport& report)
{
    // Returns before the file is touched, so an empty report costs no write and sends no event.
    if (!report.has_changes())
        return;
    const fs::path path = reports_path(data_dir);
    {
        std::lock_guard lock(g_journal_mu);
        std::vector<MemoryChangeReport> reports;
        auto text = stores::read_text_file(path);
        if (!text) {
            // Set aside before the save below writes to the same path; the new list then starts
            // with this report alone.
            stores::set_aside_corrupt(path, text.error().to_string());
        } else if (*text) {
            auto parsed = parse_reports(**text);
            if (parsed)
                reports = std::move(*parsed);
            else
                stores::set_aside_corrupt(path, parsed.error().to_string());
        }
        // Inserted before the trim, so a full journal briefly holds one more than kMaxReports and
        // then loses its oldest report from the end.
        reports.insert(reports.begin(), report);
        if (reports.size() > kMaxReports)
            reports.resize(kMaxReports);
        Json list = Json::array();
        for (const auto& r : reports)
            list.push_back(r.to_json());
        (void)stores::save_json_file(path, list);
    }
    // Built and sent after the lock is released. The mutex is not recursive, so a listener that
    // called record from within the emit would otherwise lock it twice on one thread.
    Json payload = Json::object();
    payload["summary"] = report.summary();
    payload["report"] = report.to_json();
    events::emit_global(bus, "memory.changed", std::move(payload));
}

}  // namespace pelunox::memory_report
