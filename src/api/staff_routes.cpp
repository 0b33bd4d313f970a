#include "api/staff_routes.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "api/agents_routes.hpp"
#include "api/extract.hpp"
#include "api/requests.hpp"
#include "app/app_state.hpp"
#include "companies/company_store.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "agents/catalogue.hpp"
#include "staff/staff_store.hpp"
#include "stores/files.hpp"

namespace pelunox::api::staff_routes {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSecretary = "secretary";

Response staff_refusal(unsigned status, std::string message)
{
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = std::move(message);
    return json_response(status, out);
}

std::string missing(const std::string& name) { return fmt::format("staff '{}' not found", name); }

// A member file as UTF-8 text; empty when it cannot be read.
std::string member_text(const std::filesystem::path& path)
{
    auto text = stores::read_text_file(path);
    if (!text || !*text || !utf8_well_formed(**text))
        return {};
    return std::move(**text);
}

staff::StaffWriteRequest write_request(StaffWriteBody body)
{
    staff::StaffWriteRequest r;
    r.name = std::move(body.name);
    r.title = std::move(body.title);
    r.company = std::move(body.company);
    r.model = std::move(body.model);
    r.skills = std::move(body.skills);
    for (auto& a : body.assignments)
        r.assignments.push_back({std::move(a.workspace), std::move(a.task), std::move(a.channels), a.enabled});
    r.enabled = body.enabled;
    r.guard_scope = std::move(body.guard_scope);
    r.confirm_on = std::move(body.confirm_on);
    r.persona = std::move(body.persona);
    r.brief = std::move(body.brief);
    return r;
}

// A company named in the body, resolved against the company store (unknown:
// "default"); blank stays blank.
std::string body_company(const ApiState& state, const std::string& company)
{
    if (unicode_blank(company))
        return company;
    return state.app->companies().lock()->resolve(company);
}

// What a write answer shows of one persona file: the entry without its text,
// as answer text, kept per file version (inode, modification time and size)
// and per member name and title, so that an answer neither reads every
// member's files again nor builds every entry anew. A file this process
// rewrites is forgotten at once, since two writes can share a time stamp.
struct PersonaHeads {
    struct Seen {
        ino_t inode = 0;
        timespec written{};
        off_t size = 0;
        // The member's name and title laid over the file's head (empty for
        // a persona file of the catalogue).
        std::string member;
        std::string title;
        // The agent's name and its entry as answers carry it; nothing when
        // the file has no head.
        std::optional<std::pair<std::string, std::string>> entry;
    };
    std::mutex mutex;
    std::unordered_map<std::string, Seen> seen;
};

PersonaHeads& persona_heads()
{
    static PersonaHeads heads;
    return heads;
}

void forget_persona_head(const fs::path& path)
{
    auto& heads = persona_heads();
    std::lock_guard lock(heads.mutex);
    heads.seen.erase(path.string());
}

// The name and answer text of the agent that a persona file gives, with a
// member's name and title laid over it when `member` is not empty.
std::optional<std::pair<std::string, std::string>> persona_entry(const fs::path& path, const std::string& member = {},
                                                                 const std::string& title = {})
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    auto& heads = persona_heads();
    std::lock_guard lock(heads.mutex);
    auto it = heads.seen.find(path.string());
    if (it != heads.seen.end() && it->second.inode == st.st_ino && it->second.size == st.st_size &&
        it->second.written.tv_sec == st.st_mtim.tv_sec && it->second.written.tv_nsec == st.st_mtim.tv_nsec &&
        it->second.member == member && it->second.title == title)
        return it->second.entry;
    auto agent = agents::parse_persona_file(path);
    std::optional<std::pair<std::string, std::string>> entry;
    if (agent) {
        agent->persona.reset();
        if (!member.empty()) {
            agent->name = member;
            if (!title.empty())
                agent->title = title;
            agent->description = "Staff: " + member;
            agent->file = path;
        }
        entry.emplace(agent->name, to_compact_json(agent->to_json()));
    }
    heads.seen[path.string()] = PersonaHeads::Seen{st.st_ino, st.st_mtim, st.st_size, member, title, entry};
    return entry;
}

// The agent catalogue as the write answers carry it, as answer text: the
// entries of the persona catalogue in its order (built-ins, then persona
// files and enabled members by name), each with "persona" null, the text
// being referred to by the entry's "file" (GET /api/agents serves it whole,
// GET /api/staff/{name} a member's). With every member's persona inline,
// read again for each answer, each write grew slower and larger with the
// staff: half a megabyte and 66 ms at nine hundred members.
// The members an answer's catalogue names, as the staff store holds them
// when the answer is made: only what the catalogue reads of each.
struct CatalogueMember {
    std::string name;
    std::string title;
    fs::path persona;
};

std::vector<CatalogueMember> catalogue_members(const staff::StaffStore& store)
{
    std::vector<CatalogueMember> members;
    store.for_each([&](const staff::Staff& member) {
        if (member.enabled)
            members.push_back({member.name, member.title, member.persona_path()});
    });
    return members;
}

std::string agent_references(const ApiState& state, const std::vector<CatalogueMember>& members)
{
    std::vector<std::pair<std::string, std::string>> found;
    std::error_code ec;
    for (fs::directory_iterator it(agents::personas_dir(state.app->data_dir), ec), end; !ec && it != end;
         it.increment(ec)) {
        auto ext = it->path().extension();
        if (ext != ".md" && ext != ".markdown")
            continue;
        if (auto e = persona_entry(it->path()))
            found.push_back(std::move(*e));
    }
    for (const CatalogueMember& member : members)
        if (auto e = persona_entry(member.persona, member.name, member.title))
            found.push_back(std::move(*e));
    std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::string list = "[";
    for (std::string_view name : {"build", "plan", "debug"}) {
        if (list.size() > 1)
            list += ',';
        list += to_compact_json(agents::builtin(name).to_json());
    }
    for (const auto& e : found) {
        list += ',';
        list += e.second;
    }
    list += ']';
    return list;
}

// A write answer: `out` with "agents" (answer text) as its last member.
Response with_agents(const Json& out, const std::string& agents)
{
    Response r = json_response(200, out);
    r.body.pop_back();
    r.body += r.body.size() > 1 ? ",\"agents\":" : "\"agents\":";
    r.body += agents;
    r.body += '}';
    return r;
}

// The JSON value of a body that may hold anything; null when it is no JSON.
Json any_body(const Request& req)
{
    auto v = parse_json(req.body);
    return v ? std::move(*v) : Json(nullptr);
}

}  // namespace

Response list_staff(const ApiState& state, Request& req)
{
    const std::string company = request_company(state, req.headers);
    Json list = Json::array();
    for (const auto& s : state.app->staff().lock()->list_for(company))
        list.push_back(s.to_json());
    return json_response(200, Json{{"staff", std::move(list)}});
}

Response create_staff(const ApiState& state, Request& req)
{
    auto body = json_body<StaffWriteBody>(req);
    if (!body)
        return std::move(body.error());
    staff::StaffWriteRequest request = write_request(std::move(*body));
    request.company = unicode_blank(request.company) ? request_company(state, req.headers)
                                                     : body_company(state, request.company);
    Json out = Json::object();
    std::vector<CatalogueMember> members;
    {
        auto store = state.app->staff().lock();
        auto made = store->create(request);
        if (!made)
            return staff_refusal(400, made.error().message());
        out["ok"] = true;
        out["staff"] = made->to_json();
        members = catalogue_members(*store);
    }
    // The members are taken under the staff lock; their persona files are
    // read after it is let go, so that one answer's reading does not hold
    // up the next write.
    return with_agents(out, agent_references(state, members));
}

Response get_staff(const ApiState& state, Request& req)
{
    const std::string& name = req.param("name");
    auto store = state.app->staff().lock();
    auto member = store->get(name);
    if (!member)
        return staff_refusal(404, missing(name));
    Json out = Json::object();
    out["staff"] = member->to_json();
    out["persona"] = member_text(member->persona_path());
    out["brief"] = member_text(member->brief_path());
    return json_response(200, out);
}

Response update_staff(const ApiState& state, Request& req)
{
    auto body = json_body<StaffWriteBody>(req);
    if (!body)
        return std::move(body.error());
    staff::StaffWriteRequest request = write_request(std::move(*body));
    request.company = body_company(state, request.company);
    Json out = Json::object();
    std::vector<CatalogueMember> members;
    {
        auto store = state.app->staff().lock();
        auto changed = store->update(req.param("name"), request);
        if (!changed)
            return staff_refusal(400, changed.error().message());
        forget_persona_head(changed->persona_path());
        out["ok"] = true;
        out["staff"] = changed->to_json();
        members = catalogue_members(*store);
    }
    // The members are taken under the staff lock; their persona files are
    // read after it is let go, so that one answer's reading does not hold
    // up the next write.
    return with_agents(out, agent_references(state, members));
}

Response delete_staff(const ApiState& state, Request& req)
{
    const std::string& name = req.param("name");
    if (name == kSecretary)
        return staff_refusal(400, "the Secretary is a permanent staff member and cannot be deleted");
    Json out = Json::object();
    std::vector<CatalogueMember> members;
    {
        auto store = state.app->staff().lock();
        auto removed = store->remove(name);
        if (!removed)
            return staff_refusal(400, removed.error().message());
        out["ok"] = true;
        members = catalogue_members(*store);
    }
    // The members are taken under the staff lock; their persona files are
    // read after it is let go, so that one answer's reading does not hold
    // up the next write.
    return with_agents(out, agent_references(state, members));
}

Response set_staff_enabled(const ApiState& state, Request& req)
{
    const std::string& name = req.param("name");
    Json body = any_body(req);
    bool enabled = true;
    if (body.is_object())
        if (auto it = body.find("enabled"); it != body.end() && it->is_boolean())
            enabled = it->get<bool>();
    if (name == kSecretary && !enabled)
        return staff_refusal(400, "the Secretary is a permanent staff member \u2014 use the Enable Secretary switch "
                                  "in Settings \u2192 Secretary to turn it off");
    auto changed = state.app->staff().lock()->set_enabled(name, enabled);
    if (!changed)
        return staff_refusal(400, changed.error().message());
    Json out = Json::object();
    out["ok"] = true;
    out["staff"] = changed->to_json();
    return json_response(200, out);
}

Response get_staff_brief(const ApiState& state, Request& req)
{
    const std::string& name = req.param("name");
    auto store = state.app->staff().lock();
    auto member = store->get(name);
    if (!member)
        return staff_refusal(404, missing(name));
    Json out = Json::object();
    out["name"] = name;
    out["brief"] = member_text(member->brief_path());
    return json_response(200, out);
}

Response update_staff_brief(const ApiState& state, Request& req)
{
    const std::string& name = req.param("name");
    Json body = any_body(req);
    std::string text;
    if (body.is_object())
        if (auto it = body.find("brief"); it != body.end() && it->is_string())
            text = it->get<std::string>();
    auto store = state.app->staff().lock();
    auto member = store->get(name);
    if (!member)
        return staff_refusal(404, missing(name));
    // brief_path stays inside the member folder whatever the manifest says.
    auto written = stores::atomic_write_text(member->brief_path(), text);
    if (!written)
        return staff_refusal(500, "cannot write brief: " + written.error().message());
    Json out = Json::object();
    out["ok"] = true;
    out["name"] = name;
    out["brief"] = std::move(text);
    return json_response(200, out);
}

}  // namespace pelunox::api::staff_routes
