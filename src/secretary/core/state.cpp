#include "secretary/core/state.hpp"

#include "app/app_state.hpp"
#include "secretary/core/manager.hpp"

namespace pelunox::secretary {

void State::push_pipeline_note(const std::string& session_id, std::string note)
{
    pipeline_notes->with([&](auto& notes) { notes[session_id].push_back(std::move(note)); });
}

std::vector<std::string> State::drain_pipeline_notes(const std::string& session_id)
{
    return pipeline_notes->with([&](auto& notes) {
        std::vector<std::string> out;
        if (auto it = notes.find(session_id); it != notes.end()) {
            out = std::move(it->second);
            notes.erase(it);
        }
        return out;
    });
}

State& state_of(const app::AppState& app)
{
    return *app.registered.get_or_create<State>([&app] {
        auto state = std::make_shared<State>();
        state->manager = SecretaryManager::create(app.data_dir);
        state->manager->move_session_tokens(app.secrets());
        return state;
    });
}

std::shared_ptr<SecretaryManager> manager_of(const app::AppState& app) { return state_of(app).manager; }

}  // namespace pelunox::secretary
