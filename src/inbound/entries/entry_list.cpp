/*
 * Joins several stores into one list: the channels give the base entries, the decision trail and
 * the sessions add group conversations, and the published workflows are matched against each
 * entry's id and filtered feed. list_entries reads the published workflows once and hands that one
 * list down, so every entry of a call is resolved against the same workflows. An entry's id has to
 * be final before resolve_rules runs, because the matching starts from it. Sorting comes last,
 * over finished entries. twin_listeners and peer_row_from_skill_state can also be called on their
 * own and do their own reading.
 */
#include "inbound/entries/entry_list.hpp"

#include <algorithm>
#include <set>

#include "connectors/manager.hpp"
#include "core/text/unicode.hpp"
#include "inbound/entries/entry_workflows.hpp"
#include "inbound/entries/trail_ops.hpp"
#include "input_rules/decision_trail.hpp"
#include "input_rules/secretary_lookup.hpp"
#include "models/company_ids.hpp"
#include "skills/server/state_store.hpp"
#include "stores/session_store.hpp"
#include "unicode/case.hpp"
#include "workflows/workflow_store.hpp"

namespace pelunox::input_rules {

namespace {

// How many trail entries of a channel are looked at for its groups: the
// whole trail.
constexpr std::size_t kTrailScan = 200;

PublishedList read_published(const inbound::EntriesHandle& app)
{
    return workflows::WorkflowStore(app.data_dir, app.workflow_caches).all_published();
}

// A missing key, a value of another type and a config that is no object all read as "", so callers
// only have to test for empty.
std::string config_text(const Json& config, const char* key)
{
    if (!config.is_object())
        return {};
    auto it = config.find(key);
    return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The "channel" values of the workflow's start nodes that are the entry's
// id or its filtered feed, in node order.
std::vector<std::string> heard_names(const models::Workflow& wf, const std::string& id, const std::string& feed)
{
    // Names are not made unique here: two start nodes on the same id give it twice, and
    // resolve_rules drops the repeat.
    std::vector<std::string> names;
    for (const auto& node : wf.nodes) {
        if (node.kind != "start.channel" || !node.extra.is_object())
            continue;
        auto it = node.extra.find("channel");
        if (it == node.extra.end() || !it->is_string())
            continue;
        const auto& name = it->get_ref<const std::string&>();
        if (name == id || name == feed)
            names.push_back(name);
    }
    return names;
}

// Channel "c1" and peer "42" give the id "c1/group:42". Matching is by the whole name, so a
// workflow that listens to plain "c1" is not listed under the group.
InputEntry group_entry(const connectors::Channel& channel, const std::string& peer, std::string title,
                       const PublishedList& published)
{
    InputEntry e = base_entry_for(channel);
    e.id = channel.id + "/group:" + peer;
    e.channel = channel.id;
    e.title = std::move(title);
    e.feeds = {e.id, filtered_feed(e.id)};
    resolve_rules(published, e);
    return e;
}

// The group conversations of a social channel: from the trail, then (for a
// web app) from the sessions whose peer the app's skill knows as a group.
void add_groups(const inbound::EntriesHandle& app, const connectors::Channel& channel, const PublishedList& published,
                std::vector<InputEntry>& out)
{
    const std::string app_id = config_text(channel.config, "webapp");
    std::set<std::string> seen;
    for (const auto& t : app.decision_trail->recent(channel.id, kTrailScan)) {
        // The order of the tests matters: the peer is marked as seen only once it is known to be a
        // group, so a private row cannot hide a later group row with the same peer. The set also
        // carries over to the session pass below.
        if (t.peer_kind != "group" || t.peer.empty() || !seen.insert(t.peer).second)
            continue;
        std::string title = "Group " + t.peer;
        if (!app_id.empty())
            if (auto row = peer_row_from_skill_state(app, channel.id, app_id, t.peer); row && !row->name.empty())
                title = row->name;
        out.push_back(group_entry(channel, t.peer, std::move(title), published));
    }
    if (app_id.empty())
        return;
    // The peers are copied out first so that the session lock is released before
    // peer_row_from_skill_state takes the channels lock and loads the skill's state.
    std::vector<std::pair<std::string, std::string>> pairs;
    {
        auto sessions = app.sessions().lock();
        for (const auto& s : sessions->list_sessions(""))
            if (s.channel == channel.id && !unicode_blank(s.peer))
                pairs.emplace_back(std::string(unicode_trim(s.peer)), std::string(unicode_trim(s.peer_title)));
    }
    for (auto& [peer, peer_title] : pairs) {
        // Marked before the lookup, so a peer with many sessions costs one load of the skill state
        // even when it turns out to be no group.
        if (!seen.insert(peer).second)
            continue;
        auto row = peer_row_from_skill_state(app, channel.id, app_id, peer);
        // A session alone does not prove a group, so a peer the skill does not know is left out
        // here; a group from the trail is listed even without a skill row.
        if (!row || row->kind != "group")
            continue;
        // The skill's name wins, then the session's title, then a made-up one such as "Group 42".
        std::string title = !row->name.empty() ? row->name : !peer_title.empty() ? peer_title : "Group " + peer;
        out.push_back(group_entry(channel, peer, std::move(title), published));
    }
}

}  // namespace

std::vector<InputEntry> list_entries(const inbound::EntriesHandle& app)
{
    // The lock ends with this statement; peer_row_from_skill_state takes the same one again
    // further down.
    auto channels = app.connectors->channels().lock()->list();
    const PublishedList published = read_published(app);
    auto lookup = secretary_lookup(app);
    std::vector<InputEntry> out;
    for (const auto& channel : channels) {
        if (channel.builtin)
            continue;
        for (auto& e : entries_from_channel(channel)) {
            // Only a web-app channel with an owner gets its uid from the owner's inbox contract;
            // other entries keep what entries_from_channel gave them.
            if (e.kind == "social" && is_webapp_channel(channel))
                if (auto owner = lookup->owner_of(channel)) {
                    auto contract = lookup->inbox_uid_contract(*owner);
                    e.uid = contract.uid;
                    e.uid_stable = contract.stable;
                }
            resolve_rules(published, e);
            out.push_back(std::move(e));
        }
        if (is_social_channel(channel))
            add_groups(app, channel, published, out);
    }
    // Lower-cased once per entry, not once per comparison.
    std::vector<std::pair<std::string, std::string>> keys;
    // Positions are sorted instead of entries, so keys[i] keeps belonging to out[i] during the
    // sort. Titles "beta" and "Alpha" in one channel start as order {0, 1} and end as {1, 0}.
    std::vector<std::size_t> order(out.size());
    keys.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        keys.emplace_back(unicode::lower_case(out[i].channel), unicode::lower_case(out[i].title));
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<InputEntry> sorted;
    sorted.reserve(out.size());
    // Each position occurs once in the order, so no entry is moved from twice.
    for (auto i : order)
        sorted.push_back(std::move(out[i]));
    return sorted;
}

void resolve_rules(const PublishedList& published, InputEntry& entry)
{
    const std::string feed = filtered_feed(entry.id);
    for (const auto& [workspace, p] : published) {
        const auto& wf = p.doc;
        auto names = heard_names(wf, entry.id, feed);
        if (names.empty())
            continue;
        // System workflows become rules of a room and count only while enabled; a user workflow is
        // listed even when disabled.
        if (wf.meta.system) {
            if (wf.disabled)
                continue;
            // One workflow can give two rules: a node on the entry's id gives "direct" and a node
            // on its feed gives "filtered".
            for (const auto& name : names) {
                std::string mode = name == entry.id ? "direct" : "filtered";
                // A rule is known by room and mode, so two workflows of one room that hear the
                // entry the same way show as one rule, with the title of the first.
                bool known = std::any_of(entry.rules.begin(), entry.rules.end(), [&](const InputRule& r) {
                    return r.group_id == wf.meta.group && r.mode == mode;
                });
                if (!known)
                    entry.rules.push_back({std::move(mode), wf.meta.group, wf.meta.group_title, name});
            }
            continue;
        }
        // Compared by workflow id alone: the same id in a second workspace is not added, and the
        // first workspace found stays.
        bool known = std::any_of(entry.workflows.begin(), entry.workflows.end(),
                                 [&](const WorkflowRule& w) { return w.workflow_id == wf.id; });
        if (!known)
            entry.workflows.push_back({wf.id, wf.name, workspace});
    }
}

void resolve_rules(const inbound::EntriesHandle& app, InputEntry& entry) { resolve_rules(read_published(app), entry); }

std::vector<std::string> twin_listeners(const inbound::EntriesHandle& app, std::string_view channel_id)
{
    const std::string feed = filtered_feed(channel_id);
    std::vector<std::string> groups;
    for (const auto& [workspace, p] : read_published(app)) {
        const auto& wf = p.doc;
        if (!wf.meta.system)
            continue;
        // The slash keeps longer names apart: a feed "f1" is heard by "f1" and "f1/group:42", but
        // not by "f10".
        auto hears = std::find_if(wf.nodes.begin(), wf.nodes.end(), [&](const models::Node& node) {
            if (node.kind != "start.channel")
                return false;
            auto name = listened_name(node);
            return name && (*name == feed || name->starts_with(feed + "/"));
        });
        if (hears == wf.nodes.end() || wf.disabled)
            continue;
        // A room with several listening workflows is listed once, at the place of its first one.
        if (std::find(groups.begin(), groups.end(), wf.meta.group) == groups.end())
            groups.push_back(wf.meta.group);
    }
    return groups;
}

std::optional<PeerRow> peer_row_from_skill_state(const inbound::EntriesHandle& app, std::string_view channel_id,
                                                 std::string_view app_id, std::string_view peer)
{
    // A channel that is not found, or whose config names no company, falls back to the company
    // "default".
    auto channel = app.connectors->channels().lock()->get(channel_id);
    std::string company = "default";
    if (channel && channel->config.is_object())
        if (auto it = channel->config.find("company"); it != channel->config.end() && it->is_string())
            company = it->get<std::string>();
    auto skill = app.skills_for_company(models::normalize_company_id(company)).get("webapp-" + std::string(app_id));
    if (!skill)
        return std::nullopt;
    Json state = skills::server::skill_state_load(skills::server::EndpointSkill{skill->name, skill->dir, {}});
    const Json* at = &state;
    // Walks down one level per key, for example "ch:c1", "peers", "42". The pointer refers into
    // `state`, so `state` has to stay alive and unchanged until the row has been copied out.
    for (std::string key : {"ch:" + std::string(channel_id), std::string("peers"), std::string(peer)}) {
        if (!at->is_object())
            return std::nullopt;
        auto it = at->find(key);
        if (it == at->end())
            return std::nullopt;
        at = &*it;
    }
    // Fields missing from the peer's object come back as empty texts, so a row can exist with an
    // empty kind.
    if (!at->is_object())
        return std::nullopt;
    return PeerRow{config_text(*at, "name"), config_text(*at, "kind"), config_text(*at, "username")};
}

}  // namespace pelunox::input_rules
