// The office board of a room: task cards and calendar events.

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "groups/board_order.hpp"
#include "groups/group_id.hpp"
#include "groups/group_store.hpp"
#include "groups/office/when.hpp"
#include "groups/record_file.hpp"
#include "stores/ids.hpp"

namespace pelunox::groups {

namespace {

// A card with its due instant read once, for sorting.
struct SortCard {
    // Points into the vector given to sort_cards, which must therefore keep its size until the
    // cards are moved out.
    OfficeTask* card;
    std::optional<office::Instant> due;
};

// Whether open card a lists before open card b.
bool open_card_before(const SortCard& a, const SortCard& b)
{
    // A card with a readable due goes before one without, whatever their priorities.
    if (a.due.has_value() != b.due.has_value())
        return a.due.has_value();
    if (a.due && *a.due != *b.due)
        return *a.due < *b.due;
    // Only equal dues, or none on both sides, get this far; an earlier due with rank 2 still beats
    // a later one with rank 0.
    return priority_rank(a.card->priority) < priority_rank(b.card->priority);
}

bool card_before(const SortCard& a, const SortCard& b)
{
    if (a.card->is_open() != b.card->is_open())
        return a.card->is_open();
    // Past the test above both cards share the same state, so looking at one suffices.
    if (a.card->is_open())
        return open_card_before(a, b);
    return a.card->updated_at > b.card->updated_at;
}

}  // namespace

// Board order; each due text is read once (reading one asks the time zone).
void sort_cards(std::vector<OfficeTask>& cards)
{
    std::vector<SortCard> keyed;
    keyed.reserve(cards.size());
    // Closed cards are ordered by updated_at, so their due is not parsed.
    for (auto& c : cards)
        keyed.push_back({&c, c.is_open() ? office::parse_when(c.due) : std::nullopt});
    std::stable_sort(keyed.begin(), keyed.end(), card_before);
    // Moving through the pointers empties the elements of cards in sorted order, so the result is
    // gathered apart and put in place whole; writing into cards directly would overwrite ones not
    // yet moved.
    std::vector<OfficeTask> out;
    out.reserve(cards.size());
    for (auto& k : keyed)
        out.push_back(std::move(*k.card));
    cards = std::move(out);
}

void sort_by_start(std::vector<OfficeEvent>& events)
{
    std::stable_sort(events.begin(), events.end(),
                     [](const OfficeEvent& a, const OfficeEvent& b) { return a.start < b.start; });
}

std::map<std::string, OfficeTask> GroupStore::load_tasks(std::string_view group_id) const
{
    if (!is_group_id(group_id))
        return {};
    return read_record_map<OfficeTask>(tasks_path(group_id));
}

Result<void> GroupStore::save_tasks(std::string_view group_id, const std::map<std::string, OfficeTask>& tasks)
{
    TRY(check_group_id(group_id));
    return write_record_map(tasks_path(group_id), tasks, "task file unreadable");
}

std::map<std::string, OfficeEvent> GroupStore::load_events(std::string_view group_id) const
{
    if (!is_group_id(group_id))
        return {};
    return read_record_map<OfficeEvent>(events_path(group_id));
}

Result<void> GroupStore::save_events(std::string_view group_id, const std::map<std::string, OfficeEvent>& events)
{
    TRY(check_group_id(group_id));
    return write_record_map(events_path(group_id), events, "event file unreadable");
}

std::vector<OfficeTask> GroupStore::list_tasks(std::string_view group_id) const
{
    std::vector<OfficeTask> out;
    for (auto& [id, task] : load_tasks(group_id))
        out.push_back(std::move(task));
    sort_cards(out);
    return out;
}

std::vector<OfficeTask> GroupStore::all_tasks() const
{
    std::vector<OfficeTask> out;
    for (const auto& g : list())
        for (auto& t : list_tasks(g.id))
            out.push_back(std::move(t));
    // Cards arrive room by room, oldest room first, each room in board order; the stable sort
    // keeps that sequence for cards with equal updated_at.
    std::stable_sort(out.begin(), out.end(),
                     [](const OfficeTask& a, const OfficeTask& b) { return a.updated_at > b.updated_at; });
    return out;
}

std::optional<OfficeTask> GroupStore::get_task(std::string_view group_id, std::string_view task_id) const
{
    auto tasks = load_tasks(group_id);
    auto it = tasks.find(std::string(task_id));
    if (it == tasks.end())
        return std::nullopt;
    return it->second;
}

// Rewrites the room's whole task file around one card. Load, change and save are separate steps,
// so the caller must hold the store's lock across the call, or a concurrent save could lose its
// card.
Result<OfficeTask> GroupStore::save_task(OfficeTask task)
{
    TRY(check_group_id(task.group_id));
    std::string title(unicode_trim(task.title));
    if (title.empty())
        return fail(std::string("task title is required"));
    const std::string now = stores::now_iso();
    auto tasks = load_tasks(task.group_id);
    // The id decides between new and existing. A new card's creator is whoever updated_by names;
    // for an existing one created_at and created_by are stored as passed in, so callers must edit
    // a loaded copy rather than build a fresh card.
    if (tasks.find(task.id) == tasks.end()) {
        task.created_at = now;
        task.created_by = task.updated_by;
    }
    task.updated_at = now;
    task.title = std::move(title);
    tasks.insert_or_assign(task.id, task);
    TRY(save_tasks(task.group_id, tasks));
    return task;
}

Result<void> GroupStore::delete_task(std::string_view group_id, const std::string& task_id)
{
    TRY(check_group_id(group_id));
    auto tasks = load_tasks(group_id);
    if (tasks.erase(task_id) == 0)
        return fail(fmt::format("task '{}' not found", task_id));
    return save_tasks(group_id, tasks);
}

std::vector<OfficeEvent> GroupStore::list_events(std::string_view group_id, const std::optional<std::string>& day) const
{
    std::vector<OfficeEvent> out;
    for (auto& [id, e] : load_events(group_id))
        out.push_back(std::move(e));
    sort_by_start(out);
    // With the clock at 10:00 the floor is 09:00: an event of 08:50 is dropped, one of 09:15
    // stays. The floor counts only without a day; a given day also shows what is long past.
    const auto floor = std::chrono::system_clock::now() - std::chrono::hours(1);
    std::erase_if(out, [&](const OfficeEvent& e) {
        if (day)
            return office::local_date_of(e.start) != *day;
        auto at = office::parse_when(e.start);
        // An unreadable start gives no instant, so the event is kept rather than silently hidden.
        return at && *at < floor;
    });
    return out;
}

std::vector<OfficeEvent> GroupStore::all_events() const
{
    std::vector<OfficeEvent> out;
    // No day is passed, so each room applies the one-hour floor. The rooms' lists come sorted, but
    // only the final sort interleaves them.
    for (const auto& g : list())
        for (auto& e : list_events(g.id, std::nullopt))
            out.push_back(std::move(e));
    sort_by_start(out);
    return out;
}

std::optional<OfficeEvent> GroupStore::get_event(std::string_view group_id, std::string_view event_id) const
{
    auto events = load_events(group_id);
    auto it = events.find(std::string(event_id));
    if (it == events.end())
        return std::nullopt;
    return it->second;
}

Result<OfficeEvent> GroupStore::save_event(OfficeEvent event)
{
    TRY(check_group_id(event.group_id));
    std::string title(unicode_trim(event.title));
    if (title.empty())
        return fail(std::string("event title is required"));
    // Checked before the file is loaded, so a refused event changes nothing. A card's due has no
    // such check: an unreadable one merely sorts after the readable ones.
    if (!office::parse_when(event.start))
        return fail(std::string("event start must be a date/datetime like 2026-08-21T10:00"));
    const std::string now = stores::now_iso();
    auto events = load_events(event.group_id);
    // As with cards, the created_at of a known id is taken from the argument, not from the file.
    if (events.find(event.id) == events.end())
        event.created_at = now;
    event.updated_at = now;
    event.title = std::move(title);
    events.insert_or_assign(event.id, event);
    TRY(save_events(event.group_id, events));
    return event;
}

Result<void> GroupStore::delete_event(std::string_view group_id, const std::string& event_id)
{
    TRY(check_group_id(group_id));
    auto events = load_events(group_id);
    if (events.erase(event_id) == 0)
        return fail(fmt::format("event '{}' not found", event_id));
    return save_events(group_id, events);
}

}  // namespace pelunox::groups
