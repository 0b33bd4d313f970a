#include "groups/office/today.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/json.hpp"
#include "groups/board_order.hpp"
#include "groups/group_store.hpp"
#include "groups/office/digest.hpp"
#include "groups/office/views.hpp"
#include "groups/office/when.hpp"
#include "groups/room_id.hpp"
#include "stores/file_version.hpp"
#include "stores/files.hpp"

namespace pelunox::groups::office {

// What the cache keeps; named rather than anonymous, as the cache's state
// holds these types.
namespace briefing {

using stores::FileVersion;

std::string json_text(std::string_view s) { return to_compact_json(Json(s)); }

// A room file as read: the room, none when the file holds no room.
struct RoomFile {
    FileVersion version;
    std::string stem;
    std::optional<Group> room;
    std::string title_json;
};

// One card with the times its texts hold and its JSON view written without
// the room's title (at `group_at`) and without the value of "overdue" (at
// `overdue_at`).
struct Card {
    OfficeTask task;
    std::optional<Instant> due;  // open cards only
    std::optional<Instant> updated;
    std::string json;
    size_t group_at = 0;
    size_t overdue_at = 0;
};

// A board file as read: its cards in the room's order.
struct CardsFile {
    FileVersion version;
    std::vector<Card> cards;
};

struct Event {
    OfficeEvent event;
    std::optional<Instant> start;
    std::string json;
    size_t group_at = 0;
};

// An events file as read: its events by start.
struct EventsFile {
    FileVersion version;
    std::vector<Event> events;
};

// Cuts the text `gap` out of the view at its first place after `from` and
// answers where it was. The marks searched for start with a comma and a
// quote that no string value can hold unescaped, so the first match is the
// member itself.
size_t cut_out(std::string& json, std::string_view mark, std::string_view gap, size_t from = 0)
{
    const size_t at = json.find(mark, from) + mark.size() - gap.size();
    json.erase(at, gap.size());
    return at;
}

RoomFile read_room(std::string_view text)
{
    RoomFile file;
    if (auto doc = parse_json(text))
        if (auto room = Group::from_json(*doc)) {
            file.title_json = json_text(room->title);
            file.room = std::move(*room);
        }
    return file;
}

CardsFile read_cards(std::string_view text)
{
    CardsFile file;
    auto map = stores::parse_json_map<OfficeTask>(text);
    if (!map)
        return file;
    std::vector<OfficeTask> tasks;
    tasks.reserve(map->size());
    for (auto& [id, t] : *map)
        tasks.push_back(std::move(t));
    sort_cards(tasks);
    file.cards.reserve(tasks.size());
    for (auto& t : tasks) {
        Card c;
        Json view = task_json(t, "");
        view["overdue"] = false;
        c.json = to_compact_json(view);
        c.group_at = cut_out(c.json, ",\"group\":\"\"", "\"\"");
        c.overdue_at = cut_out(c.json, ",\"overdue\":false", "false", c.group_at);
        c.due = t.is_open() ? parse_when(t.due) : std::nullopt;
        c.updated = parse_rfc3339(t.updated_at);
        c.task = std::move(t);
        file.cards.push_back(std::move(c));
    }
    return file;
}

EventsFile read_events(std::string_view text)
{
    EventsFile file;
    auto map = stores::parse_json_map<OfficeEvent>(text);
    if (!map)
        return file;
    std::vector<OfficeEvent> events;
    events.reserve(map->size());
    for (auto& [id, e] : *map)
        events.push_back(std::move(e));
    sort_by_start(events);
    for (auto& e : events) {
        Event v;
        v.json = to_compact_json(event_json(e, ""));
        v.group_at = cut_out(v.json, ",\"group\":\"\"", "\"\"");
        v.start = parse_when(e.start);
        v.event = std::move(e);
        file.events.push_back(std::move(v));
    }
    return file;
}

template <typename T>
using Kept = std::unordered_map<std::string, std::shared_ptr<const T>>;

// One room of the catalogue with its board files (null when missing or
// unreadable).
struct Listed {
    std::shared_ptr<const RoomFile> file;
    std::shared_ptr<const CardsFile> cards;
    std::shared_ptr<const EventsFile> events;

    bool operator==(const Listed&) const = default;
};

// The instants on either side of a moment: a list that shows, for each
// instant, whether it lies before the moment stays the same for every moment
// up to the next instant and after the last one before.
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
    Kept<RoomFile> rooms;
    Kept<CardsFile> cards;
    Kept<EventsFile> events;

    // What the kept order and texts were made from.
    std::vector<Listed> listed;
    std::unordered_map<std::string_view, const RoomFile*> by_stem;
    std::unordered_map<std::string, std::string> loose_titles;  // room ids without a room: id, id's JSON
    std::vector<const Card*> order;
    std::vector<std::string_view> order_titles;  // the JSON of each card's room title
    std::vector<DigestCard> digest_cards;
    std::vector<const Event*> event_order;
    std::vector<std::string_view> event_titles;
    KeptText tasks_text;
    KeptText events_text;

    std::string_view title_of(const std::string& room_id)
    {
        if (auto it = by_stem.find(room_id); it != by_stem.end())
            return it->second->room->title;
        return room_id;
    }
    std::string_view title_json_of(const std::string& room_id)
    {
        if (auto it = by_stem.find(room_id); it != by_stem.end())
            return it->second->title_json;
        auto it = loose_titles.find(room_id);
        if (it == loose_titles.end())
            it = loose_titles.emplace(room_id, json_text(room_id)).first;
        return it->second;
    }

    void order_board(std::vector<Listed> now_listed);
};

namespace briefing {

// A file through the cache: the kept reading while its version stays, else
// read afresh (and kept once it has settled); null when it cannot be read.
template <typename T, typename Read>
std::shared_ptr<const T> through(const Kept<T>& before, Kept<T>& after, int dir_fd, const std::string& name,
                                 std::chrono::nanoseconds settle, std::chrono::system_clock::time_point now, Read read)
{
    if (auto it = after.find(name); it != after.end())
        return it->second;
    if (auto it = before.find(name); it != before.end()) {
        auto version = stores::version_at(dir_fd, name.c_str());
        if (!version)
            return nullptr;
        if (*version == it->second->version) {
            after.emplace(name, it->second);
            return it->second;
        }
    }
    auto text = stores::read_versioned(dir_fd, name.c_str());
    if (!text)
        return nullptr;
    auto file = std::make_shared<T>(read(text->second));
    file->version = text->first;
    if (file->version.settled(settle, now))
        after.emplace(name, file);
    return file;
}

}  // namespace briefing

TodayCache::TodayCache(std::chrono::nanoseconds settle) : settle_(settle), state_(std::make_unique<State>()) {}

TodayCache::~TodayCache() = default;

void TodayCache::State::order_board(std::vector<Listed> now_listed)
{
    listed = std::move(now_listed);
    by_stem.clear();
    loose_titles.clear();
    for (const auto& l : listed)
        by_stem.emplace(l.file->stem, l.file.get());

    // Every room's cards in the room's order, then the most recently
    // updated first: a stable sort keeps rooms and each room's order.
    order.clear();
    for (const auto& l : listed)
        if (l.cards)
            for (const auto& c : l.cards->cards)
                order.push_back(&c);
    std::stable_sort(order.begin(), order.end(),
                     [](const Card* a, const Card* b) { return a->task.updated_at > b->task.updated_at; });
    order_titles.clear();
    digest_cards.clear();
    order_titles.reserve(order.size());
    digest_cards.reserve(order.size());
    for (const Card* c : order) {
        order_titles.push_back(title_json_of(c->task.group_id));
        digest_cards.push_back({&c->task, title_of(c->task.group_id), c->due, c->updated});
    }

    event_order.clear();
    for (const auto& l : listed)
        if (l.events)
            for (const auto& e : l.events->events)
                event_order.push_back(&e);
    std::stable_sort(event_order.begin(), event_order.end(),
                     [](const Event* a, const Event* b) { return a->event.start < b->event.start; });
    event_titles.clear();
    for (const Event* e : event_order)
        event_titles.push_back(title_json_of(e->event.group_id));

    tasks_text = {};
    events_text = {};
}

std::string TodayCache::answer(const GroupStore& store)
{
    State& s = *state_;
    if (std::string zone = zone_key(); zone != s.zone) {
        *state_ = State{};
        s.zone = std::move(zone);
    }

    // The catalogue: every "<room id>.json" that holds a room, in the
    // folder's order, then by created_at (stable).
    const auto read_at = std::chrono::system_clock::now();
    Kept<RoomFile> rooms;
    Kept<CardsFile> cards;
    Kept<EventsFile> events;
    std::vector<Listed> listed;
    const std::string dir = store.groups_dir().string();
    if (int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
        if (DIR* folder = ::fdopendir(dir_fd)) {
            while (const struct dirent* entry = ::readdir(folder)) {
                std::string name = entry->d_name;
                if (!name.ends_with(".json") || !is_room_id(std::string_view(name).substr(0, name.size() - 5)))
                    continue;
                auto file = through(s.rooms, rooms, dir_fd, name, settle_, read_at, [&](std::string_view text) {
                    RoomFile f = read_room(text);
                    f.stem = name.substr(0, name.size() - 5);
                    return f;
                });
                if (file && file->room)
                    listed.push_back({file, nullptr, nullptr});
            }
            std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
                return a.file->room->created_at < b.file->room->created_at;
            });
            for (auto& l : listed) {
                const std::string& id = l.file->room->id;
                if (!is_room_id(id))
                    continue;
                l.cards = through(s.cards, cards, dir_fd, id + ".tasks.json", settle_, read_at, read_cards);
                l.events = through(s.events, events, dir_fd, id + ".events.json", settle_, read_at, read_events);
            }
            ::closedir(folder);
        } else {
            ::close(dir_fd);
        }
    }
    s.rooms = std::move(rooms);
    s.cards = std::move(cards);
    s.events = std::move(events);
    if (listed != s.listed)
        s.order_board(std::move(listed));

    const std::string date = local_date(std::chrono::system_clock::now());

    const Instant digest_at = std::chrono::system_clock::now();
    std::vector<DigestRoom> schedule;
    schedule.reserve(s.listed.size());
    for (const auto& l : s.listed) {
        DigestRoom room{l.file->room->title, {}};
        if (l.events)
            for (const auto& e : l.events->events)
                if (!e.start || *e.start >= digest_at - std::chrono::hours(1))
                    room.events.push_back({&e.event, e.start});
        schedule.push_back(std::move(room));
    }
    const std::string digest = compose_digest(schedule, s.digest_cards, kAllRooms, digest_at);

    const Instant overdue_at = std::chrono::system_clock::now();
    if (!s.tasks_text.for_moment(overdue_at)) {
        std::string text = "[";
        Window window;
        for (size_t i = 0; i < s.order.size(); ++i) {
            const Card& c = *s.order[i];
            if (i > 0)
                text += ',';
            text.append(c.json, 0, c.group_at);
            text += s.order_titles[i];
            text.append(c.json, c.group_at, c.overdue_at - c.group_at);
            if (c.due)
                window.add(*c.due, overdue_at);
            text += c.due && *c.due < overdue_at ? "true" : "false";
            text.append(c.json, c.overdue_at);
        }
        text += ']';
        s.tasks_text = {std::move(text), window};
    }

    const Instant floor = std::chrono::system_clock::now() - std::chrono::hours(1);
    if (!s.events_text.for_moment(floor)) {
        std::string text = "[";
        Window window;
        bool first = true;
        for (size_t i = 0; i < s.event_order.size(); ++i) {
            const Event& e = *s.event_order[i];
            if (e.start)
                window.add(*e.start, floor);
            if (e.start && *e.start < floor)
                continue;
            if (!first)
                text += ',';
            first = false;
            text.append(e.json, 0, e.group_at);
            text += s.event_titles[i];
            text.append(e.json, e.group_at);
        }
        text += ']';
        s.events_text = {std::move(text), window};
    }

    const std::string date_json = json_text(date);
    const std::string digest_json = json_text(digest);
    const std::string& tasks = *s.tasks_text.text;
    const std::string& listed_events = *s.events_text.text;
    std::string out;
    out.reserve(40 + date_json.size() + digest_json.size() + tasks.size() + listed_events.size());
    out += "{\"date\":";
    out += date_json;
    out += ",\"digest\":";
    out += digest_json;
    out += ",\"tasks\":";
    out += tasks;
    out += ",\"events\":";
    out += listed_events;
    out += '}';
    return out;
}

}  // namespace pelunox::groups::office
