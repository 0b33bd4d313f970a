/*
 * Checks a workflow definition and collects each problem as a sentence, without stopping at the
 * first; an empty list means none was found. It goes through node ids, the presence of a start
 * node, the edges, each node's settings and interactions, and finally the delivery targets, and
 * the messages come out in that order. Staff and channels are checked against the id lists the
 * caller passes in. The helpers read settings leniently: a missing member and one of the wrong
 * type both count as empty, so bad JSON types end up as ordinary messages.
 */
#include "workflows/validate.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/text/unicode.hpp"

namespace pelunox::workflows {

using models::Node;
using models::Workflow;

namespace {

// Null for a missing key and for a value that is not an object. A member holding JSON null is
// present and gives a pointer. The pointer leads into `obj` and lasts only as long as that does.
const Json* vd_member(const Json& obj, std::string_view key)
{
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Present, a string, not empty (white space counts).
bool vd_non_empty(const Json& obj, std::string_view key)
{
    const Json* j = vd_member(obj, key);
    return j && j->is_string() && !j->get_ref<const std::string&>().empty();
}

// The string value trimmed; a missing or non-string member is empty.
std::string_view vd_trimmed_of(const Json* j)
{
    if (!j || !j->is_string())
        return {};
    // The result is a view into the JSON's own string, not a copy, so the document must outlive
    // it.
    return unicode_trim(j->get_ref<const std::string&>());
}

// Stricter than vd_non_empty: a title of "  " passes there and fails here.
bool vd_trimmed(const Json& obj, std::string_view key) { return !vd_trimmed_of(vd_member(obj, key)).empty(); }

// The untrimmed text, used for lookups and for quoting in messages. A missing member becomes ''
// there, and vd_known refuses it.
std::string vd_display(const Json& obj, std::string_view key)
{
    const Json* j = vd_member(obj, key);
    return j && j->is_string() ? j->get<std::string>() : std::string();
}

// The first present member of `keys`, trimmed.
std::string_view vd_first_trimmed(const Json& obj, std::initializer_list<std::string_view> keys)
{
    // The first key present decides, even when its value is blank: {"target": "", "to": "x"} gives
    // an empty result and "to" is not consulted.
    for (auto key : keys)
        if (const Json* j = vd_member(obj, key))
            return vd_trimmed_of(j);
    return {};
}

bool vd_known(const std::vector<std::string>& ids, std::string_view id)
{
    // An empty id is unknown even if the list happens to contain an empty entry.
    return !id.empty() && std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Accepts three spellings of an input: a channel id itself, an id followed by "/" and more, and
// "secretary_" plus the id without its "secretary-" prefix.
bool vd_known_channel_input(const std::string& value, const std::vector<std::string>& channels)
{
    if (value.empty())
        return false;
    if (vd_known(channels, value))
        return true;
    // The size test keeps the index in range and requires something from the slash on. With
    // channel "mail", "mail/inbox" matches and "mailbox" does not.
    for (const auto& c : channels)
        if (!c.empty() && value.size() > c.size() && value.starts_with(c) && value[c.size()] == '/')
            return true;
    for (const auto& c : channels) {
        std::string_view bare = c;
        // The 10 is the length of "secretary-". Channel "secretary-desk" allows "secretary_desk",
        // and so does a channel named just "desk".
        if (bare.starts_with("secretary-"))
            bare.remove_prefix(10);
        if (value == "secretary_" + std::string(bare))
            return true;
    }
    return false;
}

std::string vd_route_list(const std::vector<std::string>& routes)
{
    std::string out = "[";
    for (size_t i = 0; i < routes.size(); ++i) {
        if (i)
            out += ", ";
        // Dumping each route as a JSON string adds quotes and escapes, so the list reads ["reply",
        // "timeout"].
        out += Json(routes[i]).dump();
    }
    return out + "]";
}

bool vd_has_route(const Node& n, std::string_view r)
{
    return std::find(n.routes.begin(), n.routes.end(), r) != n.routes.end();
}

// Tests the settings that a node's kind requires and appends to `out`. A kind without a branch
// here gets no message, so a new kind goes unchecked until it is given one.
void vd_check_kind(const Node& n, const std::vector<std::string>& staff, const std::vector<std::string>& channels,
                   std::vector<std::string>& out)
{
    const Json& x = n.extra;
    const std::string& id = n.id;
    const std::string& k = n.kind;
    auto add = [&](std::string msg) { out.push_back(std::move(msg)); };
    if (k == "act.agent" || k == "act.task") {
        // Ids are compared exactly, without trimming, so " bot" does not match "bot".
        if (!vd_known(staff, vd_display(x, "staff")))
            add(fmt::format("node '{}' references unknown staff '{}'", id, vd_display(x, "staff")));
    } else if (k == "act.notify" || k == "out.deliver") {
        if (!vd_known(channels, vd_display(x, "channel")))
            add(fmt::format("node '{}' references unknown channel '{}'", id, vd_display(x, "channel")));
    } else if (k == "act.interface") {
        // The three tests are independent; a node with nothing filled in gets three messages.
        if (!vd_known(channels, vd_display(x, "channel")))
            add(fmt::format("node '{}' references unknown channel '{}'", id, vd_display(x, "channel")));
        if (!vd_non_empty(x, "interface"))
            add(fmt::format("node '{}' needs an interface (e.g. send_message)", id));
        const Json* args = vd_member(x, "args");
        // Only an object with at least one member can stand in for the target; an array or {}
        // cannot.
        bool has_args = args && args->is_object() && !args->empty();
        if (vd_first_trimmed(x, {"target", "to", "peer"}).empty() && !has_args)
            add(fmt::format("node '{}' needs a target (peer) or args — otherwise it cannot send anything", id));
    } else if (k == "act.group") {
        if (!vd_non_empty(x, "group"))
            add(fmt::format("node '{}' (act.group) needs a group id", id));
    } else if (k == "act.group.post") {
        if (!vd_non_empty(x, "group"))
            add(fmt::format("node '{}' needs a group to post into", id));
    } else if (k == "act.group.task") {
        // The group may not be empty but is not trimmed, whereas the title must hold more than
        // white space.
        if (!vd_non_empty(x, "group"))
            add(fmt::format("node '{}' (act.group.task) needs a group", id));
        if (!vd_trimmed(x, "title"))
            add(fmt::format("node '{}' (act.group.task) needs a title", id));
    } else if (k == "act.group.note") {
        if (!vd_non_empty(x, "group"))
            add(fmt::format("node '{}' (act.group.note) needs a group", id));
        if (!vd_trimmed(x, "content"))
            add(fmt::format("node '{}' (act.group.note) needs content", id));
    } else if (k == "act.group.event") {
        if (!vd_non_empty(x, "group"))
            add(fmt::format("node '{}' (act.group.event) needs a group", id));
        // One message covers both fields, whichever is missing.
        if (!vd_trimmed(x, "title") || !vd_trimmed(x, "start"))
            add(fmt::format("node '{}' (act.group.event) needs a title and a start", id));
    } else if (k == "act.routine") {
        if (!vd_non_empty(x, "routine"))
            add(fmt::format("node '{}' needs a routine to run", id));
    } else if (k == "act.archive") {
        // "source" is preferred over "path". The doubled braces in the message are format escapes
        // and print as ${path}.
        if (vd_first_trimmed(x, {"source", "path"}).empty())
            add(fmt::format("node '{}' (act.archive) needs a source (supports ${{path}})", id));
    } else if (k == "act.email.attachments") {
        if (!vd_trimmed(x, "message_id"))
            add(fmt::format("node '{}' (act.email.attachments) needs a message_id (supports ${{message_id}})", id));
    } else if (k == "wait.delay") {
        // The route must be among those declared; further routes do no harm.
        if (!vd_has_route(n, "done"))
            add(fmt::format("node '{}' (wait.delay) needs route [\"done\"]", id));
    } else if (k == "wait.reply") {
        // Both routes are required, and the message names both even when one is declared.
        if (!vd_has_route(n, "reply") || !vd_has_route(n, "timeout"))
            add(fmt::format("node '{}' (wait.reply) needs routes [\"reply\", \"timeout\"]", id));
    } else if (k == "start.channel") {
        // Unlike the notify and deliver nodes, a channel start also accepts the sub-input and
        // "secretary_" spellings.
        if (!vd_known_channel_input(vd_display(x, "channel"), channels))
            add(fmt::format("node '{}' references unknown channel input '{}'", id, vd_display(x, "channel")));
    } else if (k == "start.fs_input") {
        // Stops at the first key present, leaving `w` null when there is none. An empty "fs_input"
        // is therefore reported even if "input" is filled in.
        const Json* w = nullptr;
        for (auto key : {"fs_input", "input", "entry"})
            if ((w = vd_member(x, key)))
                break;
        if (!w || !w->is_string() || w->get_ref<const std::string&>().empty())
            add(fmt::format("node '{}' needs a Files & Folders watcher (fs_input)", id));
    } else if (k == "start.folder" || k == "start.file_update") {
        // "input" counts only when "fs_input" is absent. {"fs_input": "", "input": "w1"} has no
        // watcher and needs a path.
        bool watcher = vd_member(x, "fs_input") ? vd_non_empty(x, "fs_input") : vd_non_empty(x, "input");
        if (!watcher && !vd_non_empty(x, "path"))
            add(fmt::format("node '{}' needs either a watcher (fs_input) or a path", id));
    } else if (k == "start.briefing") {
        if (!vd_non_empty(x, "cron"))
            add(fmt::format("node '{}' (start.briefing) needs a cron", id));
    }
}

void vd_check_interactions(const Node& n, std::vector<std::string>& out)
{
    for (const auto& i : n.interactions) {
        // Disabled interactions skip every check, including the one for an unknown kind.
        if (!i.enabled)
            continue;
        const Json& c = i.config;
        const std::string& k = i.kind;
        std::string_view need;
        bool ok = true;
        if (k.empty()) {
            out.push_back(fmt::format("node '{}' has an interaction with empty kind", n.id));
            // Already reported, and `need` has no text for it, so the shared message at the end is
            // skipped.
            continue;
        } else if (k == "task") {
            // The comma joins two assignments: the outcome goes into `ok` and the matching message
            // ending into `need`, which is used only when `ok` is false.
            ok = vd_trimmed(c, "title"), need = "(task) needs a title";
        } else if (k == "note") {
            ok = vd_trimmed(c, "content"), need = "(note) needs content";
        } else if (k == "event") {
            ok = vd_trimmed(c, "title") && vd_trimmed(c, "start"), need = "(event) needs title + start";
        } else if (k == "channel") {
            ok = vd_non_empty(c, "channel") && vd_trimmed(c, "to"), need = "(channel) needs channel + to";
        } else if (k == "archive") {
            ok = !vd_first_trimmed(c, {"source", "path"}).empty(), need = "(archive) needs a source";
        } else if (k == "workflow") {
            ok = vd_trimmed(c, "workflow_id"), need = "(workflow) needs a workflow_id";
        } else {
            out.push_back(fmt::format("node '{}' has unknown interaction kind '{}'", n.id, k));
            continue;
        }
        // Builds texts such as "node 'n1' interaction 'i1' (task) needs a title".
        if (!ok)
            out.push_back(fmt::format("node '{}' interaction '{}' {}", n.id, i.id, need));
    }
}

}  // namespace

std::vector<std::string> validate(const Workflow& wf, const std::vector<std::string>& staff_ids,
                                  const std::vector<std::string>& channel_ids)
{
    std::vector<std::string> out;
    // Insertion fails for each repeat of an id, so three nodes with the same id give two messages.
    std::set<std::string> seen;
    for (const auto& n : wf.nodes)
        if (!seen.insert(n.id).second)
            out.push_back(fmt::format("duplicate node id '{}'", n.id));

    // An empty workflow gets both messages here; the branch below handles one that has nodes but
    // no start among them.
    if (wf.nodes.empty()) {
        out.push_back("workflow has no nodes");
        out.push_back("workflow has no start node");
    } else if (std::none_of(wf.nodes.begin(), wf.nodes.end(),
                            [](const Node& n) { return models::is_start_kind(n.kind); })) {
        out.push_back("workflow has no start node");
    }

    for (const auto& e : wf.edges) {
        const Node* from = wf.find_node(e.from);
        if (!from)
            out.push_back(fmt::format("edge '{}' references unknown from node '{}'", e.from, e.from));
        if (!wf.find_node(e.to))
            out.push_back(fmt::format("edge '{}-{}' references unknown to node '{}'", e.from, e.route, e.to));
        // Applies only when the source node exists and declares routes; without declared routes
        // any route is accepted. "done" passes in every case. For routes ["reply"], an edge on
        // "timeout" is reported and one on "done" is not.
        if (from && !from->routes.empty() && e.route != "done" && !vd_has_route(*from, e.route))
            out.push_back(fmt::format("edge '{}-{}' route not declared in node '{}' routes {}", e.from, e.route,
                                      e.from, vd_route_list(from->routes)));
    }

    for (const auto& n : wf.nodes) {
        vd_check_kind(n, staff_ids, channel_ids, out);
        vd_check_interactions(n, out);
    }

    for (const auto& entry : wf.meta.deliver_to) {
        // Only the part before the first "|" is checked as a channel, and entries without a bar
        // are skipped. "mail|x" looks up "mail", while "|x" looks up an empty name and is
        // reported.
        auto bar = entry.find('|');
        if (bar == std::string::npos)
            continue;
        std::string channel = entry.substr(0, bar);
        if (!vd_known(channel_ids, channel))
            out.push_back(fmt::format("deliver_to references unknown channel '{}'", channel));
    }
    return out;
}

}  // namespace pelunox::workflows
