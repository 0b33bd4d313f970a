#include "groups/office/today.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "groups/group_id.hpp"
#include "groups/group_store.hpp"
#include "groups/office/board_files.hpp"
#include "groups/office/digest.hpp"
#include "groups/office/when.hpp"

namespace pelunox::groups::office {

// The merged lists and kept texts; named rather than anonymous, as the
// cache's state holds these types.
namespace briefing {

// A card of the merged list: its key, its room's place in the catalogue and
// its place in the room's board file.
struct Slot {
    TextKey key;
    size_t group;
    size_t at;
};

// One room of the catalogue with its board files (null when missing or
// unreadable).
struct Listed {
    std::shared_ptr<const GroupFile> file;
    std::shared_ptr<const CardsFile> cards;
    std::shared_ptr<const EventsFile> events;

    bool operator==(const Listed&) const = default;
};

// A record of the merged lists: its file, its place there and the JSON of
// its room's title.
template <typename File>
struct Ref {
    const File* file;
    size_t at;
    std::string_view title_json;
};

// The instants nearest a moment on either side. Which of a set of instants
// lie before a moment is the same for every moment after the latest one
// before it and up to the earliest one at or after it, so a text that shows
// it holds for all those moments.
struct Window {
    std::optional<Instant> below;
    std::optional<Instant> above;

    void add(Instant d, Instant moment)
    {
        if (d < moment)
            below = below ? std::max(*below, d) : d;
        else
            above = above ? std::min(*above, d) : d;
    }
    bool holds(Instant moment) const { return (!below || *below < moment) && (!above || moment <= *above); }
};

constexpr auto kDay = std::chrono::seconds(86'400);
constexpr auto kHour = std::chrono::hours(1);

// The kept digest and what it was composed for: the local date, and the
// windows of the moments its overdue marks, its cards done in the last day
// and its events of the last hour were read at.
struct KeptDigest {
    std::optional<std::string> text;
    std::string date;
    Window overdue;  // moment: now
    Window done;     // moment: a day before now
    Window current;  // moment: an hour before now

    const std::string* for_moment(Instant now) const
    {
        if (!text || !overdue.holds(now) || !done.holds(now - kDay) || !current.holds(now - kHour) ||
            local_date(now) != date)
            return nullptr;
        return &*text;
    }
};

// A kept list text and the window of moments it is right for.
struct KeptText {
    std::optional<std::string> text;
    Window window;

    const std::string* for_moment(Instant moment) const
    {
        return text && window.holds(moment) ? &*text : nullptr;
    }
};

}  // namespace briefing

using namespace briefing;

struct TodayCache::State {
    std::string zone;
    Kept<GroupFile> group_files;
    Kept<CardsFile> cards;
    Kept<EventsFile> events;

    // What the merged lists and texts were made from.
    std::vector<Listed> listed;
    std::unordered_map<std::string_view, const GroupFile*> by_stem;
    std::unordered_map<std::string, std::string> loose_titles;  // room ids without a room: id -> its JSON
    std::vector<Slot> slots;
    std::vector<Ref<CardsFile>> order;     // beside `slots`
    std::vector<DigestCard> digest_cards;  // beside `slots`
    std::vector<Ref<EventsFile>> event_order;
    KeptDigest digest;
    KeptText tasks_text;
    KeptText events_text;

    std::vector<Listed> read_catalogue(const GroupStore& store, std::chrono::nanoseconds settle);
    void merge(std::vector<Listed> now_listed);
    bool merge_changed_groups(const std::vector<Listed>& before);
    bool later_slot(const Slot& a, const Slot& b) const
    {
        return later(a.key, listed[a.group].cards->tasks[a.at].updated_at, b.key,
                     listed[b.group].cards->tasks[b.at].updated_at);
    }
    void compose(Instant now);
    void write_tasks(Instant now);
    void write_events(Instant floor);

    std::string_view title_of(const std::string& group_id) const
    {
        if (auto it = by_stem.find(group_id); it != by_stem.end())
            return it->second->group->title;
        return group_id;
    }
    std::string_view title_json_of(const std::string& group_id)
    {
        if (auto it = by_stem.find(group_id); it != by_stem.end())
            return it->second->title_json;
        auto it = loose_titles.find(group_id);
        if (it == loose_titles.end())
            it = loose_titles.emplace(group_id, json_text(group_id)).first;
        return it->second;
    }
};

TodayCache::TodayCache(std::chrono::nanoseconds settle) : settle_(settle), state_(std::make_unique<State>()) {}

TodayCache::~TodayCache() = default;

// The catalogue: every "<room id>.json" that holds a room, in the folder's
// order, then by created_at (stable), each with its board files.
std::vector<Listed> TodayCache::State::read_catalogue(const GroupStore& store, std::chrono::nanoseconds settle)
{
    const auto read_at = std::chrono::system_clock::now();
    Kept<GroupFile> group_files_now;
    Kept<CardsFile> cards_now;
    Kept<EventsFile> events_now;
    std::vector<Listed> found;
    const std::string dir = store.groups_dir().string();
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = dir_fd >= 0 ? ::fdopendir(dir_fd) : nullptr;
    if (!folder && dir_fd >= 0)
        ::close(dir_fd);
    if (folder) {
        // A board file that the folder does not list is not looked for.
        std::vector<std::string> names;
        while (const struct dirent* entry = ::readdir(folder))
            names.emplace_back(entry->d_name);
        const std::unordered_set<std::string_view> present(names.begin(), names.end());
        for (const auto& name : names) {
            const std::string_view stem = std::string_view(name).substr(0, name.size() - 5);
            if (!name.ends_with(".json") || !is_group_id(stem))
                continue;
            auto file =
                through(group_files, group_files_now, dir_fd, name, settle, read_at, [&](std::string_view text) {
                    GroupFile f = read_group(text);
                    f.stem = stem;
                    return f;
                });
            if (file && file->group)
                found.push_back({file, nullptr, nullptr});
        }
        std::stable_sort(found.begin(), found.end(), [](const Listed& a, const Listed& b) {
            return a.file->group->created_at < b.file->group->created_at;
        });
        for (auto& l : found) {
            const std::string& id = l.file->group->id;
            if (!is_group_id(id))
                continue;
            if (const std::string name = id + ".tasks.json"; present.contains(name))
                l.cards = through(cards, cards_now, dir_fd, name, settle, read_at, read_cards);
            if (const std::string name = id + ".events.json"; present.contains(name))
                l.events = through(events, events_now, dir_fd, name, settle, read_at, read_events);
        }
        ::closedir(folder);
    }
    group_files = std::move(group_files_now);
    cards = std::move(cards_now);
    events = std::move(events_now);
    return found;
}

// The order kept from `before` without the cards of the rooms whose board
// changed, with their new cards merged in; false (nothing done) when the
// other rooms changed places, a board file serves two rooms, or so many
// boards changed that sorting afresh is cheaper.
bool TodayCache::State::merge_changed_groups(const std::vector<Listed>& before)
{
    constexpr size_t kMostChanged = 4;
    if (slots.empty())
        return false;
    std::unordered_map<const CardsFile*, size_t> was_at;
    for (size_t r = 0; r < before.size(); ++r)
        if (before[r].cards && !was_at.emplace(before[r].cards.get(), r).second)
            return false;
    constexpr size_t kGone = SIZE_MAX;
    std::vector<size_t> now_at(before.size(), kGone);
    std::vector<size_t> changed;
    std::unordered_set<const CardsFile*> seen;
    std::optional<size_t> last_kept;
    for (size_t r = 0; r < listed.size(); ++r) {
        const CardsFile* file = listed[r].cards.get();
        if (!file)
            continue;
        if (!seen.insert(file).second)
            return false;
        auto it = was_at.find(file);
        if (it == was_at.end()) {
            changed.push_back(r);
            continue;
        }
        if (last_kept && it->second < *last_kept)
            return false;
        last_kept = it->second;
        now_at[it->second] = r;
    }
    if (changed.size() > kMostChanged)
        return false;

    std::vector<Slot> merged;
    merged.reserve(slots.size());
    for (const Slot& s : slots)
        if (now_at[s.group] != kGone)
            merged.push_back({s.key, now_at[s.group], s.at});
    // Equal stamps list the earlier room first, as the sort of every room's
    // cards in catalogue order does.
    auto first = [&](const Slot& a, const Slot& b) {
        return later_slot(a, b) || (!later_slot(b, a) && a.group < b.group);
    };
    for (size_t r : changed) {
        const CardsFile& file = *listed[r].cards;
        std::vector<Slot> run;
        run.reserve(file.newest_first.size());
        for (size_t i : file.newest_first)
            run.push_back({file.updated[i], r, i});
        std::vector<Slot> both;
        both.reserve(merged.size() + run.size());
        std::merge(merged.begin(), merged.end(), run.begin(), run.end(), std::back_inserter(both), first);
        merged = std::move(both);
    }
    slots = std::move(merged);
    return true;
}

void TodayCache::State::merge(std::vector<Listed> now_listed)
{
    std::vector<Listed> before = std::exchange(listed, std::move(now_listed));
    by_stem.clear();
    loose_titles.clear();
    for (const auto& l : listed)
        by_stem.emplace(l.file->stem, l.file.get());

    // Every room's cards in the room's order, then the most recently
    // updated first: a stable sort keeps rooms and each room's order. When
    // a few rooms' boards changed, only theirs are merged into the order.
    if (!merge_changed_groups(before)) {
        slots.clear();
        for (size_t r = 0; r < listed.size(); ++r)
            if (const auto& cards_file = listed[r].cards)
                for (size_t i = 0; i < cards_file->tasks.size(); ++i)
                    slots.push_back({cards_file->updated[i], r, i});
        std::stable_sort(slots.begin(), slots.end(),
                         [&](const Slot& a, const Slot& b) { return later_slot(a, b); });
    }

    // The room titles of each file's cards, looked up once per run of cards
    // of one room.
    std::vector<std::vector<std::pair<std::string_view, std::string_view>>> titles(listed.size());
    for (size_t r = 0; r < listed.size(); ++r)
        if (const auto& cards_file = listed[r].cards) {
            const std::string* last = nullptr;
            std::pair<std::string_view, std::string_view> title;
            for (const auto& t : cards_file->tasks) {
                if (!last || *last != t.group_id) {
                    title = {title_of(t.group_id), title_json_of(t.group_id)};
                    last = &t.group_id;
                }
                titles[r].push_back(title);
            }
        }
    order.clear();
    digest_cards.clear();
    order.reserve(slots.size());
    digest_cards.reserve(slots.size());
    for (const Slot& s : slots) {
        const CardsFile* file = listed[s.group].cards.get();
        order.push_back({file, s.at, titles[s.group][s.at].second});
        digest_cards.push_back(file->digest[s.at]);
        digest_cards.back().group = titles[s.group][s.at].first;
    }

    event_order.clear();
    for (const auto& l : listed)
        if (l.events)
            for (size_t i = 0; i < l.events->events.size(); ++i)
                event_order.push_back({l.events.get(), i, title_json_of(l.events->events[i].group_id)});
    std::stable_sort(event_order.begin(), event_order.end(), [](const auto& a, const auto& b) {
        return a.file->events[a.at].start < b.file->events[b.at].start;
    });

    digest = {};
    tasks_text = {};
    events_text = {};
}

void TodayCache::State::compose(Instant now)
{
    KeptDigest kept;
    kept.date = local_date(now);
    std::vector<DigestGroup> schedule;
    schedule.reserve(listed.size());
    for (const auto& l : listed) {
        DigestGroup group{l.file->group->title, {}};
        if (l.events)
            for (size_t i = 0; i < l.events->events.size(); ++i) {
                const auto& start = l.events->starts[i];
                if (start)
                    kept.current.add(*start, now - kHour);
                if (!start || *start >= now - kHour)
                    group.events.push_back({&l.events->events[i], start});
            }
        schedule.push_back(std::move(group));
    }
    for (const auto& c : digest_cards) {
        if (c.open && c.due)
            kept.overdue.add(*c.due, now);
        if (c.done && c.updated)
            kept.done.add(*c.updated, now - kDay);
    }
    kept.text = compose_digest(schedule, digest_cards, kAllGroups, now);
    digest = std::move(kept);
}

void TodayCache::State::write_tasks(Instant now)
{
    size_t size = 2;
    for (const auto& ref : order) {
        const View& p = ref.file->views[ref.at];
        size += p.end - p.begin + ref.title_json.size() + 6;
    }
    std::string text;
    text.reserve(size);
    text += '[';
    Window window;
    for (size_t i = 0; i < order.size(); ++i) {
        const auto& [file, at, title_json] = order[i];
        const View& p = file->views[at];
        const auto& due = digest_cards[i].due;  // open cards only
        if (i > 0)
            text += ',';
        text.append(file->json, p.begin, p.title_at - p.begin);
        text += title_json;
        text.append(file->json, p.title_at, p.flag_at - p.title_at);
        if (due)
            window.add(*due, now);
        text += due && *due < now ? "true" : "false";
        text.append(file->json, p.flag_at, p.end - p.flag_at);
    }
    text += ']';
    tasks_text = {std::move(text), window};
}

void TodayCache::State::write_events(Instant floor)
{
    std::string text = "[";
    Window window;
    bool first = true;
    for (const auto& [file, at, title_json] : event_order) {
        const auto& start = file->starts[at];
        if (start)
            window.add(*start, floor);
        if (start && *start < floor)
            continue;
        const View& p = file->views[at];
        if (!first)
            text += ',';
        first = false;
        text.append(file->json, p.begin, p.title_at - p.begin);
        text += title_json;
        text.append(file->json, p.title_at, p.end - p.title_at);
    }
    text += ']';
    events_text = {std::move(text), window};
}

std::string TodayCache::answer(const GroupStore& store)
{
    State& s = *state_;
    if (std::string zone = zone_key(); zone != s.zone) {
        *state_ = State{};
        s.zone = std::move(zone);
    }
    if (auto listed = s.read_catalogue(store, settle_); listed != s.listed)
        s.merge(std::move(listed));

    // The date, the digest, the overdue marks and the hour's window of the
    // events each read the clock, in this order.
    const std::string date = local_date(std::chrono::system_clock::now());
    if (const Instant now = std::chrono::system_clock::now(); !s.digest.for_moment(now))
        s.compose(now);
    if (const Instant now = std::chrono::system_clock::now(); !s.tasks_text.for_moment(now))
        s.write_tasks(now);
    if (const Instant floor = std::chrono::system_clock::now() - kHour; !s.events_text.for_moment(floor))
        s.write_events(floor);

    const std::string date_json = json_text(date);
    const std::string digest_json = json_text(*s.digest.text);
    const std::string& tasks = *s.tasks_text.text;
    const std::string& events = *s.events_text.text;
    std::string out;
    out.reserve(40 + date_json.size() + digest_json.size() + tasks.size() + events.size());
    out += "{\"date\":";
    out += date_json;
    out += ",\"digest\":";
    out += digest_json;
    out += ",\"tasks\":";
    out += tasks;
    out += ",\"events\":";
    out += events;
    out += '}';
    return out;
}

}  // namespace pelunox::groups::office
