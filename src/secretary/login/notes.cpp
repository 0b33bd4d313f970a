#include "secretary/login/notes.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "events/bus.hpp"
#include "models/session.hpp"
#include "secretary/core/state.hpp"
#include "secretary/office/workspace.hpp"
#include "secretary/pipeline/session/session.hpp"
#include "stores/ids.hpp"
#include "stores/session_store.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::secretary::login {

namespace {

constexpr std::string_view kAgent = "secretary";

void note_failure(const Result<void>& r, std::string_view what)
{
    if (!r)
        log::linef("secretary", "{}: {}", what, r.error().to_string());
}

}  // namespace

Result<LoginSession> create_login_session(const SecretaryHandle& app, std::string_view display_name,
                                          const LoginMsg& msg, const std::string& scope_key)
{
    // The sign-in chats of every company live in the default company's
    // Secretary workspace, at that workspace's own folder: handing it
    // another company's folder would move the default workspace there.
    const auto folder = workspace::secretary_workspace_dir_for(app, "default");
    auto ws = TRY(app.workspaces().lock()->builtin_secretary_workspace(folder));

    LoginSession out;
    out.workspace_id = ws.id;
    models::Message request, assistant;
    models::Session created;
    {
        auto store = app.sessions().lock();
        created = TRY(store->create_session(fmt::format("{} — login", display_name), ws.id, ws.path));
        note_failure(store->update_session(created.id, {{"state", "working"}, {"agent", std::string(kAgent)}}),
                     "could not mark the login session working");
        request = TRY(store->add_message(created.id, "user", msg.request(display_name), {}));
        assistant = TRY(store->add_message(created.id, "assistant", "", {}));
    }
    out.session_id = created.id;
    out.assistant_id = assistant.id;
    secretary::state_of(app).login_agent_sessions->lock()->insert_or_assign(created.id, scope_key);
    events::emit(app.events, created.id, "session.created", created.to_json());
    events::emit(app.events, created.id, "message.created", request.to_json());
    events::emit(app.events, created.id, "message.created", assistant.to_json());
    events::emit(app.events, created.id, "session.working", Json{{"id", created.id}});
    return out;
}

void login_note(const SecretaryHandle& app, std::string_view session_id, std::string_view text)
{
    models::Message appended;
    {
        auto added = app.sessions().lock()->add_message(session_id, "assistant", text, {});
        if (!added) {
            log::linef("secretary", "could not post the login note: {}", added.error().to_string());
            return;
        }
        appended = std::move(*added);
    }
    Json part = pipeline::session::text_part("text-" + stores::new_id(), text);
    note_failure(app.sessions().lock()->update_message(session_id, appended.id,
                                                       {{"content", std::string(text)},
                                                        {"parts", Json::array({part})},
                                                        {"agent", std::string(kAgent)}}),
                 "could not complete the login note");
    events::emit(app.events, session_id, "message.created", appended.to_json());
    events::emit_message_part(app.events, session_id, appended.id, std::move(part));
}

void emit_login_progress(const SecretaryHandle& app, std::string_view app_id, std::string_view note,
                         const std::optional<std::string>& png_base64)
{
    Json data{{"id", app_id}, {"note", note}};
    if (png_base64 && !png_base64->empty())
        data["snapshot"] = "data:image/png;base64," + *png_base64;
    events::emit_global(app.events, "secretary.login_progress", std::move(data));
}

void forget_login_session(const SecretaryHandle& app, const std::string& session_id)
{
    secretary::state_of(app).login_agent_sessions->lock()->erase(session_id);
}

}  // namespace pelunox::secretary::login
