// The channel tool: listing the channels, muting and unmuting senders,
// publishing onto a web app's filtered feed, sending to a peer and calling
// a channel's interfaces. Every answer is the observation text; nothing
// raises to the caller.

#include "tools/channel_tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "connectors/catalog.hpp"
#include "connectors/manager.hpp"
#include "core/async.hpp"
#include "core/blocking.hpp"
#include "core/random.hpp"
#include "core/text/hex.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "groups/group_store.hpp"
#include "guard/act.hpp"
#include "models/mobile_number.hpp"
#include "platform/private_files.hpp"
#include "plugins/dispatch.hpp"
#include "plugins/manager.hpp"
#include "services/turn_services.hpp"
#include "stores/ids.hpp"
#include "stores/session_store.hpp"
#include "tools/held.hpp"
#include "tools/tools.hpp"
#include "unicode/case.hpp"
#include "workspace_caps/manifest.hpp"
#include "workspace_caps/operations.hpp"

namespace pelunox::tools {

namespace asio = boost::asio;

namespace {

// Longest wait for the phone's save before channel_call goes on to the interface itself. The
// timeout text in phonebook_save_first spells out the same 30s by hand, so the two must change
// together.
constexpr std::chrono::seconds kPhonebookLimit{30};

// Takes no lock itself: it walks the store it is given, so a caller builds this text while still
// holding the store's lock.
std::string unknown_channel(std::string_view requested, const connectors::ChannelStore& store)
{
    return fmt::format("Error: unknown channel '{}' (connected: {}). Call channel(operation='list') to see the real "
                       "channel ids.",
                       requested, connectors::available_channel_ids(store));
}

std::string pretty(const Json& value)
{
    // Invalid UTF-8 in a title or id is replaced in the output; the default handler would throw
    // here.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

connectors::ConnectorManager& manager_of(const Tools& t)
{
    return *t.state->connectors;
}

// " (Note: 'x' was resolved to channel 'y'.)" when the request named the
// channel another way.
std::string resolution_note(const std::string& requested, const std::string& resolved)
{
    // The comparison is exact, so a request that differs only in case, or that fell back to the
    // desk channel, gets the note too.
    if (requested == resolved)
        return "";
    return fmt::format(" (Note: '{}' was resolved to channel '{}'.)", requested, resolved);
}

// Both callers run this after the block holding the store's lock has ended, so a listener that
// reads the store in response does not meet that lock. The event carries the channel id and not
// the new list.
void emit_channels_updated(const Tools& t, const std::string& channel_id)
{
    Json payload = Json::object();
    payload["channel"] = channel_id;
    events::emit_global(t.state->events, "channels.updated", std::move(payload));
}

// The ignore entry that `peer` names: an exact peer, else one whose peer
// or an alias has the same key, else the only entry whose title it is.
std::optional<std::string> unignore_target(const connectors::Channel& c, const std::string& peer)
{
    // The exact pass covers the whole list before any looser one starts. Otherwise an earlier
    // entry that merely shares the normalized key could be removed in place of the one named.
    for (const auto& e : c.ignore)
        if (e.peer == peer)
            return e.peer;
    const std::string key = connectors::Channel::normalized_peer(peer);
    for (const auto& e : c.ignore) {
        if (connectors::Channel::normalized_peer(e.peer) == key)
            return e.peer;
        for (const auto& alias : e.aliases)
            if (connectors::Channel::normalized_peer(alias) == key)
                return e.peer;
    }
    // Titles are not unique, so this pass counts its hits instead of stopping at the first. Two
    // entries titled "Anna" give matches == 2 and no target, and channel_unignore then answers
    // with the list of ids.
    const std::string lower = unicode::lower_case(peer);
    std::optional<std::string> titled;
    int matches = 0;
    for (const auto& e : c.ignore) {
        std::string_view title = unicode_trim(e.title);
        if (!title.empty() && unicode::lower_case(title) == lower) {
            ++matches;
            titled = e.peer;
        }
    }
    return matches == 1 ? titled : std::nullopt;
}

// The copies of the files an interface call hands over, in folders of the
// manager's own, removed when the call is done.
struct HandedFiles {
    std::vector<std::filesystem::path> folders;
    HandedFiles() = default;
    // A copy would remove the same folders in its own destructor, possibly while the channel still
    // reads from them.
    HandedFiles(const HandedFiles&) = delete;
    HandedFiles& operator=(const HandedFiles&) = delete;
    ~HandedFiles()
    {
        // The error_code overload reports a failed removal through ec instead of throwing out of a
        // destructor, and the loop still goes on to the next folder.
        std::error_code ec;
        for (const auto& f : folders)
            std::filesystem::remove_all(f, ec);
    }
};

// A file named in an interface call must be a regular file that the turn's
// guard lets it read; relative names are the workspace's. It is opened once
// and judged by what it is, and its bytes are copied through that
// descriptor into a folder of the manager's (which the model's processes
// never reach), under the same name: the arguments carry the copy's path, so
// the channel, which reads the file later by its path, reads what was
// judged, not what a link flipped since leads to. The refusal text, or
// nothing.
std::optional<std::string> check_named_files(const Tools& t, Json& args, HandedFiles& handed)
{
    if (!args.is_object())
        return std::nullopt;
    // A call may carry more than one of these keys, and each gets a folder and a copy of its own.
    // When a later key is refused, the folders already made for earlier ones are in `handed` and
    // go with it.
    for (const char* key : {"file", "file_path", "path"}) {
        auto it = args.find(key);
        // Missing, non-string and empty values are left as they are for the channel to judge.
        if (it == args.end() || !it->is_string() || it->get<std::string>().empty())
            continue;
        const std::string given = it->get<std::string>();
        std::filesystem::path full = t.resolve_path(given);
        std::error_code ec;
        const std::string not_regular = fmt::format("Error: '{}' is not a regular file", given);
        // This test by path only gives an early answer before the guard is consulted. The one that
        // counts is S_ISREG on the opened file below, because the path may lead elsewhere by the
        // time the guard has answered.
        if (!std::filesystem::is_regular_file(full, ec))
            return not_regular;
        if (auto refused = t.gate_read(full))
            return refused;
        auto opened = t.open_judged(full, O_RDONLY);
        if (!opened)
            return opened.error().answer(fmt::format("Error: cannot read '{}': ", given));
        if (!S_ISREG(opened->st.st_mode))
            return not_regular;
        // Twelve random bytes give a folder name of 24 hex digits, so two calls handing over files
        // of the same name do not overwrite each other's copy.
        const std::filesystem::path folder = t.data_root() / "cache" / "channel-files" / hex_lower(random_bytes(12));
        // With an empty data root the folder would be a relative path under the process's working
        // directory, so that case is refused before make_private_dir runs.
        if (t.data_root().empty() || !platform::make_private_dir(folder))
            return fmt::format("Error: cannot hand '{}' to the channel: no folder of the manager's for it", given);
        // Recorded as soon as it exists, ahead of the steps that can still fail, so that each
        // return below leaves the folder to the destructor of HandedFiles.
        handed.folders.push_back(folder);
        Place place;
        // O_NOFOLLOW and O_DIRECTORY make this open fail when the last component is a link or
        // anything but a directory. O_PATH yields a handle that names the place without opening it
        // for reading.
        place.folder.reset(held::open_at(AT_FDCWD, folder, O_PATH | O_DIRECTORY | O_NOFOLLOW));
        place.name = full.filename().string();
        // These names cannot stand for a file inside the folder, so the copy gets a fixed one.
        // Otherwise the channel sees the file's own name.
        if (place.name.empty() || place.name == "." || place.name == "..")
            place.name = "file";
        place.real = folder / place.name;
        if (!place.folder)
            return fmt::format("Error: cannot hand '{}' to the channel: {}", given, std::strerror(errno));
        if (auto copied = held::replace_from(place, opened->fd.get()); !copied)
            return fmt::format("Error: cannot hand '{}' to the channel: {}", given, copied.error().message());
        *it = place.real.string();
    }
    return std::nullopt;
}

// The phone-book line put before an "add_contact" call's answer when a
// phone is connected: the contact is saved there first.
asio::awaitable<std::string> phonebook_save_first(const Tools& t, const Json& args,
                                                  std::function<bool(std::string_view)> approval)
{
    // Gives "" for a missing or non-string member and when args is no object. The trimmed view
    // points into a temporary string, so it is copied before that temporary ends. The coroutine
    // holds args by reference across its waits, which works because channel_call awaits it at once
    // and keeps args in its own frame.
    auto member = [&](const char* key) {
        if (args.is_object())
            if (auto it = args.find(key); it != args.end() && it->is_string())
                return std::string(unicode_trim(it->get<std::string>()));
        return std::string();
    };
    const std::string name = member("name");
    const std::string handle = member("handle");
    // An empty result means there is nothing to tell: channel_call then answers with the
    // interface's text alone.
    if (name.empty() || handle.empty())
        co_return std::string();
    const std::string digits = models::ascii_digits(handle);
    // A handle with fewer than ten digits is not taken for a phone number: "@anna99" has two, so
    // the phone is left out, while "+1 555 010 2030" has eleven and goes on.
    if (digits.size() < 10)
        co_return std::string();
    // The lock on the device list lasts only for this condition, so it is not held across the
    // co_await further down.
    if (!t.state->mobile_devices || t.state->mobile_devices->lock()->empty())
        co_return std::string();

    std::shared_ptr<plugins::PluginManager> manager = t.state->plugins ? t.state->plugins->get() : nullptr;
    // No failure in this function stops the import. Each becomes a line of text, and channel_call
    // runs the interface whatever it says.
    if (!manager)
        co_return "phone-book: Unknown tool: mobile_add_contact \u2014 continuing with the app import.\n";
    Json request = Json::object();
    request["name"] = name;
    request["phone"] = digits;
    CancelToken expired;
    asio::steady_timer timer(co_await asio::this_coro::executor, kPhonebookLimit);
    // Cancelling the timer also runs this handler, but with an error code, so only a wait that
    // truly ran out cancels the token.
    timer.async_wait([expired](boost::system::error_code ec) mutable {
        if (!ec)
            expired.cancel();
    });
    auto save = plugins::dispatch_tool(std::move(manager), "mobile_add_contact", std::move(request), std::move(approval));
    // Whichever comes first ends the wait: the save's text, or the token, which leaves the result
    // empty.
    std::optional<std::string> result = co_await race_abandon(std::move(save), expired);
    // Without this the wait would stay pending for the rest of the 30 seconds after a quick save.
    timer.cancel();
    if (!result)
        co_return "phone-book: save timed out after 30s (device unreachable?) \u2014 continuing with the app import.\n";
    // The tool reports failure only through the start of its text. A failure worded with another
    // prefix would be announced below as a saved contact.
    if (result->starts_with("Error:") || result->starts_with("Unknown"))
        co_return fmt::format("phone-book: {} \u2014 continuing with the app import.\n", *result);
    co_return fmt::format("phone-book: saved '{}' on the paired phone ({}) \u2014 continuing with the app import.\n",
                          name, *result);
}

}  // namespace

// ---- helpers ----

namespace channels {

Result<std::string> resolve_ignore_channel(const connectors::ChannelStore& store, std::string_view requested,
                                           std::string_view desk)
{
    // An exact id wins before any folding. With "shop" and "secretary-shop" both stored, "shop"
    // names the first, while "Shop" is no exact id, matches both once lower-cased and is refused
    // as ambiguous.
    if (store.get(std::string(requested)))
        return std::string(requested);
    std::string_view trimmed = unicode_trim(requested);
    while (!trimmed.empty() && trimmed.front() == '/')
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    const std::string key = unicode::lower_case(trimmed);

    std::vector<std::string> candidates;
    for (const auto& c : store.list()) {
        const std::string id = unicode::lower_case(c.id);
        // The id itself in other case or with slashes counts as well
        // ("Secretary-Shop/" names secretary-shop).
        bool hit = id == key || id == "secretary-" + key || id.ends_with("-" + key);
        // The web app is looked at only when the id did not match, and a channel is added once at
        // most, so one that matches both ways does not look ambiguous.
        if (!hit && c.config.is_object())
            if (auto it = c.config.find("webapp"); it != c.config.end() && it->is_string() &&
                                                   !it->get<std::string>().empty())
                hit = unicode::lower_case(it->get<std::string>()) == key;
        if (hit)
            candidates.push_back(c.id);
    }
    if (candidates.size() == 1)
        return candidates.front();
    // An ambiguous name is never guessed: muting on the wrong channel would
    // go unnoticed.
    if (candidates.size() > 1) {
        std::string list;
        for (const auto& c : candidates)
            list += (list.empty() ? "" : ", ") + c;
        return fail(
            fmt::format("Error: channel '{}' is ambiguous (it matches {}). Name one of these ids.", requested, list));
    }
    // Reached only when nothing matched, since an ambiguous name has already returned. The caller
    // learns of the substitution through resolution_note. An empty desk turns this fallback off,
    // which is how channel_ignore_list reports an unknown name instead of listing another channel.
    if (!desk.empty() && store.get(std::string(desk)))
        return std::string(desk);
    return fail(unknown_channel(requested, store));
}

std::string compact_ignore_list(const connectors::Channel& channel)
{
    if (channel.ignore.empty())
        return "(none)";
    std::string out;
    for (const auto& e : channel.ignore) {
        if (!out.empty())
            out += ", ";
        // A blank title counts as none, so the entry reads "id" and not "id ()".
        std::string_view title = unicode_trim(e.title);
        out += title.empty() ? e.peer : fmt::format("{} ({})", e.peer, title);
    }
    return out;
}

}  // namespace channels

// ---- the session's conversation ----

Tools::DeskBinding Tools::desk_binding() const
{
    // The session lock ends with this statement and the result is made of copies, so callers can
    // lock the channel store next without holding both. A session that is gone gives empty fields,
    // which callers read as having no desk.
    std::optional<models::Session> s = state->sessions().lock()->get_session(session_id);
    if (!s)
        return {};
    return {s->channel, s->peer, s->peer_title};
}

// A true result lets channel_send skip the guard for a peer that is not on the allow list, so
// every doubtful case here answers false.
bool Tools::in_auto_output_group() const
{
    std::optional<std::string> key = state->sessions().lock()->key_of(session_id);
    if (!key || !key->starts_with("group:"))
        return false;
    // The key is "group:<id>", optionally followed by ":" and more. "group:g42:r1" becomes
    // "g42:r1" and then "g42"; without a second colon find gives npos and the whole rest is kept.
    std::string group_id = key->substr(6);
    group_id = group_id.substr(0, group_id.find(':'));
    if (group_id.empty())
        return false;
    std::optional<groups::Group> g = state->groups().lock()->get(group_id);
    return g && g->auto_output;
}

// ---- listing and ignore lists ----

std::string Tools::list_channels() const
{
    Json list = Json::array();
    {
        // The lock covers only the walk over the store; the text is formatted after this block.
        auto store = manager_of(*this).channels().lock();
        for (const auto& c : store->list())
            list.push_back(connectors::channel_listing_json(c));
    }
    return pretty(Json{{"channels", std::move(list)}});
}

std::string Tools::channel_ignore(const std::string& channel, const std::string& peer, const std::string& title) const
{
    const DeskBinding desk = desk_binding();
    std::string p(unicode_trim(peer));
    std::string t(unicode_trim(title));
    // A sender named by the display name the desk knows is muted under its
    // peer id.
    if (!desk.peer.empty() && !p.empty()) {
        const std::string lower = unicode::lower_case(p);
        const std::string desk_title(unicode_trim(desk.peer_title));
        // With a desk peer "4477" titled "Anna", a request to mute "anna" is stored as peer
        // "4477", and the title "Anna" is filled in when none was given.
        if (lower == unicode::lower_case(desk.peer) || (!desk_title.empty() && lower == unicode::lower_case(desk_title))) {
            p = desk.peer;
            if (t.empty())
                t = desk_title;
        }
    }
    if (p.empty())
        return "Error: peer id is required";

    std::string resolved;
    bool added = false;
    {
        // Resolving, changing and storing happen under one lock. put writes the whole channel
        // back, so a change made by someone else between get and put would be lost if the lock
        // were released in between.
        auto store = manager_of(*this).channels().lock();
        auto id = channels::resolve_ignore_channel(*store, channel, desk.channel);
        if (!id)
            return id.error().message();
        resolved = *id;
        // The dereference needs no test: the resolver returns only ids found in this store, and
        // the lock has been held since.
        connectors::Channel c = *store->get(resolved);
        added = c.ignore_peer_with_aliases(p, t, {});
        if (added)
            (void)store->put(c);  // a stored channel's id is one the store takes
    }
    // An entry that was already there causes neither a write nor an event.
    if (!added)
        return fmt::format("Peer '{}' was already ignored on '{}'.", p, resolved);
    emit_channels_updated(*this, resolved);
    return fmt::format("Peer '{}' is now ignored on '{}'.{} Their messages will no longer reach the office (restore "
                       "with channel(operation='unignore') or from the inbox's ignored list).",
                       p, resolved, resolution_note(channel, resolved));
}

std::string Tools::channel_unignore(const std::string& channel, const std::string& peer) const
{
    const std::string p(unicode_trim(peer));
    if (p.empty())
        return "Error: peer is required (the ignored sender's id or display name \u2014 call "
               "channel(operation='ignore_list') to see them)";
    const DeskBinding desk = desk_binding();
    std::string resolved, target;
    {
        auto store = manager_of(*this).channels().lock();
        auto id = channels::resolve_ignore_channel(*store, channel, desk.channel);
        if (!id)
            return id.error().message();
        resolved = *id;
        connectors::Channel c = *store->get(resolved);
        // Works on a copy of the channel, so the refusal below leaves the stored list untouched.
        std::optional<std::string> found = unignore_target(c, p);
        if (!found)
            return fmt::format("Error: '{}' is not on the ignore list of '{}'. Ignored senders there: {}", p,
                               resolved, channels::compact_ignore_list(c));
        // The stored spelling is what gets removed and reported, which may differ from what was
        // asked: a title or an alias ends up here as the entry's peer id.
        target = *found;
        c.unignore_peer(target);
        (void)store->put(c);  // a stored channel's id is one the store takes
    }
    emit_channels_updated(*this, resolved);
    return fmt::format("Peer '{}' is no longer ignored on '{}'.{} Their messages will reach the office again.", target,
                       resolved, resolution_note(channel, resolved));
}

std::string Tools::channel_ignore_list(const std::string& channel) const
{
    auto store = manager_of(*this).channels().lock();
    // A named channel is listed even when it ignores nobody. Without a name, only channels with at
    // least one entry appear.
    if (!unicode_blank(channel)) {
        auto id = channels::resolve_ignore_channel(*store, channel, "");
        if (!id)
            return id.error().message();
        return pretty(connectors::channel_ignore_listing_json(*store->get(*id)));
    }
    Json list = Json::array();
    for (const auto& c : store->list())
        if (!c.ignore.empty())
            list.push_back(connectors::channel_ignore_listing_json(c));
    if (list.empty())
        return "No senders are currently ignored on any channel.";
    return pretty(Json{{"channels", std::move(list)}});
}

// ---- publishing onto a web app's feed ----

std::string Tools::secretary_publish(const std::string& text) const
{
    if (unicode_blank(text))
        return "Error: text is required";
    const DeskBinding desk = desk_binding();
    if (desk.channel.empty())
        return "Error: this session has no channel bound \u2014 publishing only works while handling an inbound "
               "message.";
    std::string app;
    // The feed is named after the configured web app, else after the channel id without its
    // "secretary-" prefix of ten characters. A channel "secretary-shop" with no web app gives
    // "shop" and so the feed "secretary_shop", with an underscore where the id has a hyphen.
    if (std::optional<connectors::Channel> c = manager_of(*this).channels().lock()->get(desk.channel))
        if (c->config.is_object())
            if (auto it = c->config.find("webapp"); it != c->config.end() && it->is_string())
                app = it->get<std::string>();
    if (app.empty())
        app = desk.channel.starts_with("secretary-") ? desk.channel.substr(10) : desk.channel;
    const std::string feed = "secretary_" + app;

    // The message goes out under the desk's peer and title, so the groups see it as coming from
    // the sender being handled and not from this session.
    connectors::InboundMessage m;
    m.channel_id = feed;
    m.peer = desk.peer;
    m.peer_title = desk.peer_title;
    m.text = text;
    // Made anew each time, so publishing the same text twice yields two messages with different
    // ids.
    m.platform_msg_id = stores::new_id() + "-" + stores::now_iso();
    const size_t receivers = manager_of(*this).publish_inbound(std::move(m));
    // Nobody listening means nothing received it: say so rather than claim
    // the rooms have it.
    if (receivers == 0)
        return fmt::format("Error: nothing listens on the filtered feed '{}' right now \u2014 the text was not "
                           "delivered to any group.",
                           feed);
    return fmt::format("Published onto the filtered feed '{}'. Every group whose input listens there received it.",
                       feed);
}

// ---- sending and interface calls ----

asio::awaitable<std::string> Tools::channel_send(std::string channel, std::string to, std::string text,
                                                 std::string reply_to, std::string reply_date) const
{
    connectors::ConnectorManager& manager = manager_of(*this);
    std::optional<connectors::Channel> found;
    std::string unknown;
    {
        // The lock must end before the first co_await, because the guard's question and the send
        // can take long. What follows works on the copy in `found`; the error text is built here
        // because it reads the store.
        auto store = manager.channels().lock();
        found = store->get(channel);
        if (!found)
            unknown = unknown_channel(channel, *store);
    }
    if (!found)
        co_return unknown;

    // Compared character for character: another spelling of an allowed peer is not recognised and
    // goes through the guard.
    const bool trusted = std::find(found->allow_from.begin(), found->allow_from.end(), to) != found->allow_from.end();
    if (!trusted && !in_auto_output_group()) {
        const std::string action = fmt::format("send a message to {} on channel {}", to, channel);
        // Deny refuses without asking and Confirm asks the user. Under any other policy, or with
        // no guard, the message is sent directly.
        if (guard && guard_policy == guard::Policy::Deny)
            co_return fmt::format("{} {} \u2014 denied by guard policy", guard::kRefusal, action);
        if (guard && guard_policy == guard::Policy::Confirm) {
            std::shared_ptr<AskUser> ask = questions;
            // The question blocks until it is answered, so it runs on a worker, which gets its own
            // copies of the asker and the text. With nobody to ask, the empty result counts as a
            // refusal.
            std::function<std::optional<std::vector<std::string>>()> body = [ask, action] {
                if (!ask || !*ask)
                    return std::optional<std::vector<std::string>>();
                return (*ask)(fmt::format("{} \u2014 allow it?", action), {"Allow", "Deny"}, "guard");
            };
            std::optional<std::vector<std::string>> answers;
            try {
                answers = co_await run_blocking(std::move(body));
            } catch (const std::exception&) {
                // A question that fails with an exception is treated like one left unanswered, so
                // the test below refuses the send.
                answers.reset();
            }
            // A refusal sends nothing at all: no message, and no notice to
            // the channel's trusted peers asking for a remote approval that
            // nothing would read.
            if (!answers || std::find(answers->begin(), answers->end(), "Allow") == answers->end())
                co_return fmt::format("{} {} \u2014 not approved", guard::kRefusal, action);
        }
    }

    // Both branches overwrite this value, so its empty error text is never shown.
    Result<std::string> sent = fail(std::string());
    // A blank reply_to means an ordinary message, and reply_date is then not used.
    if (!unicode_blank(reply_to))
        sent = co_await manager.send_reply(channel, to, text, reply_to, reply_date);
    else
        sent = co_await manager.send(channel, to, text);
    if (!sent)
        co_return "Error: " + sent.error().message();
    co_return fmt::format("Message sent on '{}': {}", channel, *sent);
}

asio::awaitable<std::string> Tools::channel_call(std::string channel, std::string interface, Json args,
                                                 std::function<bool(std::string_view)> phonebook_approval) const
{
    // A workspace's channel is answered by its own interface code with the arguments as given. The
    // file copies and the phone-book step below belong to the other channels.
    if (std::optional<std::string_view> workspace = workspace_caps::workspace_id_of_channel(channel)) {
        // workspace_id_of_channel gives a view, so the id is copied into a string that the
        // worker's closure owns.
        std::function<Result<std::string>()> body = [svc = state, id = std::string(*workspace), interface, args] {
            return workspace_caps::call_interface(svc->workspaces(), id, interface, args);
        };
        Result<std::string> out = co_await run_blocking(std::move(body));
        co_return out ? *out : "Error: " + out.error().message();
    }
    // On a worker: the guard may ask the user about a file.
    auto named = std::make_shared<Json>(std::move(args));
    // Shared because std::function needs copyable captures and HandedFiles cannot be copied. This
    // local share keeps the folders alive until the coroutine ends, hence through call_interface;
    // a channel that read the file only after answering would no longer find it.
    auto handed = std::make_shared<HandedFiles>();
    std::function<std::optional<std::string>()> check = [self = *this, named, handed] {
        return check_named_files(self, *named, *handed);
    };
    std::optional<std::string> refused = co_await run_blocking(std::move(check));
    if (refused)
        co_return *refused;
    // From here on args carries the paths of the copies, which both the phone-book step and the
    // interface call see.
    args = std::move(*named);
    std::string note;
    // Must come before the call below, which moves args away.
    if (interface == "add_contact")
        note = co_await phonebook_save_first(*this, args, std::move(phonebook_approval));
    Result<std::string> out = co_await manager_of(*this).call_interface(channel, interface, std::move(args));
    // The note precedes an error as well as a result, so the outcome on the phone is still told
    // when the import fails.
    co_return note + (out ? *out : "Error: " + out.error().message());
}

}  // namespace pelunox::tools
