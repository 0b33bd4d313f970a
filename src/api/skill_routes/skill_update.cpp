/*
 * Gets a revised skill from a model and, in a separate request, writes accepted texts to disk.
 * Proposing sends the skill and the session's messages to the model, cuts the reply into its
 * marked blocks and returns them to the client. Applying takes its texts from its own request
 * body, not from a stored proposal, so it checks them before write_skill_texts replaces the files.
 * The server keeps nothing between the two requests, and both reload the catalogue before they
 * look the skill up.
 */
#include "api/skill_routes/skill_update.hpp"

#include <array>
#include <filesystem>
#include <vector>

#include "api/extract.hpp"
#include "api/failure_reply.hpp"
#include "api/requests.hpp"
#include "api/skill_routes/skill_llm.hpp"
#include "app/app_state.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "llm/call_generate.hpp"
#include "llm/endpoint.hpp"
#include "memory/scopes.hpp"
#include "skills/authoring.hpp"
#include "skills/frontmatter.hpp"
#include "skills/skill_manager.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"
#include "stores/session_store.hpp"

namespace pelunox::api::skill_routes {

namespace fs = std::filesystem;

namespace {

// reply_block uses these to find where an unclosed block ends, so a new kind of block needs its
// start marker here as well.
constexpr std::array<std::string_view, 3> kStartMarkers = {"SUMMARY_START", "SKILL_MD_START", "SETUP_MD_START"};

// A revised setup.md worth writing: not blank, not "UNCHANGED".
std::optional<std::string> meaningful_setup(std::string_view text)
{
    std::string t(unicode_trim(text));
    // The match is exact after trimming: " UNCHANGED " counts, while "unchanged" is taken as text
    // for the file.
    if (t.empty() || t == "UNCHANGED")
        return std::nullopt;
    return t;
}

// Writes both files under temporary names first and renames them only when
// both were written, so a failed write leaves the skill as it was. The
// failure answer, or nothing on success.
std::optional<Response> write_skill_texts(const fs::path& dir, const std::string& skl_md, const std::optional<std::string>& setup_md)
{
    struct Pending {
        fs::path tmp;
        fs::path target;
    };
    std::vector<Pending> pending;
    // Errors are dropped because a failure is already being reported when this runs, and a
    // temporary that was renamed before is simply not found.
    auto cleanup = [&] {
        std::error_code ec;
        for (const auto& p : pending)
            fs::remove(p.tmp, ec);
    };
    auto stage = [&](const char* name, const std::string& text) -> std::optional<Response> {
        // The temporary lies in the target's own folder, so the rename stays within one directory,
        // and the new id keeps two requests from sharing a name.
        Pending p{dir / ("." + std::string(name) + "." + stores::new_id() + ".tmp"), dir / name};
        // Only a file is replaced, so the renames below cannot meet a folder.
        std::error_code ec;
        // A target that does not exist passes, so a skill can gain its first setup.md.
        if (fs::exists(p.target, ec) && !fs::is_regular_file(p.target, ec)) {
            cleanup();
            return failure_reply(400, std::string("Could not write ") + name + ": " + p.target.string() +
                                    " is not a regular file");
        }
        if (auto w = stores::atomic_write_text(p.tmp, text); !w) {
            cleanup();
            return failure_reply(400, std::string("Could not write ") + name + ": " + w.error().message());
        }
        // Listed only once its write succeeded, so the rename loop meets no file that failed to be
        // written.
        pending.push_back(std::move(p));
        return std::nullopt;
    };
    if (auto failed = stage("SKILL.md", skl_md))
        return *failed;
    // Without a setup text nothing is staged for it, and a setup.md already in the folder stays as
    // it is.
    if (setup_md)
        if (auto failed = stage("setup.md", *setup_md))
            return *failed;
    for (const auto& p : pending) {
        std::error_code ec;
        fs::rename(p.tmp, p.target, ec);
        if (ec) {
            cleanup();
            return failure_reply(400, "Could not write " + p.target.filename().string() + ": " + ec.message());
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> reply_block(std::string_view reply, std::string_view start, std::string_view end)
{
    size_t at = reply.find(start);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = reply.substr(at + start.size());
    size_t stop = rest.find(end);
    if (stop == std::string_view::npos) {
        // A find that misses gives npos, the largest size_t, so min keeps the earlier bound. For
        // the summary of "SUMMARY_START a SKILL_MD_START b" the text stops before SKILL_MD_START
        // and gives "a". The block's own start marker is skipped, so a repeat of it does not end
        // the block.
        stop = rest.size();
        for (auto other : kStartMarkers)
            if (other != start)
                stop = std::min(stop, rest.find(other));
    }
    return std::string(unicode_trim(rest.substr(0, stop)));
}

// Each block is searched for from the start of the reply, independently of the others. A missing
// summary becomes an empty text, while a missing SKILL.md stays unset so that the caller can
// refuse the reply.
UpdateReply parse_update_reply(std::string_view reply)
{
    UpdateReply out;
    out.summary = reply_block(reply, "SUMMARY_START", "SUMMARY_END").value_or("");
    out.skl_md = reply_block(reply, "SKILL_MD_START", "SKILL_MD_END");
    if (out.skl_md && unicode_blank(*out.skl_md))
        out.skl_md.reset();
    if (auto setup = reply_block(reply, "SETUP_MD_START", "SETUP_MD_END"))
        out.setup_md = meaningful_setup(*setup);
    return out;
}

asio::awaitable<Response> propose_skill_update(ApiState state, Request& req)
{
    auto body = json_body<ProposeSkillUpdateRequest>(req);
    if (!body)
        co_return std::move(body.error());
    const std::string sid = req.param("sid");
    const std::string name = req.param("skill");
    app::AppState& app = *state.app;
    llm::LlmConfig config = skill_llm_config(state, SkillModelChoice{body->model_id, body->provider, body->provider_id,
                                                                     body->api_key, body->api_base});

    // The session decides the company here, whereas apply_skill_update takes it from the request's
    // headers.
    const std::string company = pelunox::memory::company_for_session(app.data_dir, app.sessions(), app.workspaces(), sid);
    auto catalogue = app.skills_for_company(company);
    catalogue.reload();
    auto skill = catalogue.get(name);
    if (!skill)
        co_return failure_reply(400, "Skill '" + name + "' not found");
    // The lock is a temporary that ends with this statement, so the session store is not held
    // while the model answers.
    auto messages = app.sessions().lock()->get_messages(sid);
    if (messages.empty())
        co_return failure_reply(400, "The source chat has no messages to mine.");

    std::vector<llm::ChatRequestMessage> call = {
        llm::ChatRequestMessage::simple("system", std::string(kMaintainerSystemText)),
        llm::ChatRequestMessage::simple("user", pelunox::skills::build_update_prompt(*skill, messages, body->focus))};
    llm::ModelEndpoint endpoint = llm::resolve_endpoint(config);
    std::vector<std::string> no_stop;
    auto answer = co_await llm::generate::generate(std::move(endpoint), std::move(call), std::move(no_stop));
    if (!answer)
        co_return failure_reply(400, answer.error().message);

    UpdateReply reply = parse_update_reply(answer->text);
    // The reply is free text, so a call that succeeded can still bring no usable SKILL.md block.
    if (!reply.skl_md)
        co_return failure_reply(400, "The model did not return a revised SKILL.md. Try again.");
    Json out = Json::object();
    out["ok"] = true;
    out["skill"] = name;
    out["current_version"] = skill->version;
    // Read from the proposed text itself: it is the version the model wrote, not one counted up
    // from the current version.
    out["new_version"] = pelunox::skills::frontmatter_version(*reply.skl_md);
    out["summary"] = reply.summary;
    out["skl_md"] = *reply.skl_md;
    out["setup_md"] = reply.setup_md ? Json(*reply.setup_md) : Json(nullptr);
    co_return json_response(200, out);
}

Response apply_skill_update(const ApiState& state, Request& req)
{
    auto body = json_body<ApplySkillUpdateRequest>(req);
    if (!body)
        return std::move(body.error());
    const std::string name = req.param("skill");
    auto catalogue = state.app->skills_for_company(request_company(state, req.headers));
    catalogue.reload();
    auto skill = catalogue.get(name);
    if (!skill)
        return failure_reply(400, "Skill '" + name + "' not found");
    const std::string skl_md(unicode_trim(body->skl_md));
    if (skl_md.empty())
        return failure_reply(400, "The revised SKILL.md is empty.");
    // The declared name must equal that of the loaded skill: for skill "notes", a text that
    // declares "notes-2" ends in 400 before anything is written.
    std::string declared = pelunox::skills::parse_frontmatter_name(skl_md);
    if (declared.empty())
        return failure_reply(400, "The revised SKILL.md frontmatter is invalid (needs a `name` field). Not applied.");
    if (declared != skill->name)
        return failure_reply(400, "The revised SKILL.md changed the skill name — not applied. Ask it to keep the name.");

    // Stays unset when the body has no setup text, or one that is blank or "UNCHANGED"; the
    // existing setup.md is then not touched.
    std::optional<std::string> setup;
    if (body->setup_md)
        setup = meaningful_setup(*body->setup_md);
    if (auto failed = write_skill_texts(skill->dir, skl_md, setup))
        return std::move(*failed);

    // The reload has to follow the renames, or it would still meet the old texts. The event goes
    // out after both, when the new files are in place.
    catalogue.reload();
    catalogue.mark_installed(name);
    const std::string version = pelunox::skills::frontmatter_version(skl_md);
    events::emit_global(state.app->events, "skill.updated", Json{{"skill", name}, {"version", version}});
    Json out = Json::object();
    out["ok"] = true;
    out["skill"] = name;
    out["version"] = version;
    return json_response(200, out);
}

}  // namespace pelunox::api::skill_routes
