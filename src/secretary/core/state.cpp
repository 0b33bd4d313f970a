#include "secretary/core/state.hpp"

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

std::shared_ptr<State> make_state(const std::filesystem::path& data_dir, Locked<secrets::FileSecrets>* secrets)
{
    auto state = std::make_shared<State>();
    state->manager = SecretaryManager::create(data_dir);
    state->manager->move_session_tokens(*secrets);
    return state;
}

State& state_of(const SecretaryHandle& secretary) { return *secretary.secretary; }

std::shared_ptr<SecretaryManager> manager_of(const SecretaryHandle& secretary) { return secretary.secretary->manager; }

}  // namespace pelunox::secretary
