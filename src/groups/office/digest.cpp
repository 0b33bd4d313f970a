/*
 * Composes the plain-text digest as a list of lines joined by newlines. The overload that takes
 * the store reads its rooms, events and tasks, parses their times and hands the resulting arrays
 * to the overload that takes spans. That one runs the schedule, open-card and done-card sections
 * in turn, each appending to one shared vector, so their call order is the order of the text. The
 * arrays hold pointers and views rather than copies, so the records behind them must outlive the
 * composing call.
 */
#include "groups/office/digest.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "groups/group_store.hpp"

namespace pelunox::groups::office {

namespace {

constexpr size_t kCap = 6;

// No time zone is further than a day from UTC: a start outside this reach
// of now cannot fall on today's local date, and is not converted.
constexpr auto kTodayReach = std::chrono::hours(48);

// Items are gathered first because the heading depends on whether there are any. They stay in room
// order, and within a room in the order of its events.
void schedule_section(std::span<const DigestGroup> digest_groups, std::string_view focus, Instant now,
                      std::vector<std::string>& lines)
{
    const std::string today = local_date(now);
    std::vector<std::string> items;
    for (const auto& group : digest_groups) {
        for (const auto& [e, at] : group.events) {
            // The reach test also drops the far ends at which parse_when pins out-of-range local
            // times, before local_date sees them. Within reach the date decides: at 23:00 an event
            // two hours ahead is left out.
            if (!at || *at > now + kTodayReach || *at < now - kTodayReach || local_date(*at) != today)
                continue;
            std::string line = fmt::format("\u2022 {} {}", local_clock(*at), e->title);
            if (!e->participants.empty())
                line += " \u2014 " + fmt::format("{}", fmt::join(e->participants, ", "));
            if (!e->location.empty())
                line += " @ " + e->location;
            if (group.title != focus)
                line += " (" + std::string(group.title) + ")";
            items.push_back(std::move(line));
        }
    }
    if (items.empty()) {
        lines.emplace_back("\U0001F4C5 Today's schedule: nothing booked.");
        return;
    }
    lines.emplace_back("\U0001F4C5 Today's schedule:");
    lines.insert(lines.end(), items.begin(), items.end());
}

void open_section(std::span<const DigestCard> cards, std::string_view focus, Instant now,
                  std::vector<std::string>& lines)
{
    struct Open {
        const DigestCard* card;
        bool overdue;
        size_t at;  // place in the list, which breaks ties as a stable sort would
    };
    std::vector<Open> open;
    open.reserve(cards.size());
    size_t overdue = 0;
    for (const auto& c : cards)
        if (c.open) {
            // A card due exactly now is not late, and neither is one whose due gave no instant.
            // briefing::Window splits instants by the same strict test to tell how long a kept
            // digest holds, so the two must change together.
            bool late = c.due && *c.due < now;
            overdue += late;
            open.push_back({&c, late, open.size()});
        }
    if (open.empty()) {
        lines.emplace_back("\U0001F4CB Open tasks: none \u2014 the board is clear.");
        return;
    }
    std::string header = fmt::format("\U0001F4CB Open tasks: {}", open.size());
    if (overdue > 0)
        header += fmt::format(" ({} overdue)", overdue);
    lines.push_back(std::move(header));
    // Not overdue first, then the smaller due text; only the first few are shown.
    const size_t shown = std::min(open.size(), kCap);
    std::partial_sort(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(shown), open.end(),
                      [](const Open& a, const Open& b) {
                          if (a.overdue != b.overdue)
                              return !a.overdue;
                          // Due times compare as text, so a bare date precedes a time on that
                          // date: "2025-03-01" sorts before "2025-03-01T09:00".
                          if (int c = a.card->task->due.compare(b.card->task->due); c != 0)
                              return c < 0;
                          return a.at < b.at;
                      });
    for (size_t i = 0; i < shown; ++i) {
        const OfficeTask& t = *open[i].card->task;
        std::string line = "\u2022 ";
        if (t.priority == "urgent")
            line += "\U0001F534 ";
        line += t.title + " \u2192 " + (t.assignee.empty() ? std::string("unassigned") : t.assignee);
        if (!t.due.empty()) {
            // Ten characters keep the date of "2025-03-01T09:00"; free text such as "next Friday"
            // becomes "next Frida" and, having no instant, is not marked overdue.
            std::string day = utf8_first_chars(t.due, 10);
            line += open[i].overdue ? " \u26A0\uFE0F overdue " + day : " (due " + day + ")";
        }
        if (open[i].card->group != focus)
            line += " [" + std::string(open[i].card->group) + "]";
        lines.push_back(std::move(line));
    }
    if (open.size() > kCap)
        lines.push_back(fmt::format("\u2022 \u2026and {} more", open.size() - kCap));
}

void done_section(std::span<const DigestCard> cards, Instant now, std::vector<std::string>& lines)
{
    // TodayCache ages its kept digest by the same 86,400 seconds, so a change here needs one
    // there.
    const Instant since = now - std::chrono::seconds(86'400);
    std::vector<const OfficeTask*> done;
    for (const auto& c : cards) {
        // Stopping at the first six gives the latest ones only because the cards arrive most
        // recently updated first.
        if (done.size() == kCap)
            break;
        if (c.done && c.updated && *c.updated >= since)
            done.push_back(c.task);
    }
    if (done.empty())
        return;
    lines.emplace_back("\u2705 Done since yesterday:");
    for (const OfficeTask* t : done) {
        std::string line = "\u2022 " + t->title;
        if (!t->result.empty())
            line += " \u2014 " + t->result;
        lines.push_back(std::move(line));
    }
}

}  // namespace

// Keeps the address of `t` and a view of `group`, so both must outlive the card.
DigestCard::DigestCard(const OfficeTask& t, std::string_view group, std::optional<Instant> due,
                       std::optional<Instant> updated)
    : task(&t),
      group(group),
      due(due),
      updated(updated),
      open(t.is_open()),
      done(t.status == "done")
{
}

std::string compose_digest(std::span<const DigestGroup> digest_groups, std::span<const DigestCard> cards,
                           std::string_view focus, Instant now)
{
    std::vector<std::string> lines;
    schedule_section(digest_groups, focus, now, lines);
    open_section(cards, focus, now, lines);
    done_section(cards, now, lines);
    return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string compose_digest(const GroupStore& store, std::string_view focus)
{
    const Instant now = std::chrono::system_clock::now();
    const std::vector<Group> listed = store.list();
    std::vector<std::vector<OfficeEvent>> events;
    std::vector<DigestGroup> digest_groups;
    events.reserve(listed.size());
    for (const auto& g : listed) {
        events.push_back(store.list_events(g.id, std::nullopt));
        DigestGroup group{g.title, {}};
        for (const auto& e : events.back())
            group.events.push_back({&e, parse_when(e.start)});
        digest_groups.push_back(std::move(group));
    }
    const std::vector<OfficeTask> all = store.all_tasks();
    // Cards hold views of these titles, and a map never moves its nodes, so later insertions leave
    // the views valid.
    std::map<std::string, std::string, std::less<>> titles;
    std::vector<DigestCard> cards;
    cards.reserve(all.size());
    for (const auto& t : all) {
        auto title = titles.find(t.group_id);
        if (title == titles.end())
            title = titles.emplace(t.group_id, store.group_title(t.group_id)).first;
        // Only open_section reads the due time, and only for open cards, so the due of other cards
        // is not parsed.
        cards.emplace_back(t, title->second, t.is_open() ? parse_when(t.due) : std::nullopt,
                           parse_rfc3339(t.updated_at));
    }
    return compose_digest(digest_groups, cards, focus, now);
}

}  // namespace pelunox::groups::office
