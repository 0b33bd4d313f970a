#include "on_duty/on_duty.hpp"

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "groups/group_store.hpp"

namespace pelunox::on_duty {

namespace {

constexpr std::string_view kMarker = "\n\nGroups on duty";
constexpr size_t kTaskChars = 80;
constexpr std::string_view kHeader = "Groups on duty (id \xC2\xB7 proposal \xC2\xB7 open tasks):\n";

// Whether `tail` (what follows the blank line) is a whole block as
// groups_on_duty writes it: the header, then room and task lines only, each
// ending in one line break. The task text puts a blank line after the
// sender's message, so a block quoted inside the message never passes.
bool is_block(std::string_view tail)
{
    if (!tail.starts_with(kHeader))
        return false;
    tail.remove_prefix(kHeader.size());
    if (tail.empty())
        return false;
    while (!tail.empty()) {
        auto end = tail.find('\n');
        if (end == std::string_view::npos)
            return false;
        auto line = tail.substr(0, end);
        if (!line.starts_with("- ") && !line.starts_with("  open tasks: "))
            return false;
        tail.remove_prefix(end + 1);
    }
    return true;
}

// Room texts are written on one line each, so that the block keeps its shape.
std::string one_line(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c == '\n' || c == '\r')
            c = ' ';
    return out;
}

}  // namespace

std::string truncate_task(std::string_view title)
{
    std::string_view t = unicode_trim(title);
    if (utf8_char_count(t) <= kTaskChars)
        return std::string(t);
    return std::string(t.substr(0, utf8_prefix_bytes(t, kTaskChars - 3))) + "...";
}

std::string groups_on_duty(Locked<groups::GroupStore>& store)
{
    auto listed = store.lock()->list_for(std::nullopt);
    std::string block(kHeader);
    bool any = false;
    for (const auto& group : listed) {
        if (!group.enabled)
            continue;
        any = true;
        auto tasks = store.lock()->list_tasks(group.id);
        std::string_view proposal = unicode_trim(group.proposition);
        block += "- `" + one_line(group.id) + "` \"" + one_line(group.title) + "\" \xE2\x80\x94 " +
                 (proposal.empty() ? std::string("(no proposal written)") : one_line(proposal)) + "\n";
        std::string open;
        for (const auto& task : tasks) {
            if (task.status != "open")
                continue;
            if (!open.empty())
                open += "; ";
            open += one_line(truncate_task(task.title));
        }
        if (!open.empty())
            block += "  open tasks: " + open + "\n";
    }
    if (!any)
        block += "- (none yet \xE2\x80\x94 until the boss creates a group with a matching proposal, stay silent)\n";
    return block;
}

std::string refresh_groups_on_duty(Locked<groups::GroupStore>& store, std::string_view text)
{
    if (!text.starts_with(kInboundTaskPrefix))
        return std::string(text);
    // Only the block the system appended is cut: the last marker, when a
    // whole block follows it.
    auto at = text.rfind(kMarker);
    bool appended = at != std::string_view::npos && is_block(text.substr(at + 2));
    std::string_view head = appended ? text.substr(0, at) : text;
    head = unicode_trim_end(head);
    return std::string(head) + "\n\n" + groups_on_duty(store);
}

}  // namespace pelunox::on_duty
