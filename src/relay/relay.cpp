#include "relay/relay.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bridge_config/config.hpp"
#include "core/log.hpp"
#include "core/text/ascii.hpp"
#include "core/text/base64.hpp"
#include "core/text/media_type.hpp"
#include "core/text/percent.hpp"
#include "relay/links.hpp"

namespace pelunox::relay {

namespace {

constexpr std::string_view kConnectPath = "/connect/manager?service=";
constexpr size_t kMaxFrame = 64u << 20;
// A manager asks for its limits; the relay keeps them within its own.
constexpr uint64_t kMaxBody = 16u << 20;
constexpr uint64_t kMaxReplyMs = 110000;
constexpr const char* kNotShared = "the owner no longer shares this installation";

// An entry a manager registered (a channel's) or asked for (app-API).
struct Entry {
    std::string id;
    std::string service;
    std::weak_ptr<Link> owner;  // the session the entry lives with
    bool channel = false;
    bool confirms = false;  // channel: the manager confirms each message once it is kept
    std::string transport;
    std::string kind;  // app-API: "webhook" or "socket"
    std::string name;
    std::string secret;
    std::chrono::milliseconds reply_limit{60000};
    uint64_t body_limit = 8u << 20;
};

struct Pending {
    explicit Pending(Executor ex) : timer(std::move(ex)) {}
    http::Timer timer;
    std::optional<Json> answer;
    std::string service;       // the manager that owes the answer
    std::weak_ptr<Link> link;  // the session it was asked on
};

struct ShareRequest {
    std::string owner;
    std::string requester;
    Json frame;
    std::shared_ptr<http::Timer> expiry;
};

// A requester that had been granted a share and asks for it again after a
// new session: the share is found by its installation, whatever service
// name the owner has now, and only with the share's current API secret.
struct Resume {
    std::string instance;  // the owner's installation id
    std::string known_as;  // the owner's service name as the requester knows it
    std::string secret;
    Json requester;  // requester_name, requester_device, requester_instance_id
};

// The name a second installation gets when the one it asked for is held by
// another: the name with a short, stable digest of its installation id.
std::string derived_service(std::string_view asked, std::string_view instance)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : instance) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return fmt::format("{}-{:010x}", asked.substr(0, 100), h & 0xffffffffffull);
}

bool valid_service(std::string_view s)
{
    if (s.empty() || s.size() > 128)
        return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '_' && c != '-' && c != '.' && c != '@')
            return false;
    return true;
}

// What a manager's frame must hold for the relay to act on it: the members
// it reads, each of one JSON type, some of them required. A member the
// relay does not read may be anything.
enum class Kind { text, boolean, count, object };

struct Member {
    const char* key;
    Kind kind;
    bool required = false;
};

struct FrameShape {
    const char* type;
    std::vector<Member> members;
};

const std::vector<FrameShape>& frame_shapes()
{
    static const std::vector<FrameShape> shapes = {
        {"entry.register", {{"channel_id", Kind::text, true}, {"transport", Kind::text}, {"confirms", Kind::boolean}}},
        {"entry.request",
         {{"kind", Kind::text, true},
          {"name", Kind::text, true},
          {"secret", Kind::text, true},
          {"ephemeral", Kind::boolean},
          {"max_body_bytes", Kind::count},
          {"reply_timeout_ms", Kind::count}}},
        {"entry.outbound",
         {{"request_id", Kind::text},
          {"upstream_id", Kind::text},
          {"channel_id", Kind::text},
          {"entry_id", Kind::text},
          {"status", Kind::count},
          {"headers", Kind::object}}},
        {"share.publish",
         {{"service", Kind::text},
          {"name", Kind::text},
          {"device", Kind::text},
          {"pelunox_id", Kind::text},
          {"instance_id", Kind::text},
          {"shareable", Kind::boolean},
          {"share_key", Kind::text},
          {"api_secret", Kind::text},
          {"api_entry", Kind::text},
          {"stream_entry", Kind::text}}},
        {"share.resume",
         {{"instance_id", Kind::text, true},
          {"api_secret", Kind::text, true},
          {"owner_service", Kind::text},
          {"requester_name", Kind::text},
          {"requester_device", Kind::text},
          {"requester_instance_id", Kind::text}}},
        {"share.list", {}},
        {"share.connect",
         {{"share_key", Kind::text, true},
          {"requester_service", Kind::text},
          {"requester_name", Kind::text},
          {"requester_device", Kind::text},
          {"requester_instance_id", Kind::text},
          {"requester_pelunox_id", Kind::text}}},
        {"share.connect_confirm", {{"request_id", Kind::text, true}, {"approved", Kind::boolean, true}}},
        {"share.connections_list", {}},
        {"share.disconnect", {{"requester_service", Kind::text, true}}},
    };
    return shapes;
}

const char* kind_name(Kind kind)
{
    switch (kind) {
    case Kind::text: return "a string";
    case Kind::boolean: return "true or false";
    case Kind::count: return "a whole number of at least 0";
    case Kind::object: return "an object";
    }
    return "";
}

bool has_kind(const Json& value, Kind kind)
{
    switch (kind) {
    case Kind::text: return value.is_string();
    case Kind::boolean: return value.is_boolean();
    case Kind::count: return value.is_number_unsigned();
    case Kind::object: return value.is_object();
    }
    return false;
}

// Why the relay cannot act on the frame, or nothing when it can. The reason
// names only what the relay itself knows (a frame type, a member name of
// the table), never text of the frame: that may not even be UTF-8.
std::optional<std::string> frame_fault(const Json& frame)
{
    auto type = frame.find("type");
    if (type == frame.end() || !type->is_string())
        return "a frame needs a \"type\" string";
    const std::string& name = type->get_ref<const std::string&>();
    const auto& shapes = frame_shapes();
    auto shape = std::find_if(shapes.begin(), shapes.end(), [&](const FrameShape& s) { return name == s.type; });
    if (shape == shapes.end())
        return "the relay does not know this frame type";
    for (const Member& m : shape->members) {
        auto it = frame.find(m.key);
        if (it == frame.end() || (it->is_null() && !m.required)) {
            if (m.required)
                return fmt::format("{} needs \"{}\"", shape->type, m.key);
            continue;
        }
        if (!has_kind(*it, m.kind))
            return fmt::format("\"{}\" of {} must be {}", m.key, shape->type, kind_name(m.kind));
    }
    if (name == "entry.outbound" && !frame.contains("request_id") && !frame.contains("upstream_id") &&
        !frame.contains("channel_id"))
        return "entry.outbound needs \"request_id\", \"upstream_id\" or \"channel_id\"";
    return std::nullopt;
}

// The answer to a frame the relay cannot use. "frame" says which of the
// manager's frames it is about (its type when the relay knows it), which
// tells it from the error that refuses a session.
Json frame_refusal(const Json* frame, const std::string& reason)
{
    std::string about;
    if (frame && frame->is_object())
        if (auto t = frame->find("type"); t != frame->end() && t->is_string()) {
            const auto& shapes = frame_shapes();
            const std::string& name = t->get_ref<const std::string&>();
            if (std::any_of(shapes.begin(), shapes.end(), [&](const FrameShape& s) { return name == s.type; }))
                about = name;
        }
    return Json{{"type", "error"}, {"error", reason}, {"frame", about}};
}

bool is_json_type(std::string_view content_type) { return is_json_media_type(content_type); }

// Secrets are compared exactly (after trimming), in time that does not
// depend on where they differ; an entry without a secret admits nobody.
bool secret_matches(std::string_view presented, std::string_view expected)
{
    return !expected.empty() && bridge_config::token_compare(presented, expected);
}

}  // namespace

struct RelayServer::Impl {
    RelayOptions options;
    http::EventLoop io;
    http::Listener acceptor;
    std::thread thread;

    std::map<std::string, std::shared_ptr<Link>> managers;  // service -> live session
    std::map<std::string, Entry> entries;
    // App-API entries whose session has ended: their callers hear that the
    // manager is offline rather than that there is no such entry, also
    // while its new session is getting new entries to them.
    std::map<std::string, std::pair<std::string, std::string>> departed;  // id -> (service, name)
    std::map<std::string, std::weak_ptr<Link>> sockets;                   // upstream id -> caller's socket
    std::map<std::string, std::shared_ptr<Pending>> pending;
    std::map<std::string, Json> published;  // service -> its latest share.publish
    std::map<std::string, ShareRequest> requests;
    std::map<std::string, std::vector<Json>> connections;     // owner -> its requesters
    std::map<std::string, std::vector<std::string>> granted;  // requester -> owners
    std::map<std::string, std::vector<Resume>> resumes;       // requester -> shares it waits to take up again
    uint64_t counter = 0;

    std::string next_id(std::string_view prefix) { return fmt::format("{}{}", prefix, ++counter); }

    std::shared_ptr<Link> manager_link(const std::string& service)
    {
        auto it = managers.find(service);
        return it != managers.end() && it->second->open ? it->second : nullptr;
    }

    const Entry* entry(const std::string& id)
    {
        auto it = entries.find(id);
        if (it == entries.end())
            return nullptr;
        // An app-API entry ends with the session that asked for it.
        if (!it->second.channel && it->second.owner.expired()) {
            depart(it->second);
            entries.erase(it);
            return nullptr;
        }
        return &it->second;
    }

    bool authorised(std::string_view authorization)
    {
        constexpr std::string_view kBearer = "Bearer ";
        if (!authorization.starts_with(kBearer))
            return false;
        return secret_matches(authorization.substr(kBearer.size()), options.manager_token);
    }

    // ---- frames from a manager ---------------------------------------------

    // A frame the relay cannot use is answered with an error frame about it;
    // the session goes on, and the frames after it are served as ever.
    void route(const std::shared_ptr<Link>& from, const std::string& text)
    {
        auto parsed = parse_json(text);
        if (!parsed || !parsed->is_object()) {
            from->send_json(frame_refusal(nullptr, "a frame must be one JSON object in UTF-8 text"));
            return;
        }
        if (auto fault = frame_fault(*parsed)) {
            log::linef_limited("relay", "manager '{}' sent a frame the relay cannot use: {}", from->service, *fault);
            from->send_json(frame_refusal(&*parsed, *fault));
            return;
        }
        try {
            dispatch(from, *parsed);
        } catch (const std::exception& e) {
            log::linef_limited("relay", "a frame of manager '{}' failed: {}", from->service, e.what());
            from->send_json(frame_refusal(&*parsed, "the relay could not act on this frame"));
        }
    }

    void dispatch(const std::shared_ptr<Link>& from, const Json& frame)
    {
        const std::string type = text_of(frame, "type");
        const std::string& service = from->service;
        if (type == "entry.register") {
            Entry e;
            e.id = text_of(frame, "channel_id");
            e.service = service;
            e.owner = from;
            e.channel = true;
            e.transport = text_of(frame, "transport");
            e.confirms = frame.value("confirms", Json(false)) == Json(true);
            if (e.id.empty()) {
                from->send_json(frame_refusal(&frame, "entry.register needs a channel id"));
                return;
            }
            // A channel entry belongs to the service that registered it first.
            if (auto it = entries.find(e.id); it != entries.end() && it->second.service != service) {
                from->send_json(frame_refusal(&frame, "another manager holds this channel entry"));
                return;
            }
            entries[e.id] = e;
            from->send_json(Json{{"type", "entry.registered"}, {"channel_id", e.id}});
        } else if (type == "entry.request") {
            request_entry(from, frame);
        } else if (type == "entry.outbound") {
            outbound(from, frame);
        } else if (type == "share.publish") {
            publish(from, frame);
        } else if (type == "share.resume") {
            resume(from, frame);
        } else if (type == "share.list") {
            owner_started(from);
            Json shares = Json::array();
            for (const auto& owner : granted[service])
                shares.push_back(share_object(owner));
            from->send_json(Json{{"type", "share.list_reply"}, {"shares", shares}});
        } else if (type == "share.connect") {
            connect(from, frame);
        } else if (type == "share.connect_confirm") {
            confirm(from, frame);
        } else if (type == "share.connections_list") {
            Json list = Json::array();
            for (const auto& c : connections[service])
                list.push_back(c);
            from->send_json(Json{{"type", "share.connections_reply"}, {"connections", list}});
        } else if (type == "share.disconnect") {
            std::string requester = text_of(frame, "requester_service");
            std::erase_if(connections[service],
                          [&](const Json& c) { return text_of(c, "requester_service") == requester; });
            std::erase(granted[requester], service);
            if (auto link = manager_link(requester))
                link->send_json(Json{{"type", "share.disconnected"}, {"owner_service", service}});
            from->send_json(Json{{"type", "share.connections_changed"}});
        }
    }

    void request_entry(const std::shared_ptr<Link>& from, const Json& frame)
    {
        Entry e;
        e.service = from->service;
        e.owner = from;
        e.kind = text_of(frame, "kind");
        e.name = text_of(frame, "name");
        e.secret = text_of(frame, "secret");
        if ((e.kind != "webhook" && e.kind != "socket") || e.name.empty() || e.secret.empty()) {
            log::linef("relay", "refused an entry request of '{}': kind, name and secret are required", e.service);
            from->send_json(
                frame_refusal(&frame, "entry.request needs a kind (webhook or socket), a name and a secret"));
            return;
        }
        if (auto limit = frame.find("reply_timeout_ms"); limit != frame.end() && limit->is_number_unsigned())
            e.reply_limit = std::chrono::milliseconds(std::min<uint64_t>(limit->get<uint64_t>(), kMaxReplyMs));
        if (auto limit = frame.find("max_body_bytes"); limit != frame.end() && limit->is_number_unsigned())
            e.body_limit = std::min<uint64_t>(limit->get<uint64_t>(), kMaxBody);
        // Asking again replaces the earlier entry of that name: its id and
        // its secret stop working.
        std::vector<std::string> replaced;
        for (const auto& [id, old] : entries)
            if (!old.channel && old.service == e.service && old.name == e.name)
                replaced.push_back(id);
        for (const auto& id : replaced)
            drop_entry(id);
        e.id = bridge_config::generate_token();
        entries[e.id] = e;
        from->send_json(Json{{"type", "entry.assigned"}, {"name", e.name}, {"entry_id", e.id}, {"kind", e.kind}});
    }

    void depart(const Entry& e)
    {
        if (departed.size() > 4096)
            departed.clear();
        departed[e.id] = {e.service, e.name};
    }

    // Removes an entry and closes the callers' sockets on it.
    void drop_entry(const std::string& id)
    {
        entries.erase(id);
        for (auto& [up, weak] : sockets)
            if (auto link = weak.lock(); link && link->entry_id == id)
                link->close();
    }

    Json share_object(const std::string& owner)
    {
        Json p = published.count(owner) ? published[owner] : Json::object();
        Json share = Json::object();
        share["service"] = owner;
        for (const char* key :
             {"name", "device", "pelunox_id", "instance_id", "api_entry", "stream_entry", "api_secret"})
            share[key] = p.value(key, Json());
        return share;
    }

    void connect(const std::shared_ptr<Link>& from, const Json& frame)
    {
        std::string key = text_of(frame, "share_key");
        std::string owner;
        for (const auto& [service, p] : published)
            if (service != from->service && p.value("shareable", Json(false)) == Json(true) &&
                secret_matches(key, text_of(p, "share_key")))
                owner = service;
        auto owner_link = owner.empty() ? nullptr : manager_link(owner);
        if (!owner_link) {
            from->send_json(Json{{"type", "share.connect_denied"},
                                 {"reason", owner.empty() ? "unknown share key" : "owner offline"}});
            return;
        }
        // Asking again replaces what the same requester still has waiting
        // with that owner: the owner's list never shows both.
        std::vector<std::string> earlier;
        for (const auto& [id, r] : requests)
            if (r.owner == owner && r.requester == from->service)
                earlier.push_back(id);
        for (const auto& id : earlier)
            close_request(id, "a newer request replaced it", false);
        std::string request_id = bridge_config::generate_token();
        auto expiry = std::make_shared<http::Timer>(io.executor());
        http::spawn(io.executor(), expire(expiry, request_id));
        requests[request_id] = ShareRequest{owner, from->service, frame, expiry};
        Json request = Json::object();
        request["type"] = "share.connect_request";
        request["request_id"] = request_id;
        for (const char* k : {"requester_service", "requester_name", "requester_device", "requester_instance_id",
                              "requester_pelunox_id"})
            request[k] = text_of(frame, k);
        // The relay vouches for who asks: the session's own service.
        request["requester_service"] = from->service;
        owner_link->send_json(request);
        from->send_json(Json{{"type", "share.connect_pending"}, {"request_id", request_id}, {"owner_service", owner}});
    }

    void confirm(const std::shared_ptr<Link>& from, const Json& frame)
    {
        auto it = requests.find(text_of(frame, "request_id"));
        if (it == requests.end() || it->second.owner != from->service) {
            // The owner's list holds a request the relay no longer has: it
            // leaves that list.
            from->send_json(Json{{"type", "share.connect_cancelled"},
                                 {"request_id", text_of(frame, "request_id")},
                                 {"reason", "the request is no longer waiting"}});
            return;
        }
        ShareRequest request = std::move(it->second);
        std::string request_id = it->first;
        requests.erase(it);
        if (request.expiry)
            request.expiry->cancel();
        auto requester = manager_link(request.requester);
        if (frame.value("approved", Json(false)) != Json(true)) {
            if (requester)
                requester->send_json(Json{
                    {"type", "share.connect_denied"}, {"request_id", request_id}, {"owner_service", request.owner}});
            return;
        }
        add_connection(request.owner, request.requester, request.frame);
        if (requester)
            requester->send_json(grant_frame(request.owner, text_of(request.frame, "share_key")));
    }

    // The requester is granted the owner's share; the owner hears that its
    // connections changed.
    void add_connection(const std::string& owner, const std::string& requester, const Json& about)
    {
        Json connection = Json::object();
        connection["requester_service"] = requester;
        connection["requester_name"] = text_of(about, "requester_name");
        connection["requester_device"] = text_of(about, "requester_device");
        connection["requester_instance_id"] = text_of(about, "requester_instance_id");
        auto& list = connections[owner];
        std::erase_if(list, [&](const Json& c) { return text_of(c, "requester_service") == requester; });
        list.push_back(connection);
        auto& owners = granted[requester];
        if (std::find(owners.begin(), owners.end(), owner) == owners.end())
            owners.push_back(owner);
        if (auto link = manager_link(owner))
            link->send_json(Json{{"type", "share.connections_changed"}});
    }

    // share.connect_granted: the owner's share as published now. A share
    // taken up again (after a new session of either side) carries "resumed"
    // instead of the key it was asked with.
    Json grant_frame(const std::string& owner, std::optional<std::string> share_key)
    {
        Json grant = share_object(owner);
        grant.erase("service");
        Json out = Json::object();
        out["type"] = "share.connect_granted";
        out["owner_service"] = owner;
        if (share_key)
            out["share_key"] = *share_key;
        else
            out["resumed"] = true;
        out.update(grant);
        return out;
    }

    static Json share_gone(const std::string& known_as, const std::string& instance, const std::string& reason)
    {
        return Json{
            {"type", "share.disconnected"}, {"owner_service", known_as}, {"instance_id", instance}, {"reason", reason}};
    }

    // A waiting request leaves the relay: the owner's list loses it, and the
    // requester hears why when asked to.
    void close_request(const std::string& id, const std::string& reason, bool tell_requester)
    {
        auto it = requests.find(id);
        if (it == requests.end())
            return;
        ShareRequest request = std::move(it->second);
        requests.erase(it);
        if (request.expiry)
            request.expiry->cancel();
        if (auto owner = manager_link(request.owner))
            owner->send_json(Json{{"type", "share.connect_cancelled"}, {"request_id", id}, {"reason", reason}});
        if (tell_requester)
            if (auto requester = manager_link(request.requester))
                requester->send_json(Json{{"type", "share.connect_denied"},
                                          {"request_id", id},
                                          {"owner_service", request.owner},
                                          {"reason", reason}});
    }

    void publish(const std::shared_ptr<Link>& from, const Json& frame)
    {
        const std::string& owner = from->service;
        const Json before = published.count(owner) ? share_object(owner) : Json();
        published[owner] = frame;
        from->published = true;
        const Json after = share_object(owner);
        const bool shareable = frame.value("shareable", Json(false)) == Json(true);
        const std::string instance = text_of(frame, "instance_id");
        // The requesters granted this share hear of its new entries (once it
        // has them), or that it is no longer shared.
        for (auto& [requester, owners] : granted) {
            if (std::find(owners.begin(), owners.end(), owner) == owners.end())
                continue;
            auto link = manager_link(requester);
            if (!shareable) {
                std::erase(owners, owner);
                std::erase_if(connections[owner],
                              [&](const Json& c) { return text_of(c, "requester_service") == requester; });
                if (link)
                    link->send_json(share_gone(owner, instance, kNotShared));
            } else if (link && after != before && after["api_entry"].is_string()) {
                link->send_json(grant_frame(owner, std::nullopt));
            }
        }
        resume_waiting_for(from->instance);
    }

    // A manager's session has sent what it sends at its start. Had it a
    // share before and published none now, the requesters granted that
    // share hear it is gone; those waiting to take it up again are answered.
    void owner_started(const std::shared_ptr<Link>& link)
    {
        if (link->started)
            return;
        link->started = true;
        if (!link->published)
            for (auto& [requester, owners] : granted) {
                if (std::find(owners.begin(), owners.end(), link->service) == owners.end())
                    continue;
                std::erase(owners, link->service);
                std::erase_if(connections[link->service],
                              [&](const Json& c) { return text_of(c, "requester_service") == requester; });
                if (auto l = manager_link(requester))
                    l->send_json(share_gone(link->service, link->instance, kNotShared));
            }
        resume_waiting_for(link->instance);
    }

    void resume_waiting_for(const std::string& instance)
    {
        if (instance.empty())
            return;
        std::vector<std::string> waiting;
        for (const auto& [requester, wishes] : resumes)
            for (const auto& w : wishes)
                if (w.instance == instance)
                    waiting.push_back(requester);
        for (const auto& requester : waiting)
            try_resume(requester, instance);
    }

    void resume(const std::shared_ptr<Link>& from, const Json& frame)
    {
        Resume r{text_of(frame, "instance_id"), text_of(frame, "owner_service"), text_of(frame, "api_secret"),
                 Json::object()};
        if (r.instance.empty() || r.secret.empty()) {
            from->send_json(frame_refusal(&frame, "share.resume needs an installation id and the share's API secret"));
            return;
        }
        for (const char* k : {"requester_name", "requester_device", "requester_instance_id"})
            r.requester[k] = text_of(frame, k);
        auto& wishes = resumes[from->service];
        std::erase_if(wishes, [&](const Resume& w) { return w.instance == r.instance; });
        wishes.push_back(std::move(r));
        try_resume(from->service, wishes.back().instance);
    }

    // Decides a waiting resume once the owner's installation is on the
    // relay: granted again when it still shares with the secret the
    // requester holds, else the requester hears that the share is gone.
    void try_resume(const std::string& requester, const std::string& instance)
    {
        auto& wishes = resumes[requester];
        auto wish = std::find_if(wishes.begin(), wishes.end(), [&](const Resume& w) { return w.instance == instance; });
        if (wish == wishes.end())
            return;
        std::shared_ptr<Link> owner_link;
        for (const auto& [service, l] : managers)
            if (service != requester && l->open && l->instance == instance)
                owner_link = l;
        // Not back yet, or still starting: its share may come.
        if (!owner_link || (!owner_link->published && !owner_link->started))
            return;
        const std::string owner = owner_link->service;
        Resume r = std::move(*wish);
        wishes.erase(wish);
        auto link = manager_link(requester);
        const Json p = owner_link->published ? published[owner] : Json::object();
        const char* gone = nullptr;
        if (p.value("shareable", Json(false)) != Json(true))
            gone = kNotShared;
        else if (!secret_matches(r.secret, text_of(p, "api_secret")))
            gone = "the owner ended the connection";
        if (gone) {
            if (link)
                link->send_json(share_gone(r.known_as, instance, gone));
            return;
        }
        add_connection(owner, requester, r.requester);
        // Without its entries yet, the share goes out once the owner
        // publishes them.
        if (link && share_object(owner)["api_entry"].is_string())
            link->send_json(grant_frame(owner, std::nullopt));
    }

    // A manager's answer: to a webhook call, to a caller's socket, or to the
    // sockets on one of its channel entries.
    void outbound(const std::shared_ptr<Link>& from, const Json& frame)
    {
        if (std::string request_id = text_of(frame, "request_id"); !request_id.empty()) {
            // Only the manager that owes the answer gives it.
            if (auto it = pending.find(request_id); it != pending.end() && it->second->service == from->service) {
                it->second->answer = frame;
                it->second->timer.cancel();
            }
            return;
        }
        Json out = Json::object();
        out["type"] = "channel.outbound";
        std::vector<std::shared_ptr<Link>> targets;
        if (std::string up = text_of(frame, "upstream_id"); !up.empty()) {
            if (auto it = sockets.find(up); it != sockets.end())
                if (auto link = it->second.lock()) {
                    const Entry* e = entry(link->entry_id);
                    if (e && e->service == from->service)
                        targets.push_back(link);
                }
            out["entry_id"] = frame.value("entry_id", Json(""));
            out["upstream_id"] = up;
        } else if (std::string channel = text_of(frame, "channel_id"); !channel.empty()) {
            const Entry* e = entry(channel);
            if (!e || e->service != from->service)
                return;
            for (auto& [id, weak] : sockets)
                if (auto link = weak.lock(); link && link->entry_id == channel)
                    targets.push_back(link);
            out["channel_id"] = channel;
        }
        out["body"] = frame.value("body", Json());
        for (auto& link : targets)
            link->send_json(out);
    }

    // The end of a manager's session: its app-API entries go with it.
    void manager_gone(const std::shared_ptr<Link>& link)
    {
        link->open = false;
        if (auto it = managers.find(link->service); it != managers.end() && it->second == link)
            managers.erase(it);
        std::vector<std::string> dropped;
        for (const auto& [id, e] : entries)
            if (!e.channel && e.owner.lock() == nullptr)
                dropped.push_back(id);
        for (const auto& id : dropped) {
            depart(entries[id]);
            drop_entry(id);
        }
        // Callers waiting on this session hear at once that it is gone.
        for (auto& [id, waiting] : pending)
            if (waiting->link.lock() == link || (waiting->service == link->service && !manager_link(link->service)))
                waiting->timer.cancel();
        if (manager_link(link->service))
            return;
        // Its share requests, made or received, end with it.
        std::vector<std::pair<std::string, bool>> ended;
        for (const auto& [id, r] : requests)
            if (r.requester == link->service || r.owner == link->service)
                ended.emplace_back(id, r.owner == link->service);
        for (const auto& [id, owner_gone] : ended)
            close_request(id, owner_gone ? "the owner went offline" : "the requester went offline", owner_gone);
        resumes.erase(link->service);
        // The requesters granted its share wait for it to come back.
        const std::string instance =
            published.count(link->service) ? text_of(published[link->service], "instance_id") : "";
        for (const auto& [requester, owners] : granted)
            if (std::find(owners.begin(), owners.end(), link->service) != owners.end())
                if (auto waiting = manager_link(requester))
                    waiting->send_json(Json{
                        {"type", "share.owner_offline"}, {"owner_service", link->service}, {"instance_id", instance}});
    }

    // A waiting share request that gets no answer within the limit.
    Awaitable<void> expire(std::shared_ptr<http::Timer> expiry, std::string request_id)
    {
        if (co_await expiry->wait_for(options.request_limit))
            close_request(request_id, "the request expired", true);
    }

    // ---- callers -------------------------------------------------------------

    Awaitable<http::WireResponse> webhook(const http::WireRequest& req);
    // Sends the frame to the service's manager and answers the caller from
    // its entry.outbound for the request id: 504 when none comes within the
    // limit, 502 when its session ends first.
    Awaitable<http::WireResponse> answered(Json frame, std::string request_id, std::string service,
                                           std::chrono::milliseconds limit, unsigned version, bool keep);
    Awaitable<void> caller_socket(http::Connection conn, http::WireRequest req);
    Awaitable<void> manager(http::Connection conn, http::WireRequest req);
    Awaitable<void> heartbeat(std::weak_ptr<Link> link);
    Awaitable<void> serve(http::Connection conn);
    Awaitable<void> accept_loop();
};

Awaitable<http::WireResponse> RelayServer::Impl::webhook(const http::WireRequest& req)
{
    const unsigned version = req.version;
    const bool keep = req.keep_alive;
    const std::string& body_bytes = *req.body;
    std::string_view target = req.target;
    target.remove_prefix(std::string_view("/webhook/").size());
    size_t q = target.find('?');
    std::string query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
    std::string_view before_query = target.substr(0, q);
    size_t slash = before_query.find('/');
    std::string entry_id(before_query.substr(0, slash));
    std::string path = slash == std::string_view::npos ? "/" : std::string(before_query.substr(slash));
    const Entry* found = entry(entry_id);
    if (!found && departed.count(entry_id))
        co_return json_answer(502, version, Json{{"error", "manager offline"}}, keep);
    if (!found || (!found->channel && found->kind != "webhook"))
        co_return json_answer(404, version, Json{{"error", "unknown entry"}}, keep);
    Entry e = *found;
    if (!e.channel && !secret_matches(req.headers.get("x-entry-secret").value_or(""), e.secret))
        co_return json_answer(401, version, Json{{"error", "bad entry secret"}}, keep);
    if (body_bytes.size() > e.body_limit)
        co_return json_answer(413, version, Json{{"error", "body too large"}}, keep);
    auto owner = manager_link(e.service);
    if (!owner || owner != e.owner.lock())
        co_return json_answer(502, version, Json{{"error", "manager offline"}}, keep);
    if (e.channel) {
        auto body = body_bytes.empty() ? Result<Json>(Json::object()) : parse_json(body_bytes);
        Json frame = Json::object();
        frame["type"] = "channel.inbound";
        frame["transport"] = e.transport.empty() ? "webhook" : e.transport;
        frame["entry_id"] = e.id;
        frame["channel_id"] = e.id;
        frame["body"] = body ? *body : Json(body_bytes);
        if (!e.confirms) {
            owner->send_json(frame);
            co_return json_answer(202, version, Json{{"ok", true}}, keep);
        }
        // The sender hears 2xx only once the manager has kept the message:
        // a manager that dies first leaves the sender to post it again.
        std::string request_id = next_id("r");
        frame["request_id"] = request_id;
        co_return co_await answered(std::move(frame), request_id, e.service,
                                    std::min(e.reply_limit, options.confirm_limit), version, keep);
    }

    Json headers = Json::object();
    for (const auto& field : req.headers) {
        std::string name = field.name;
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "host" || name == "content-length" || name == "connection" || name == "x-entry-secret" ||
            name == "transfer-encoding" || name == "keep-alive" || name == "upgrade")
            continue;
        headers[name] = field.value;
    }
    std::string content_type(req.headers.get("content-type").value_or(""));
    Json frame = Json::object();
    frame["type"] = "channel.inbound";
    frame["transport"] = "webhook";
    frame["entry_id"] = e.id;
    std::string request_id = next_id("r");
    frame["request_id"] = request_id;
    frame["method"] = req.method;
    frame["path"] = path;
    frame["query"] = query;
    frame["headers"] = headers;
    if (!body_bytes.empty()) {
        std::optional<Json> parsed;
        if (is_json_type(content_type))
            if (auto p = parse_json(body_bytes))
                parsed = std::move(*p);
        if (parsed) {
            frame["body"] = std::move(*parsed);
        } else {
            Json encoded = Json::object();
            encoded["_encoding"] = "base64";
            encoded["data"] = base64_encode(body_bytes);
            if (!content_type.empty())
                encoded["content_type"] = content_type;
            frame["body"] = encoded;
        }
    }
    co_return co_await answered(std::move(frame), request_id, e.service, e.reply_limit, version, keep);
}

Awaitable<http::WireResponse> RelayServer::Impl::answered(Json frame, std::string request_id, std::string service,
                                                          std::chrono::milliseconds limit, unsigned version, bool keep)
{
    auto owner = manager_link(service);
    if (!owner)
        co_return json_answer(502, version, Json{{"error", "manager offline"}}, keep);
    auto waiting = std::make_shared<Pending>(io.executor());
    waiting->service = service;
    waiting->link = owner;
    pending[request_id] = waiting;
    owner->send_json(frame);
    co_await waiting->timer.wait_for(limit);
    pending.erase(request_id);
    if (!waiting->answer) {
        if (!manager_link(service) || !owner->open)
            co_return json_answer(502, version, Json{{"error", "manager offline"}}, keep);
        co_return json_answer(504, version, Json{{"error", "the manager did not answer in time"}}, keep);
    }
    const Json& answer = *waiting->answer;
    unsigned status = 200;
    if (auto s = answer.find("status");
        s != answer.end() && s->is_number_unsigned() && s->get<unsigned>() >= 100 && s->get<unsigned>() <= 999)
        status = s->get<unsigned>();
    std::string answer_type = "application/json";
    if (auto h = answer.find("headers"); h != answer.end() && h->is_object())
        if (std::string ct = text_of(*h, "content-type"); !ct.empty())
            answer_type = ct;
    std::string bytes;
    Json body = answer.value("body", Json());
    if (body.is_object() && text_of(body, "_encoding") == "base64") {
        auto decoded = base64_decode_checked(text_of(body, "data"));
        bytes = decoded ? *decoded : "";
        if (std::string ct = text_of(body, "content_type"); !ct.empty())
            answer_type = ct;
    } else if (!body.is_null()) {
        bytes = to_compact_json(body);
    }
    http::WireResponse res;
    res.status = status;
    res.version = version;
    res.headers.add("Content-Type", answer_type);
    res.body = std::move(bytes);
    res.keep_alive = keep;
    co_return res;
}

Awaitable<void> RelayServer::Impl::caller_socket(http::Connection conn, http::WireRequest req)
{
    std::string_view target = req.target;
    target.remove_prefix(std::string_view("/socket/").size());
    size_t q = target.find('?');
    std::string entry_id(target.substr(0, q));
    std::string secret = form_value(query_of(target), "secret").value_or("");
    const Entry* found = entry(entry_id);
    std::optional<http::WireResponse> refusal;
    if (!found && departed.count(entry_id))
        refusal = json_answer(502, req.version, Json{{"error", "manager offline"}}, false);
    else if (!found || (!found->channel && found->kind != "socket"))
        refusal = json_answer(404, req.version, Json{{"error", "unknown entry"}}, false);
    else if (!found->channel && !secret_matches(secret, found->secret))
        refusal = json_answer(401, req.version, Json{{"error", "bad entry secret"}}, false);
    if (refusal) {
        co_await http::write_response(conn, *refusal);
        co_return;
    }
    Entry e = *found;
    std::string upstream_id = next_id("up-");
    auto ws = co_await http::WebSocket::accept(std::move(conn), req, kMaxFrame);
    if (!ws)
        co_return;
    auto link = std::make_shared<Link>(std::move(*ws), io.executor());
    link->entry_id = e.id;
    link->upstream_id = std::move(upstream_id);
    sockets[link->upstream_id] = link;
    for (;;) {
        auto message = co_await link->ws.read();
        if (!message)
            break;
        if (!message->text)
            continue;
        // The entry may have been replaced or ended meanwhile.
        if (!entry(e.id))
            break;
        std::string text = std::move(message->data);
        auto body = parse_json(text);
        Json frame = Json::object();
        frame["type"] = "channel.inbound";
        frame["transport"] = e.channel ? (e.transport.empty() ? "socket" : e.transport) : "socket";
        frame["entry_id"] = e.id;
        if (e.channel)
            frame["channel_id"] = e.id;
        frame["upstream_id"] = link->upstream_id;
        frame["body"] = body ? *body : Json(text);
        if (auto owner = manager_link(e.service))
            owner->send_json(frame);
    }
    link->open = false;
    sockets.erase(link->upstream_id);
    if (auto owner = manager_link(e.service))
        owner->send_json(Json{{"type", "entry.upstream.down"}, {"upstream_id", link->upstream_id}, {"entry_id", e.id}});
}

Awaitable<void> RelayServer::Impl::manager(http::Connection conn, http::WireRequest req)
{
    std::string_view target = req.target;
    std::string service = target.starts_with(kConnectPath) ? std::string(target.substr(kConnectPath.size())) : "";
    bool accepted = http::is_websocket_upgrade(req) && valid_service(service) &&
                    authorised(req.headers.get("authorization").value_or(""));
    if (!accepted) {
        auto res = json_answer(401, req.version, Json{{"ok", false}, {"error", "unauthorized"}}, false);
        co_await http::write_response(conn, res);
        co_return;
    }
    std::string instance(req.headers.get("x-pelunox-instance").value_or(""));
    auto ws = co_await http::WebSocket::accept(std::move(conn), req, kMaxFrame);
    if (!ws)
        co_return;
    auto link = std::make_shared<Link>(std::move(*ws), io.executor());
    link->instance = std::move(instance);
    // A new session of the same installation replaces its earlier one.
    // Another installation asking for a name that is held keeps one of its
    // own, derived from its installation id: replacing the holder would
    // only make the two knock each other off in turn.
    const std::string asked = service;
    if (auto holder = manager_link(service); holder && holder->instance != link->instance) {
        std::string own = link->instance.empty() ? "" : derived_service(asked, link->instance);
        auto own_holder = own.empty() ? nullptr : manager_link(own);
        if (own.empty() || (own_holder && own_holder->instance != link->instance)) {
            log::linef_limited("relay", "refused a second installation as '{}': the name is held", asked);
            link->service = asked;
            link->send_json(Json{{"type", "error"},
                                 {"error", fmt::format("the service name \"{}\" is held by another installation on "
                                                       "this relay; give this installation a service name of its own",
                                                       asked)}});
            link->close();
            // Read until the close completes, so the error frame is delivered.
            for (;;) {
                auto message = co_await link->ws.read();
                if (!message)
                    break;
            }
            co_return;
        }
        service = own;
    }
    link->service = service;
    if (auto old = manager_link(service)) {
        old->close();
        manager_gone(old);
    }
    managers[service] = link;
    if (service != asked) {
        log::linef_limited("relay", "manager '{}' connected as '{}': '{}' is held by another installation", asked,
                           service, asked);
        link->send_json(Json{{"type", "session.service"},
                             {"service", service},
                             {"asked", asked},
                             {"reason", fmt::format("the service name \"{}\" is held by another installation on this "
                                                    "relay",
                                                    asked)}});
    } else {
        log::linef_limited("relay", "manager '{}' connected", service);
    }
    link->send_json(Json{{"type", "relay.features"}, {"understands", Json::array({"share.resume"})}});
    link->ws.on_control([weak = std::weak_ptr<Link>(link)](http::WsControl) {
        if (auto l = weak.lock())
            l->last_heard = std::chrono::steady_clock::now();
    });
    http::spawn(io.executor(), heartbeat(std::weak_ptr<Link>(link)));
    for (;;) {
        auto message = co_await link->ws.read();
        if (!message)
            break;
        link->last_heard = std::chrono::steady_clock::now();
        if (!link->open)
            break;
        if (!message->text) {
            link->send_json(frame_refusal(nullptr, "a frame must be one JSON object in UTF-8 text"));
            continue;
        }
        route(link, message->data);
    }
    manager_gone(link);
    log::linef_limited("relay", "manager '{}' disconnected", service);
}

// Pings the session and ends it once nothing came from it for the silent
// limit: its read fails, and the manager is gone as if it had closed.
Awaitable<void> RelayServer::Impl::heartbeat(std::weak_ptr<Link> weak)
{
    using clock = std::chrono::steady_clock;
    const auto step = std::clamp<std::chrono::milliseconds>(options.silent_limit / 4, std::chrono::milliseconds(50),
                                                            std::chrono::milliseconds(1000));
    http::Timer tick(io.executor());
    auto last_ping = clock::now();
    // The session is held only while a tick looks at it: what lives with
    // the session (its entries) ends with it, not a tick later.
    for (;;) {
        const auto asleep = clock::now();
        co_await tick.wait_for(step);
        auto link = weak.lock();
        if (!link || !link->open)
            break;
        const auto now = clock::now();
        // A tick held up by work on this loop says nothing of the manager:
        // what it sent meanwhile has not been read yet.
        if (now - asleep > step + std::chrono::seconds(1))
            link->last_heard = std::max(link->last_heard, now - step);
        if (now - link->last_heard > options.silent_limit) {
            log::linef_limited("relay", "manager '{}' sent nothing for {} ms: its session ends", link->service,
                               std::chrono::duration_cast<std::chrono::milliseconds>(now - link->last_heard).count());
            link->open = false;
            link->ws.close_now();
            break;
        }
        if (now - last_ping >= options.ping_every) {
            last_ping = now;
            link->ping();
        }
    }
}

Awaitable<void> RelayServer::Impl::serve(http::Connection conn)
{
    for (;;) {
        auto read = co_await http::read_request(conn, kMaxBody);
        if (!read) {
            if (read.error().kind == http::NetError::Kind::too_large) {
                auto res = json_answer(413, 11, Json{{"error", "body too large"}}, false);
                co_await http::write_response(conn, res);
            }
            co_return;
        }
        http::WireRequest req = std::move(*read);
        std::string_view target = req.target;
        if (target.starts_with("/connect/manager")) {
            co_await manager(std::move(conn), std::move(req));
            co_return;
        }
        if (target.starts_with("/socket/") && http::is_websocket_upgrade(req)) {
            co_await caller_socket(std::move(conn), std::move(req));
            co_return;
        }
        http::WireResponse res;
        if (target == "/healthz")
            res = json_answer(200, req.version,
                              Json{{"ok", true}, {"service", options.service}, {"managers", managers.size()}},
                              req.keep_alive);
        else if (target.starts_with("/webhook/"))
            res = co_await webhook(req);
        else
            res = json_answer(404, req.version, Json{{"error", "not found"}}, req.keep_alive);
        bool keep = res.keep_alive;
        auto failed = co_await http::write_response(conn, res);
        if (failed || !keep)
            co_return;
    }
}

Awaitable<void> RelayServer::Impl::accept_loop()
{
    for (;;) {
        auto conn = co_await acceptor.accept();
        if (!conn) {
            if (conn.error().kind == http::NetError::Kind::cancelled)
                co_return;
            continue;
        }
        conn->set_no_delay();
        http::spawn(io.executor(), serve(std::move(*conn)));
    }
}

Result<RelayOptions> options_from_env()
{
    RelayOptions o;
    auto env = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    std::string bind = env("PNX_BRIDGE_BIND").value_or("127.0.0.1:8788");
    size_t colon = bind.rfind(':');
    std::string port = colon == std::string::npos ? "" : bind.substr(colon + 1);
    if (colon == std::string::npos || colon == 0 || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535)
        return fail("PNX_BRIDGE_BIND must be host:port, not \"" + bind + "\"");
    o.bind_host = bind.substr(0, colon);
    if (o.bind_host.size() > 2 && o.bind_host.front() == '[' && o.bind_host.back() == ']')
        o.bind_host = o.bind_host.substr(1, o.bind_host.size() - 2);
    o.port = static_cast<uint16_t>(std::stoul(port));
    o.manager_token = env("PNX_BRIDGE_MANAGER_TOKEN").value_or("");
    if (o.manager_token.find_first_not_of(" \t\r\n") == std::string::npos)
        return fail("PNX_BRIDGE_MANAGER_TOKEN is required: managers must present it to connect");
    if (auto service = env("PNX_BRIDGE_SERVICE"); service && !service->empty())
        o.service = *service;
    return o;
}

Result<std::unique_ptr<RelayServer>> RelayServer::start(RelayOptions options)
{
    if (options.manager_token.empty())
        return fail("the relay needs a manager token");
    auto impl = std::make_shared<Impl>();
    // The connections of a relay that just ended linger in TIME_WAIT; they
    // must not keep its successor off the port. The port is never shared: a
    // second relay on the same port would take half of the managers.
    auto listener = http::Listener::open(impl->io.executor(), options.bind_host, options.port);
    if (!listener && listener.error().kind == http::NetError::Kind::bad_address)
        return fail(fmt::format("bad bind address {}: {}", options.bind_host, listener.error().message));
    if (!listener)
        return fail(
            fmt::format("cannot listen on {}:{}: {}", options.bind_host, options.port, listener.error().message));
    impl->acceptor = std::move(*listener);
    impl->options = std::move(options);
    http::spawn(impl->io.executor(), impl->accept_loop());
    impl->thread = std::thread([impl = impl.get()] { impl->io.run(); });
    return std::unique_ptr<RelayServer>(new RelayServer(std::move(impl)));
}

RelayServer::RelayServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

RelayServer::~RelayServer()
{
    impl_->io.stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

uint16_t RelayServer::port() const { return impl_->acceptor.port(); }

}  // namespace pelunox::relay
