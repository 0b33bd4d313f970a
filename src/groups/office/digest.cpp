#include "groups/office/digest.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "groups/group_store.hpp"
#include "groups/office/when.hpp"

namespace pelunox::groups::office {

namespace {

constexpr size_t kCap = 6;

void schedule_section(const GroupStore& store, std::string_view focus, Instant now, std::vector<std::string>& lines)
{
    const std::string today = local_date(now);
    std::vector<std::string> items;
    for (const auto& g : store.list()) {
        for (const auto& e : store.list_events(g.id, std::nullopt)) {
            auto at = parse_when(e.start);
            if (!at || local_date(*at) != today)
                continue;
            std::string line = fmt::format("\u2022 {} {}", local_clock(*at), e.title);
            if (!e.participants.empty())
                line += " \u2014 " + fmt::format("{}", fmt::join(e.participants, ", "));
            if (!e.location.empty())
                line += " @ " + e.location;
            if (g.title != focus)
                line += " (" + g.title + ")";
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

void open_section(const GroupStore& store, const std::vector<OfficeTask>& all, std::string_view focus,
                  std::vector<std::string>& lines)
{
    struct Open {
        const OfficeTask* task;
        bool overdue;
    };
    std::vector<Open> open;
    for (const auto& t : all)
        if (t.is_open())
            open.push_back({&t, t.is_overdue()});
    std::stable_sort(open.begin(), open.end(), [](const Open& a, const Open& b) {
        if (a.overdue != b.overdue)
            return !a.overdue;
        return a.task->due < b.task->due;
    });
    if (open.empty()) {
        lines.emplace_back("\U0001F4CB Open tasks: none \u2014 the board is clear.");
        return;
    }
    size_t overdue = std::count_if(open.begin(), open.end(), [](const Open& o) { return o.overdue; });
    std::string header = fmt::format("\U0001F4CB Open tasks: {}", open.size());
    if (overdue > 0)
        header += fmt::format(" ({} overdue)", overdue);
    lines.push_back(std::move(header));
    for (size_t i = 0; i < open.size() && i < kCap; ++i) {
        const OfficeTask& t = *open[i].task;
        std::string line = "\u2022 ";
        if (t.priority == "urgent")
            line += "\U0001F534 ";
        line += t.title + " \u2192 " + (t.assignee.empty() ? std::string("unassigned") : t.assignee);
        if (!t.due.empty()) {
            std::string day = utf8_first_chars(t.due, 10);
            line += open[i].overdue ? " \u26A0\uFE0F overdue " + day : " (due " + day + ")";
        }
        std::string room = store.group_title(t.group_id);
        if (room != focus)
            line += " [" + room + "]";
        lines.push_back(std::move(line));
    }
    if (open.size() > kCap)
        lines.push_back(fmt::format("\u2022 \u2026and {} more", open.size() - kCap));
}

void done_section(const std::vector<OfficeTask>& all, Instant now, std::vector<std::string>& lines)
{
    const Instant since = now - std::chrono::seconds(86'400);
    std::vector<const OfficeTask*> done;
    for (const auto& t : all) {
        if (t.status != "done")
            continue;
        auto at = parse_rfc3339(t.updated_at);
        if (at && *at >= since)
            done.push_back(&t);
    }
    if (done.empty())
        return;
    lines.emplace_back("\u2705 Done since yesterday:");
    for (size_t i = 0; i < done.size() && i < kCap; ++i) {
        std::string line = "\u2022 " + done[i]->title;
        if (!done[i]->result.empty())
            line += " \u2014 " + done[i]->result;
        lines.push_back(std::move(line));
    }
}

}  // namespace

std::string compose_digest(const GroupStore& store, std::string_view focus)
{
    const Instant now = std::chrono::system_clock::now();
    std::vector<std::string> lines;
    schedule_section(store, focus, now, lines);
    const std::vector<OfficeTask> all = store.all_tasks();
    open_section(store, all, focus, lines);
    done_section(all, now, lines);
    return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace pelunox::groups::office
