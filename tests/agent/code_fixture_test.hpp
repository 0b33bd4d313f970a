#pragma once
// Whole turns whose steps are code actions: the scripted provider, the
// recording persistence, and a real Tools object over the turn's workspace
// for the code to call.

#include "loop_harness_test.hpp"
#include "services/turn_services.hpp"
#include "tools/tools.hpp"

namespace pelunox::agent::testing {

// A step answer holding one code action.
inline Reply code_reply(const std::string& code, const std::string& prose = "Working on it.")
{
    return step_reply(prose + "\n<code>\n" + code + "\n</code>");
}

struct CodeTurnFixture : TurnFixture {
    std::filesystem::path work() const { return dir.path() / "work"; }

    // The turn's context with a workspace and the Tools that code calls.
    AgentRunContext code_context(uint64_t max_steps = 20)
    {
        AgentRunContext c = context(max_steps);
        c.config.working_dir = work().string();
        tools::ToolContext tc;
        tc.working_dir = work();
        base_tools =
            std::make_shared<tools::Tools>(tools::Tools::make(tc, services::make_turn_services(state), "s1", "m1"));
        c.code_tools = base_tools;
        return c;
    }

    // The stored parts of one type, in order.
    std::vector<Json> parts_of(const std::string& type) const
    {
        std::vector<Json> out;
        for (const auto& p : persistence->parts())
            if (p.value("type", "") == type)
                out.push_back(p);
        return out;
    }

    size_t usage_writes() const
    {
        std::lock_guard lock(persistence->mu);
        size_t n = 0;
        for (const auto& c : persistence->calls)
            n += c.kind == Stored::Usage;
        return n;
    }

    std::shared_ptr<tools::Tools> base_tools;
};

}  // namespace pelunox::agent::testing
