#include "subagent/runner.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "core/json/json_member.hpp"
#include "services/turn_services.hpp"
#include "stores/subagent_registry.hpp"
#include "subagent/decide.hpp"
#include "subagent/run.hpp"

namespace pelunox::subagent {

namespace {

template <typename T>
T wait_for(const chat::ChatRuntime& state, boost::asio::awaitable<T> op)
{
    return boost::asio::co_spawn(state.runs->executor(), std::move(op), boost::asio::use_future).get();
}

// The calling session's proposal with that id, as listed.
std::optional<models::SubagentProposal> own_proposal(const chat::ChatRuntime& state,
                                                     const chat::DelegateContext& caller, const std::string& id)
{
    auto p = state.services->subagent_proposals->get(id);
    if (!p || p->parent_session != caller.session_id)
        return std::nullopt;
    return p;
}

Json proposal_or_null(const chat::ChatRuntime& state, const chat::DelegateContext& caller, const std::string& id)
{
    auto p = own_proposal(state, caller, id);
    return p ? p->to_json() : Json(nullptr);
}

std::string error_text(const Error& e) { return "Error: " + e.message(); }

}  // namespace

std::string run_subagent_op(const chat::ChatRuntime& state, const chat::DelegateContext& caller,
                            const std::string& op, const Json& args)
{
    if (op == "list") {
        Json list = Json::array();
        for (const auto& p : state.services->subagent_proposals->list())
            if (p.parent_session == caller.session_id)
                list.push_back(p.to_json());
        return to_compact_json(Json{{"proposals", std::move(list)}});
    }
    if (op == "spawn") {
        std::string agent = optional_string_member(args, "agent").value_or("build");
        auto spawned = wait_for(state, spawn_subagent_retry(state, string_member_or_empty(args, "session_id"),
                                                            string_member_or_empty(args, "working_dir"),
                                                            string_member_or_empty(args, "task"), std::move(agent),
                                                            std::nullopt));
        if (!spawned)
            return error_text(spawned.error());
        Json out = Json::object();
        out["ok"] = true;
        out["proposal"] = spawned->to_json();
        return to_compact_json(out);
    }
    if (op == "accept" || op == "reject") {
        const std::string id = string_member_or_empty(args, "proposal_id");
        if (!own_proposal(state, caller, id))
            return fmt::format("Error: no proposal '{}'", id);
        Json out = Json::object();
        out["ok"] = true;
        if (op == "accept") {
            auto commit = wait_for(state, accept_proposal(state, id));
            if (!commit)
                return error_text(commit.error());
            out["commit"] = *commit;
            out["proposal"] = proposal_or_null(state, caller, id);
        } else {
            auto retry = wait_for(state, reject_proposal(state, id, string_member_or_empty(args, "feedback")));
            if (!retry)
                return error_text(retry.error());
            out["proposal"] = proposal_or_null(state, caller, id);
            out["retry"] = retry->to_json();
        }
        return to_compact_json(out);
    }
    return fmt::format("Error: unknown subagent op '{}'", op);
}

std::shared_ptr<chat::DelegateRunner> subagent_runner(const chat::ChatRuntime& state,
                                                      const chat::DelegateContext& caller)
{
    return std::make_shared<chat::DelegateRunner>([state, caller](const Json& args) {
        return run_subagent_op(state, caller, string_member_or_empty(args, "op"), args);
    });
}

}  // namespace pelunox::subagent
