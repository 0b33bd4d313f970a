#include "secretary/pipeline/training.hpp"

#include <iostream>
#include <utility>

#include <fmt/format.h>

#include "core/log_file.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/drive/driver.hpp"
#include "secretary/network/capture.hpp"
#include "secretary/network/fingerprint.hpp"
#include "secretary/pipeline/manifest.hpp"
#include "secretary/pipeline/session/abort.hpp"
#include "secretary/pipeline/session/live.hpp"
#include "secretary/pipeline/session/messages.hpp"
#include "secretary/pipeline/session/session.hpp"
#include "secretary/pool/browser_pool.hpp"

namespace pelunox::secretary::pipeline {

namespace {

using session::Live;

// What training shows in the pipeline session: todo statuses by position,
// the published list and the posted messages; without a session the
// statuses still change but nothing is published or posted.
class TrainingTodos {
public:
    TrainingTodos(const SecretaryRuntime& state, const std::optional<std::string>& session_id,
                  std::vector<models::Todo>& todos)
        : state_(state),
          session_id_(session_id),
          todos_(todos)
    {
    }

    // A position beyond the list belongs to no item: nothing happens.
    void set(size_t position, std::string_view status)
    {
        if (position < todos_.size())
            todos_[position].status = std::string(status);
    }
    void publish() const
    {
        if (session_id_)
            session::publish_todos(state_, *session_id_, todos_);
    }
    void post(std::string_view text) const
    {
        if (session_id_)
            session::post_message(state_, *session_id_, text);
    }
    // An action's closing text ends its live message, or is posted alone.
    void close(std::optional<Live>& live, std::string_view text) const
    {
        if (live)
            live->finish(text);
        else
            post(text);
    }

private:
    const SecretaryRuntime& state_;
    const std::optional<std::string>& session_id_;
    std::vector<models::Todo>& todos_;
};

std::string action_label(const WebAppAction& action) { return action.title.empty() ? action.name : action.title; }

// Writes the learned recipe onto the stored app's action of that name and
// nothing else: a status, pairing code or learned call written meanwhile by
// another task stays as it is.
void save_learned_recipe(SecretaryManager& manager, const WebApp& app, const std::string& action_name,
                 const std::string& recipe)
{
    auto written = manager.update_webapp(app.company_id, app.id, [&](WebApp& stored) {
        for (auto& action : stored.actions)
            if (action.name == action_name) {
                action.recipe = recipe;
                return;
            }
    });
    if (!written)
        log::warn("secretary", fmt::format("training: cannot save the recipe of '{}' of app '{}': {}", action_name,
                                           app.id, written.error().message()));
}

// The recipe: the driver's note, with the calls the page made for reference.
std::string recipe_with_calls(std::string note, const std::vector<network::NetworkRecord>& records)
{
    const std::string summary = network::summarize_network(records);
    if (!summary.empty())
        note += "\n\nNetwork calls observed (reference only):\n" + summary;
    return note;
}

}  // namespace

std::set<std::string> covered_interfaces(const std::optional<skills::Skill>& skill)
{
    std::set<std::string> covered;
    if (!skill || !skill->adapter)
        return covered;
    for (const auto& [name, interface] : skill->adapter->interfaces)
        if (interface.adapter && !interface.adapter->empty())
            covered.insert(name);
    return covered;
}

std::string training_goal(const WebApp& app, const WebAppAction& action)
{
    return fmt::format(
        "TRAINING INVESTIGATION for the web app {} — learn HOW to perform the action \"{}\" ({}). Walk the real UI "
        "toward performing it: open the relevant section, form or composer, and stop immediately BEFORE any "
        "irreversible final step (do NOT press send/save/pay/delete/submit; do NOT create or post real data). While "
        "investigating, note EXACTLY which elements work: their labels, placeholders, button texts, roles, "
        "positions. When you have the full path, report done with a note containing a numbered RECIPE of the exact "
        "steps to perform this action later, one step per line, each with the element to use and the interaction "
        "(click / fill <field> / type / press <key>), plus any preconditions (e.g. a search box that only appears "
        "after clicking a search icon). Follow these recipe quality rules: {}",
        app.title, action.title, action.description, manifest_section("training"));
}

std::string join_input_labels(const std::vector<WebAppInput>& inputs, std::string_view language)
{
    const std::string_view separator = language == "fa" ? "\u060C " : language == "zh" ? "\u3001" : ", ";
    std::string joined;
    for (const auto& input : inputs) {
        if (!joined.empty())
            joined.append(separator);
        joined.append(input.title.empty() ? input.id : input.title);
    }
    return joined;
}

asio::awaitable<Trained> train(std::vector<models::Todo> todos, SecretaryRuntime state, WebApp app,
                               std::string language, chat::CancelFlag abort, std::optional<std::string> session_id)
{
    const Msg msg(language);
    TrainingTodos board(state, session_id, todos);
    const size_t actions = app.actions.size();
    const size_t inputs = app.inputs.size();
    const WebAppProfile profile = WebAppProfile::from(app);

    // Without a browser or a page nothing can be trained: every action and
    // input item is cancelled and the app comes back unchanged.
    auto skip = [&](const std::string& message) {
        if (session_id) {
            for (size_t position = 1; position <= actions + inputs; ++position)
                board.set(position, "cancelled");
            board.publish();
        }
        board.post(message);
    };

    auto browser = co_await pool::daemon_browser(*state.secretary, app.company_id, app.id);
    if (!browser) {
        skip(msg.training_skipped_browser(browser.error().message()));
        co_return Trained{std::move(app), std::move(todos)};
    }
    if (auto loaded = co_await pool::navigate_retry(*browser, app.url); !loaded) {
        skip(msg.training_skipped_load(loaded.error().message()));
        co_return Trained{std::move(app), std::move(todos)};
    }

    WebApp trained = app;
    const std::set<std::string> covered = covered_interfaces(adapter::find_adapter_skill(*state.secretary, app));
    SecretaryManager& manager = *secretary::manager_of(*state.secretary);

    for (size_t k = 0; k < actions; ++k) {
        if (session::abort_requested(abort)) {
            session::cancel_open_todos(todos);
            co_return Trained{std::move(trained), std::move(todos)};
        }
        const WebAppAction& action = app.actions[k];
        const std::string label = action_label(action);
        const size_t item = k + 1;

        if (covered.contains(action.name)) {
            board.set(item, "completed");
            board.publish();
            log::info("secretary", fmt::format("training: '{}' covered by skill adapter — skipped", action.name));
            continue;
        }
        board.set(item, "in_progress");
        board.publish();

        std::optional<Live> live = Live::open(state, session_id);
        const Json tool_input = {{"action", label}};
        std::uint64_t step = 0;
        if (live) {
            live->reasoning(msg.learning_think(label));
            step = live->tool_running("browser_drive", tool_input);
        }
        // A capture left running after a failed drive is dropped unread,
        // which stops its collector.
        std::optional<network::NetworkCapture> capture = co_await network::NetworkCapture::start(*browser);
        auto note = co_await drive::drive_goal(training_goal(app, action), *state.secretary, *browser, app.company_id,
                                               app.id, profile, kTrainingSteps);
        if (!note) {
            const std::string error = note.error().message();
            capture.reset();
            if (live)
                live->tool_error(step, "browser_drive", tool_input, error);
            board.set(item, "cancelled");
            board.publish();
            log::warn("", fmt::format("secretary training: action '{}' of app '{}': {}", action.name, app.id, error));
            board.close(live, msg.learn_failed(label, error));
            continue;
        }

        std::vector<network::NetworkRecord> records;
        if (capture)
            records = co_await network::NetworkCapture::finish(std::move(*capture));
        trained.actions[k].recipe = recipe_with_calls(std::move(*note), records);
        if (live)
            live->tool_done(step, "browser_drive", tool_input);
        board.set(item, "completed");
        board.publish();
        save_learned_recipe(manager, app, action.name, trained.actions[k].recipe);
        board.close(live, msg.learned(label));
    }

    for (size_t j = 0; j < inputs; ++j) {
        board.set(actions + 1 + j, "completed");
        board.publish();
    }
    if (inputs > 0)
        board.post(msg.monitoring(join_input_labels(app.inputs, language)));
    co_return Trained{std::move(trained), std::move(todos)};
}

}  // namespace pelunox::secretary::pipeline
