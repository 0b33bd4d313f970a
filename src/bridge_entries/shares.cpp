/*
 * Carries an instance share through its life: asking for it, holding it over lost sessions and
 * restarts, and answering installations that ask for this one's own. Outgoing requests queue a
 * frame and return; their outcome arrives later in the handle_ functions, which work on the lists
 * of the same BridgeRegistry. The two halves meet in requested_shares: a key is noted there before
 * its frame goes, and a grant not marked "resumed" is accepted only by taking a key out. A share
 * marked "reconnecting" is waiting, and an object without the mark taking its place ends the wait.
 * Both shares and share_keys must be up to date before save_granted_shares runs, because it writes
 * what it finds in both.
 */
#include "bridge_entries/shares.hpp"

#include <algorithm>

#include "bridge_config/config.hpp"
#include "bridge_entries/app_entries.hpp"
#include "bridge_entries/log_source.hpp"
#include "core/json/json_member.hpp"
#include "core/log.hpp"
#include "core/text/timestamp.hpp"
#include "core/text/unicode.hpp"
#include "protect/protect.hpp"
#include "stores/files.hpp"

namespace pelunox::bridge_entries {

namespace {

void emit(RelayContext& ctx, std::string type, Json payload)
{
    // The hook may be unset; the event is then dropped and the caller goes on as usual.
    if (ctx.emit_global)
        ctx.emit_global(std::move(type), std::move(payload));
}

// Takes the waiting request an answer is about: the one with the answer's
// "share_key" when it names one, else the oldest; its key. Nothing when
// none waits.
std::optional<std::string> take_requested(connectors::BridgeRegistry& registry, const Json& answer)
{
    auto key = pelunox::optional_string_member(answer, "share_key");
    return registry.requested_shares.with([&](std::vector<std::string>& keys) -> std::optional<std::string> {
        if (keys.empty())
            return std::nullopt;
        // No key in the answer and a key that is not on the list both end at keys.end(), and so at
        // the oldest. With k1 and k2 waiting, an answer naming k2 takes k2, and one naming nothing
        // takes k1.
        auto it = key ? std::find(keys.begin(), keys.end(), *key) : keys.end();
        if (it == keys.end())
            it = keys.begin();
        // The string is moved out first, since erase destroys the element that the iterator points
        // to.
        std::string taken = std::move(*it);
        keys.erase(it);
        return taken;
    });
}

// Only the JSON boolean true counts: a missing member, the text "true", the number 1 or a value
// that is no object all give false.
bool is_true(const Json& obj, const char* key)
{
    auto it = obj.is_object() ? obj.find(key) : obj.end();
    return it != obj.end() && *it == Json(true);
}

// The share asked for again that an answer of the relay is about: the one of
// the answer's "owner_service" when it names one, else the first asked for.
Json* asked_share(std::vector<Json>& shares, const Json& answer)
{
    // The pointer returned points into the vector, so it holds only inside the same registry
    // access and until an element is added or erased. Shares without "asking_again" are passed
    // over even when the service matches.
    auto owner = pelunox::optional_string_member(answer, "owner_service");
    for (auto& s : shares)
        if (s.is_object() && s.contains("asking_again") &&
            (!owner || pelunox::string_member_or_empty(s, "service") == *owner))
            return &s;
    return nullptr;
}

// The installation id of a share object; empty when it has none.
std::string instance_of(const Json& share) { return pelunox::string_member_or_empty(share, "instance_id"); }

bool same_installation(const Json& share, const std::string& instance)
{
    // Without the check for empty, two shares that both lack an id would pass as the same
    // installation.
    return !instance.empty() && instance_of(share) == instance;
}

// The grants this installation's user gave, one per requesting
// installation; empty when the file is missing or cannot be read.
std::vector<Json> given_grants(const std::filesystem::path& data_dir)
{
    // Two layers are checked: the result fails when the file cannot be read, and the optional
    // inside it is empty when there is no text. The parse below does not throw; broken text gives
    // a value that is not an object, which ends in the same empty list.
    auto text = stores::read_text_file(data_dir / kGivenGrantsFile);
    if (!text || !*text)
        return {};
    Json doc = Json::parse(**text, nullptr, false);
    auto list = doc.is_object() ? doc.find("grants") : doc.end();
    if (list == doc.end() || !list->is_array())
        return {};
    return std::vector<Json>(list->begin(), list->end());
}

bool same_requester(const Json& a, const Json& b)
{
    // A missing field compares as empty, so two requesters that give neither field would be equal
    // here. Callers therefore check named_requester first.
    return pelunox::string_member_or_empty(a, "requester_service") ==
               pelunox::string_member_or_empty(b, "requester_service") &&
           pelunox::string_member_or_empty(a, "requester_instance_id") ==
               pelunox::string_member_or_empty(b, "requester_instance_id");
}

// Only a requester that names itself can be told apart from another.
bool named_requester(const Json& r)
{
    return !pelunox::string_member_or_empty(r, "requester_service").empty() ||
           !pelunox::string_member_or_empty(r, "requester_instance_id").empty();
}

void remember_grant(const std::filesystem::path& data_dir, const Json& request)
{
    if (!named_requester(request))
        return;
    std::vector<Json> grants = given_grants(data_dir);
    // The earlier record of this requester goes before the new one is added, which keeps one
    // record per requester with the latest name and time.
    std::erase_if(grants, [&](const Json& g) { return same_requester(g, request); });
    Json g = Json::object();
    // Absent fields are stored as empty text, which same_requester reads the same way as absent
    // ones.
    for (const char* k : {"requester_service", "requester_instance_id", "requester_name", "requester_device"})
        g[k] = pelunox::string_member_or_empty(request, k);
    g["granted_at"] = timestamp::format_rfc3339(std::chrono::system_clock::now(), timestamp::Fraction::none);
    grants.push_back(std::move(g));
    // A failed write is only logged: the approval has already been sent by then and does not
    // depend on this record.
    if (auto written =
            stores::atomic_write_text(data_dir / kGivenGrantsFile, to_compact_json(Json{{"grants", grants}}));
        !written)
        log::linef_limited(kLog, "the grant given is not remembered: {}", written.error().message());
}

// Builds the one shape a granted share has here, from a relay frame or from a saved record. The
// service is a parameter because the two sources name it differently ("owner_service" and
// "service"). A field the source lacks becomes null, which later checks for a string treat as not
// there.
Json share_object(const std::string& service, const Json& frame)
{
    Json share = Json::object();
    share["service"] = service;
    for (const char* key : {"name", "device", "pelunox_id", "instance_id", "api_entry", "stream_entry", "api_secret"})
        share[key] = frame.value(key, Json());
    return share;
}

// The share that the relay renewed takes the place of the one granted
// before; the service it had here, or nothing when none was granted.
std::optional<std::string> renew_share(connectors::BridgeRegistry& registry, const std::string& instance, Json share)
{
    if (instance.empty())
        return std::nullopt;
    // Read before the share is moved into the list below, after which its members can no longer be
    // relied on.
    const std::string service = pelunox::string_member_or_empty(share, "service");
    return registry.shares.with([&](std::vector<Json>& shares) -> std::optional<std::string> {
        auto it =
            std::find_if(shares.begin(), shares.end(), [&](const Json& s) { return same_installation(s, instance); });
        // An entry with no API secret was never granted to this installation, so there is nothing
        // to renew.
        if (it == shares.end() || !pelunox::string_member(*it, "api_secret"))
            return std::nullopt;
        std::string was = pelunox::string_member_or_empty(*it, "service");
        *it = std::move(share);
        // One object per service, the renewed one.
        for (auto o = shares.begin(); o != shares.end();) {
            // Other code finds shares by service name, so a different installation's entry under
            // the renewed name has to go. If the renewed share was "alpha" and is now "beta", an
            // older "beta" of another installation is erased, while the renewed object is kept
            // because its instance matches.
            if (!same_installation(*o, instance) && pelunox::string_member_or_empty(*o, "service") == service)
                o = shares.erase(o);
            else
                ++o;
        }
        // The caller compares this old name with the active remote to see whether remote mode must
        // move along.
        return was;
    });
}

}  // namespace

std::string installation_id(const std::filesystem::path& data_dir)
{
    // Worked out from the configuration in the data folder on each call rather than cached, so a
    // changed service setting is taken up by the next frame.
    auto cfg = bridge_config::BridgeConfig::load(data_dir);
    return bridge_config::app_instance_id(cfg.pelunox.service, bridge_config::load_or_create_system_id(data_dir));
}

Json share_connect_frame(const std::filesystem::path& data_dir, const std::string& share_key)
{
    // The configuration is loaded anew for each frame, so a renamed device shows in the next
    // request. resume_frames also calls this with an empty key, only to borrow the requester
    // fields.
    auto cfg = bridge_config::BridgeConfig::load(data_dir);
    Json f = Json::object();
    f["type"] = "share.connect";
    f["share_key"] = share_key;
    f["requester_service"] = cfg.service();
    f["requester_name"] = cfg.display_device_name();
    f["requester_device"] = std::string(unicode_trim(cfg.device_name));
    f["requester_instance_id"] = installation_id(data_dir);
    f["requester_pelunox_id"] = cfg.pelunox.service;
    return f;
}

Result<void> request_connect(const std::filesystem::path& data_dir, connectors::ConnectorManager& connectors,
                             const std::string& share_key)
{
    // Noted before the frame goes, so that an answer cannot come first.
    auto& requested = connectors.bridge().requested_shares;
    // Asking twice for the same key leaves two entries, one for each answer to come.
    requested.with([&](auto& keys) { keys.push_back(share_key); });
    auto sent = send_frame(connectors, share_connect_frame(data_dir, share_key));
    if (!sent)
        requested.with([&](std::vector<std::string>& keys) {
            // Takes back only the entry this call added, which is why the search runs from the
            // end. A reverse iterator's base() is one past its element, hence the std::next: in
            // [a, b, a] the match is the last a, and std::next(it).base() points at index 2,
            // exactly that element.
            if (auto it = std::find(keys.rbegin(), keys.rend(), share_key); it != keys.rend())
                keys.erase(std::next(it).base());
        });
    return sent;
}

Result<void> confirm_connection(const std::filesystem::path& data_dir, connectors::ConnectorManager& connectors,
                                const std::string& request_id, bool approved)
{
    auto& pending = connectors.bridge().pending_requests;
    // The request leaves the list in the same access that finds it, before anything is sent. A
    // second confirmation of the same id then finds nothing and fails, instead of sending a second
    // answer.
    auto taken = pending.with([&](std::vector<Json>& list) -> std::optional<Json> {
        auto it = std::find_if(list.begin(), list.end(), [&](const Json& p) {
            const std::string* id = pelunox::string_member(p, "request_id");
            return id && *id == request_id;
        });
        if (it == list.end())
            return std::nullopt;
        Json request = std::move(*it);
        list.erase(it);
        return request;
    });
    if (!taken)
        return fail(std::string(kNoSuchRequest));
    Json f = Json::object();
    f["type"] = "share.connect_confirm";
    f["request_id"] = request_id;
    f["approved"] = approved;
    auto sent = send_frame(connectors, f);
    // When the frame could not be queued, the request goes back so that the user can answer it
    // again. It returns at the end of the list, not to its former place.
    if (!sent)
        pending.with([&](std::vector<Json>& list) { list.push_back(std::move(*taken)); });
    else if (approved)
        remember_grant(data_dir, *taken);
    return sent;
}

Result<void> disconnect_remote(const std::filesystem::path& data_dir, connectors::ConnectorManager& connectors,
                               const std::string& requester_service)
{
    Json f = Json::object();
    f["type"] = "share.disconnect";
    f["requester_service"] = requester_service;
    // A failure returns here, so the secret is renewed only when the disconnection is on its way.
    TRY(send_frame(connectors, f));
    // The requester still holds the share's API secret: a new one makes it
    // worthless, so the ended connection cannot be taken up again.
    if (auto rotated = rotate_share_secret(data_dir, connectors); !rotated)
        log::linef(kLog, "could not renew the share's secret after a disconnection: {}", rotated.error().message());
    return ok();
}

Result<void> list_connections(connectors::ConnectorManager& connectors)
{
    return send_frame(connectors, Json{{"type", "share.connections_list"}});
}

void handle_share_granted(RelayContext& ctx, const Json& frame)
{
    auto& registry = ctx.connectors->bridge();
    std::string service = pelunox::string_member_or_empty(frame, "owner_service");
    Json share = share_object(service, frame);
    // Undoes the note that handle_share_disconnected leaves in ended_shares; both kinds of grant
    // need it, the renewed and the fresh one.
    auto granted_again = [&] {
        registry.ended_shares.with([&](std::vector<std::string>& ended) { std::erase(ended, service); });
    };
    if (is_true(frame, "resumed")) {
        // Only a share granted here before is renewed, and remote mode is
        // not switched on by it: it only follows the share to its new name.
        auto was = renew_share(registry, instance_of(frame), std::move(share));
        // No waiting key is taken on this path: what entitles a renewal is a share with an API
        // secret already held for that installation.
        if (!was) {
            log::linef_limited(kLog, "ignored a renewed share from '{}': it was never granted here", service);
            return;
        }
        granted_again();
        // With "alpha" active and the share renewed as "beta", the active remote becomes "beta".
        // With another remote active, or none, nothing is switched. Both hooks may be unset.
        if (ctx.active_remote && ctx.set_active_remote && ctx.active_remote() == *was && *was != service)
            ctx.set_active_remote(service);
        log::linef_limited(kLog, "share of '{}' taken up again", service);
        save_granted_shares(ctx.data_dir, registry);
        emit(ctx, "bridge.share.resumed", Json{{"service", service}});
        return;
    }
    // A grant turns every later call of the user interface to the owner:
    // only a connection this installation asked for may do that.
    auto key = take_requested(registry, frame);
    if (!key) {
        log::linef(kLog, "ignored share grant from '{}': no connection was asked for", service);
        return;
    }
    granted_again();
    // The key is kept under the service name so that the share can be saved and asked for again
    // later. It has to be in place before save_granted_shares below, which leaves out shares
    // without a key.
    registry.share_keys.with([&](std::map<std::string, std::string>& keys) { keys[service] = *key; });
    registry.shares.with([&](std::vector<Json>& shares) {
        // The old object is replaced whole rather than updated, so marks such as "reconnecting"
        // and "asking_again" go with it and the share no longer counts as waiting.
        std::erase_if(shares, [&](const Json& s) {
            const std::string* known = pelunox::string_member(s, "service");
            return known && *known == service;
        });
        shares.push_back(std::move(share));
    });
    if (ctx.set_active_remote)
        ctx.set_active_remote(service);
    // Remote mode has just been entered, so the reason why it ended last time no longer applies.
    registry.remote_left.set(std::nullopt);
    save_granted_shares(ctx.data_dir, registry);
    emit(ctx, "bridge.share.granted", Json{{"service", service}});
}

void save_granted_shares(const std::filesystem::path& data_dir, connectors::BridgeRegistry& registry)
{
    const auto keys = registry.share_keys.get();
    Json kept = Json::array();
    for (const auto& s : registry.shares.get()) {
        const std::string service = pelunox::string_member_or_empty(s, "service");
        auto key = keys.find(service);
        const std::string* secret = pelunox::string_member(s, "api_secret");
        // A share missing any of these could not be taken up after a restart: the key is needed to
        // ask the owner, the secret to resume, and the id to recognise the share. It is left out
        // of the file but stays in the registry.
        if (key == keys.end() || !secret || instance_of(s).empty())
            continue;
        auto sealed_secret = protect::protect(*secret);
        auto sealed_key = protect::protect(key->second);
        // One secret that cannot be sealed gives up the whole save. Nothing has been written at
        // this point, so an existing file stays as it was and no secret reaches it in plain form.
        if (!sealed_secret || !sealed_key) {
            log::linef_limited(kLog,
                               "the granted shares are not kept for the next start: their secrets cannot be protected");
            return;
        }
        Json record = Json::object();
        // The API secret is not in this list because it must only be stored sealed, as set below.
        // Marks such as "reconnecting" are not stored either; loading sets that one itself.
        for (const char* k : {"service", "name", "device", "pelunox_id", "instance_id", "api_entry", "stream_entry"})
            record[k] = s.value(k, Json());
        record["api_secret"] = std::move(*sealed_secret);
        record["share_key"] = std::move(*sealed_key);
        kept.push_back(std::move(record));
    }
    // The file is always written as a whole, even with an empty list, so ending the last share
    // also removes it from disk.
    if (auto written =
            stores::atomic_write_text(data_dir / kGrantedSharesFile, to_compact_json(Json{{"shares", kept}}));
        !written)
        log::linef_limited(kLog, "the granted shares are not kept for the next start: {}", written.error().message());
}

void load_granted_shares(const std::filesystem::path& data_dir, connectors::BridgeRegistry& registry)
{
    auto text = stores::read_text_file(data_dir / kGrantedSharesFile);
    if (!text) {
        log::linef(kLog, "the shares granted before cannot be read: {}", text.error().message());
        return;
    }
    // No file is the normal state before the first grant, so this returns without a log line,
    // unlike the read failure above.
    if (!*text)
        return;
    Json doc = Json::parse(**text, nullptr, false);
    auto list = doc.is_object() ? doc.find("shares") : doc.end();
    if (list == doc.end() || !list->is_array()) {
        log::linef(kLog, "the shares granted before cannot be read: {} is not a list of shares", kGrantedSharesFile);
        return;
    }
    for (const auto& record : *list) {
        const std::string service = pelunox::string_member_or_empty(record, "service");
        auto secret = protect::unprotect(pelunox::string_member_or_empty(record, "api_secret"));
        auto key = protect::unprotect(pelunox::string_member_or_empty(record, "share_key"));
        // A missing secret arrives here as empty text, so both the kind and the value are checked.
        // A bad record is skipped on its own and the others still load.
        if (service.empty() || instance_of(record).empty() || secret.kind == protect::Kind::unreadable ||
            key.kind == protect::Kind::unreadable || secret.value.empty() || key.value.empty()) {
            log::linef(kLog, "a share granted before is left out: its record or its secrets cannot be read");
            continue;
        }
        Json share = share_object(service, record);
        // share_object copied the sealed text from the record, so the opened secret has to replace
        // it.
        share["api_secret"] = secret.value;
        // The stored entries belong to an earlier session of the owner. The mark keeps the share
        // waiting until the relay or the owner gives it back.
        share["reconnecting"] = true;
        bool added = registry.shares.with([&](std::vector<Json>& shares) {
            // A share already known under this service wins over the one from the file.
            if (std::any_of(shares.begin(), shares.end(),
                            [&](const Json& s) { return pelunox::string_member_or_empty(s, "service") == service; }))
                return false;
            shares.push_back(std::move(share));
            return true;
        });
        // The key is set only together with its share; otherwise the stored key would replace the
        // one belonging to the share already in the registry.
        if (added)
            registry.share_keys.with([&](std::map<std::string, std::string>& keys) { keys[service] = key.value; });
    }
}

void handle_share_pending(RelayContext& ctx, const Json& frame)
{
    // Moves the mark from kAskingAgain to kOwnerToConfirm, which handle_share_denied looks for to
    // tell an owner's refusal from an earlier one. A first connection has no share to mark yet,
    // but its event still goes out below.
    ctx.connectors->bridge().shares.with([&](std::vector<Json>& shares) {
        if (Json* s = asked_share(shares, frame))
            (*s)["asking_again"] = std::string(kOwnerToConfirm);
    });
    emit(ctx, "bridge.share.pending", frame);
}

void handle_share_denied(RelayContext& ctx, const Json& frame)
{
    auto& registry = ctx.connectors->bridge();
    // The refusal uses up the waiting key, so that a grant arriving later cannot be accepted on
    // the strength of it.
    take_requested(registry, frame);
    // A share asked for again that the owner had before it and declined (the
    // answer names the owner) is gone, and remote mode with it. A refusal
    // before the request reached the owner (the owner not on the relay, its
    // key unknown there) names no owner and changes no share: each goes on
    // waiting and is asked for again when its schedule says so.
    auto declined = registry.shares.with([&](std::vector<Json>& shares) -> std::optional<std::string> {
        if (!pelunox::string_member(frame, "owner_service"))
            return std::nullopt;
        Json* s = asked_share(shares, frame);
        // Only a share whose request is known to have reached the owner is dropped. One still at
        // kAskingAgain stays in the list even if the frame names its owner.
        if (!s || (*s)["asking_again"] != Json(std::string(kOwnerToConfirm)))
            return std::nullopt;
        std::string service = pelunox::string_member_or_empty(*s, "service");
        // The pointer's distance from data() is its index, turned back into an iterator for erase.
        // The service name is copied first because erase leaves the pointer invalid.
        shares.erase(shares.begin() + (s - shares.data()));
        return service;
    });
    if (declined) {
        // The key goes with the share, and before the save, so the declined share is neither
        // written to disk nor asked for again.
        registry.share_keys.with([&](std::map<std::string, std::string>& keys) { keys.erase(*declined); });
        save_granted_shares(ctx.data_dir, registry);
        // Remote mode is left only if it was using the declined share, and remote_left then keeps
        // the reason.
        if (ctx.active_remote && ctx.set_active_remote && ctx.active_remote() == *declined) {
            ctx.set_active_remote(std::nullopt);
            registry.remote_left.set(std::string(kOwnerDeclined));
        }
    }
    emit(ctx, "bridge.share.denied", frame);
}

void handle_share_disconnected(RelayContext& ctx, const Json& frame)
{
    // The frame may say whose share the ended connection was to: remote
    // mode then ends only when it works against that share. A frame about a
    // requester of this installation's own share leaves it alone; one that
    // names nobody ends it.
    auto& registry = ctx.connectors->bridge();
    auto owner = pelunox::optional_string_member(frame, "owner_service");
    if (!owner)
        owner = pelunox::optional_string_member(frame, "service");
    // A share that is gone for good (named by its installation) leaves the
    // known shares; the name it had here is the one remote mode uses.
    const std::string instance = instance_of(frame);
    if (!instance.empty())
        registry.shares.with([&](std::vector<Json>& shares) {
            for (auto it = shares.begin(); it != shares.end();) {
                if (!same_installation(*it, instance)) {
                    ++it;
                    continue;
                }
                // The local name replaces whatever the frame said. If the frame names "beta" but
                // this installation is listed here as "alpha", the key and remote mode below are
                // handled for "alpha".
                owner = pelunox::string_member_or_empty(*it, "service");
                it = shares.erase(it);
            }
        });
    // An ended connection is not asked for again, nor after a restart.
    if (owner)
        registry.share_keys.with([&](std::map<std::string, std::string>& keys) { keys.erase(*owner); });
    if (owner || !instance.empty())
        save_granted_shares(ctx.data_dir, registry);
    // With no installation id the share object was not removed above, so the end is noted by name
    // instead, once per service. A later grant clears the note.
    if (owner && instance.empty())
        registry.ended_shares.with([&](std::vector<std::string>& ended) {
            if (std::find(ended.begin(), ended.end(), *owner) == ended.end())
                ended.push_back(*owner);
        });
    bool ends_remote;
    // With an owner known, remote mode ends if that owner is the active one, or if there is no
    // hook to ask which one is. With no owner, a frame naming a requester concerns this
    // installation's own share and ends nothing, while a frame naming neither does end it.
    if (owner)
        ends_remote = !ctx.active_remote || ctx.active_remote() == *owner;
    else
        ends_remote = !pelunox::string_member(frame, "requester_service");
    // Read before the active remote is cleared below; afterwards it would always look inactive and
    // no reason would be recorded.
    const bool was_active = ctx.active_remote && ctx.active_remote().has_value();
    if (ends_remote && ctx.set_active_remote)
        ctx.set_active_remote(std::nullopt);
    if (ends_remote && was_active) {
        std::string reason = pelunox::string_member_or_empty(frame, "reason");
        registry.remote_left.set(reason.empty() ? "the owner ended the connection" : reason);
    }
    emit(ctx, "bridge.share.disconnected", frame);
}

void handle_share_owner_offline(RelayContext& ctx, const Json& frame)
{
    const std::string instance = instance_of(frame);
    const std::string service = pelunox::string_member_or_empty(frame, "owner_service");
    ctx.connectors->bridge().shares.with([&](std::vector<Json>& shares) {
        // An installation id, when given, decides alone; the service name is compared only without
        // one. Shares with no API secret are left unmarked, since there is nothing to resume them
        // with.
        for (auto& s : shares)
            if (same_installation(s, instance) ||
                (instance.empty() && pelunox::string_member_or_empty(s, "service") == service))
                if (pelunox::string_member(s, "api_secret"))
                    s["reconnecting"] = true;
    });
}

void mark_shares_reconnecting(connectors::BridgeRegistry& registry)
{
    registry.shares.with([](std::vector<Json>& shares) {
        for (auto& s : shares)
            if (s.is_object() && pelunox::string_member(s, "api_secret") && !instance_of(s).empty()) {
                s["reconnecting"] = true;
                // Asked for again on the next session, if still needed.
                s.erase("asking_again");
            }
    });
}

AskAgainSchedule::AskAgainSchedule(std::chrono::milliseconds first, std::chrono::milliseconds most)
    : policy_{.first = first, .most = most}
{}

bool AskAgainSchedule::due(const std::string& service, bool afresh, Clock::time_point now)
{
    auto it = next_.find(service);
    if (afresh || it == next_.end()) {
        // What an earlier round of asks left is no guide to this one: its
        // wait may have grown long, or its time passed long ago.
        Next start{now, retry::Backoff(policy_)};
        // The first ask goes now, and the first wait counts from now. The entry is replaced whole,
        // so the waits begin again from the shortest.
        start.at = now + start.waits.next();
        next_.insert_or_assign(service, std::move(start));
        return true;
    }
    if (now < it->second.at)
        return false;
    // The next time counts from this ask, not from the moment it was due. If an ask due at 10 s is
    // made at 13 s and the next wait is 20 s, the following one is due at 33 s.
    it->second.at = now + it->second.waits.next();
    return true;
}

std::vector<Json> ask_again_frames(const std::filesystem::path& data_dir, connectors::BridgeRegistry& registry,
                                   AskAgainSchedule& schedule, AskAgainSchedule::Clock::time_point now)
{
    auto keys = registry.share_keys.get();
    std::vector<std::string> asked;
    // Shares are picked and marked first and the frames built afterwards, so the configuration is
    // not read from disk while the share list is being worked on.
    registry.shares.with([&](std::vector<Json>& shares) {
        for (auto& s : shares) {
            if (!is_true(s, "reconnecting"))
                continue;
            const std::string service = pelunox::string_member_or_empty(s, "service");
            auto key = keys.find(service);
            // The order of the conditions matters: due() moves the schedule on when it says yes,
            // so it must not be called for a share that has no key to ask with.
            if (key == keys.end() || !schedule.due(service, !s.contains("asking_again"), now))
                continue;
            // A repeated ask also sets a share at kOwnerToConfirm back to kAskingAgain, so a new
            // pending answer is needed before a refusal counts as the owner's.
            s["asking_again"] = std::string(kAskingAgain);
            asked.push_back(key->second);
        }
    });
    std::vector<Json> frames;
    for (auto& key : asked) {
        // Noted before the frame goes, so that the grant is taken.
        registry.requested_shares.with([&](std::vector<std::string>& waiting) {
            // Repeated asks for one key share a single waiting entry. Otherwise each unanswered
            // ask would leave another one behind, and spare entries would let in grants nobody is
            // waiting for.
            if (std::find(waiting.begin(), waiting.end(), key) == waiting.end())
                waiting.push_back(key);
        });
        log::linef_limited(kLog, "the relay listed a granted share without its entries: asking the owner again");
        frames.push_back(share_connect_frame(data_dir, key));
    }
    return frames;
}

std::vector<Json> resume_frames(const std::filesystem::path& data_dir, connectors::BridgeRegistry& registry)
{
    std::vector<Json> frames;
    std::optional<Json> self;  // who asks, as in a connect request
    for (const auto& s : registry.shares.get()) {
        if (!is_true(s, "reconnecting"))
            continue;
        // Built once, and only when some share is waiting, which saves loading the configuration
        // when there is nothing to resume.
        if (!self)
            self = share_connect_frame(data_dir, "");
        Json f = Json::object();
        f["type"] = "share.resume";
        f["owner_service"] = pelunox::string_member_or_empty(s, "service");
        f["instance_id"] = instance_of(s);
        // A resume proves itself with the API secret from the earlier grant; the share key is not
        // sent.
        f["api_secret"] = pelunox::string_member_or_empty(s, "api_secret");
        for (const char* k : {"requester_name", "requester_device", "requester_instance_id"})
            f[k] = (*self)[k];
        frames.push_back(std::move(f));
    }
    return frames;
}

void take_listed_shares(connectors::BridgeRegistry& registry, std::vector<Json> listed)
{
    registry.shares.with([&](std::vector<Json>& shares) {
        for (auto& s : shares) {
            // Shares that are not waiting are not carried over: for them the relay's list is the
            // whole truth, and one it leaves out disappears with the assignment at the end.
            if (!is_true(s, "reconnecting"))
                continue;
            const std::string instance = instance_of(s);
            auto now = std::find_if(listed.begin(), listed.end(),
                                    [&](const Json& l) { return same_installation(l, instance); });
            if (now == listed.end()) {
                // The relay does not list this share yet, so the local object is added to keep its
                // secret and marks. Moving from it is fine because the old list is replaced below.
                listed.push_back(std::move(s));
                continue;
            }
            // Listed, but not with entries of the owner's new session yet
            // (none, or the one found dead): it goes on waiting.
            auto entry = pelunox::optional_string_member(*now, "api_entry");
            // With "dead_entry" e1, a listed entry e1 keeps the local object waiting, while e2
            // lets the relay's object stand and ends the wait. Without a "dead_entry", any entry
            // that is not empty will do.
            if (!entry || *entry == pelunox::string_member_or_empty(s, "dead_entry"))
                *now = std::move(s);
        }
        shares = std::move(listed);
    });
}

void handle_connect_request(RelayContext& ctx, const Json& frame)
{
    // Works on a copy, because the event at the end passes the frame on as it arrived.
    Json request = frame;
    request.erase("type");
    const Json id = request.value("request_id", Json());
    const bool named = named_requester(request);
    // Requesters that give neither service nor instance id would all match one another, so they
    // get no "granted_before" and replace nobody's request.
    if (named)
        for (const auto& g : given_grants(ctx.data_dir))
            if (same_requester(g, request))
                request["granted_before"] = Json{{"name", pelunox::string_member_or_empty(g, "requester_name")},
                                                 {"at", pelunox::string_member_or_empty(g, "granted_at")}};
    // Replaced requests are collected here and announced once the list is up to date, so a
    // listener never hears of a closing that has not happened yet.
    std::vector<Json> replaced;
    ctx.connectors->bridge().pending_requests.with([&](std::vector<Json>& pending) {
        if (std::any_of(pending.begin(), pending.end(),
                        [&](const Json& p) { return p.value("request_id", Json()) == id; }))
            return;
        if (named)
            for (auto it = pending.begin(); it != pending.end();) {
                // If request 1 of an installation is waiting and its request 2 arrives, 1 is moved
                // out and 2 is added at the end. Requests of other installations keep their
                // places.
                if (same_requester(*it, request)) {
                    replaced.push_back(std::move(*it));
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
        pending.push_back(std::move(request));
    });
    for (const auto& p : replaced)
        emit(ctx, "bridge.share.request_closed",
             Json{{"request_id", p.value("request_id", Json())}, {"reason", std::string(kAskedAgain)}});
    emit(ctx, "bridge.share.request", frame);
}

void handle_request_cancelled(RelayContext& ctx, const Json& frame)
{
    const std::string id = pelunox::string_member_or_empty(frame, "request_id");
    bool removed = ctx.connectors->bridge().pending_requests.with([&](std::vector<Json>& list) {
        // The count tells whether anything was waiting under this id. A request the user has
        // already answered is gone from the list, so its cancellation emits nothing.
        return std::erase_if(list,
                             [&](const Json& p) { return pelunox::string_member_or_empty(p, "request_id") == id; }) > 0;
    });
    if (removed)
        emit(ctx, "bridge.share.request_closed",
             Json{{"request_id", id}, {"reason", pelunox::string_member_or_empty(frame, "reason")}});
}

void end_pending_requests(RelayContext& ctx, const std::string& reason)
{
    // The list is emptied in one step and the events follow from the removed copy, so a request
    // that arrives meanwhile is neither lost nor announced as closed.
    auto ended =
        ctx.connectors->bridge().pending_requests.with([](std::vector<Json>& list) { return std::exchange(list, {}); });
    for (const auto& p : ended)
        emit(ctx, "bridge.share.request_closed",
             Json{{"request_id", pelunox::string_member_or_empty(p, "request_id")}, {"reason", reason}});
}

}  // namespace pelunox::bridge_entries
