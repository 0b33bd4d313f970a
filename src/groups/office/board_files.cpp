/*
 * Turns the text of a room, board or event file into a reading that can be kept and shared. The
 * board and event readers sort their records first and fill the parallel arrays in that order, so
 * one index means the same record in each. add_view leaves gaps for what is not known yet, the
 * room's title and the overdue mark.
 */
#include "groups/office/board_files.hpp"

#include <algorithm>

#include "groups/board_order.hpp"
#include "groups/office/views.hpp"
#include "groups/office/when.hpp"
#include "stores/files.hpp"

namespace pelunox::groups::office::briefing {

std::string json_text(std::string_view s) { return to_compact_json(Json(s)); }

View add_view(std::string& all, const Json& view, bool flagged)
{
    constexpr std::string_view kTitle = ",\"group\":\"\"";
    constexpr std::string_view kFlag = ",\"overdue\":false";
    std::string text = to_compact_json(view);
    // Remembers where the two quotes stood and cuts them, as title_json brings its own. In
    // {"id":"7","group":"","overdue":false} the mark is found at 9, so title = 9 + 11 - 2 = 18;
    // then flag = 18 + 16 - 5 = 29, and 30 bytes remain.
    const size_t title = text.find(kTitle) + kTitle.size() - 2;
    text.erase(title, 2);
    size_t flag = text.size();
    if (flagged) {
        // The search starts at the title, so "overdue" must come after "group" in the view.
        flag = text.find(kFlag, title) + kFlag.size() - 5;
        text.erase(flag, 5);
    }
    View p{all.size(), all.size() + title, all.size() + flag, 0};
    all += text;
    p.end = all.size();
    return p;
}

bool later(const TextKey& ka, const std::string& a, const TextKey& kb, const std::string& b)
{
    return ka.decides(kb) ? kb.before(ka) : a > b;
}

GroupFile read_group(std::string_view text)
{
    GroupFile file;
    if (auto doc = parse_json(text))
        if (auto group = Group::from_json(*doc)) {
            file.title_json = json_text(group->title);
            file.group = std::move(*group);
        }
    return file;
}

CardsFile read_cards(std::string_view text)
{
    CardsFile file;
    auto map = stores::parse_json_map<OfficeTask>(text);
    if (!map)
        return file;
    file.tasks.reserve(map->size());
    for (auto& [id, t] : *map)
        file.tasks.push_back(std::move(t));
    sort_cards(file.tasks);
    file.json.reserve(text.size());
    for (const auto& t : file.tasks) {
        file.digest.emplace_back(t, std::string_view(), t.is_open() ? parse_when(t.due) : std::nullopt,
                                 parse_rfc3339(t.updated_at));
        file.updated.push_back(TextKey::of(t.updated_at));
        Json view = task_json(t, "");
        view["overdue"] = false;
        file.views.push_back(add_view(file.json, view, true));
    }
    file.newest_first.resize(file.tasks.size());
    for (size_t i = 0; i < file.tasks.size(); ++i)
        file.newest_first[i] = i;
    // Sorts indexes, so the cards themselves keep the room's order; cards with equal stamps stay
    // in that order too.
    std::stable_sort(file.newest_first.begin(), file.newest_first.end(), [&](size_t a, size_t b) {
        return later(file.updated[a], file.tasks[a].updated_at, file.updated[b], file.tasks[b].updated_at);
    });
    return file;
}

EventsFile read_events(std::string_view text)
{
    EventsFile file;
    auto map = stores::parse_json_map<OfficeEvent>(text);
    if (!map)
        return file;
    file.events.reserve(map->size());
    for (auto& [id, e] : *map)
        file.events.push_back(std::move(e));
    sort_by_start(file.events);
    for (const auto& e : file.events) {
        // A start that gives no instant still takes its slot, or the later indexes would shift.
        file.starts.push_back(parse_when(e.start));
        file.views.push_back(add_view(file.json, event_json(e, ""), false));
    }
    return file;
}

}  // namespace pelunox::groups::office::briefing
