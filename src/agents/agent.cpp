/*
 * Supplies the built-in personas and the prompt texts tied to their modes. builtin() turns a name
 * into an Agent whose mode equals its name, and mode_text() turns that mode into the matching
 * constant, so the two functions must agree on the same lower-case words. generic_persona() builds
 * a prompt from nothing but a name, and to_json() flattens an Agent for output. Nothing here keeps
 * state, so the calls may come in any order.
 */
#include "agents/agent.hpp"

namespace pelunox::agents {

// The header declares this constant extern; without that declaration in view, a const at namespace
// scope would be local to this file and other files could not link to it.
const std::string_view kPlanModeText =
    "You are in PLAN MODE (planning phase). Your job is to analyze the request and its context, then produce a "
    "clear step-by-step plan for what should be done. In this phase you are read-only: do NOT modify, create, or "
    "delete any files, and do not run commands that change the system. Present the plan as your final answer. If "
    "the user asks you to implement it now, explain that you are currently in the planning phase and they can "
    "switch to the build persona to carry out the plan \xE2\x80\x94 do not attempt edits yourself.";

// The tool names in this text are plain words to the compiler: renaming a tool such as verify_fix
// leaves the prompt pointing at the old name unless it is edited too.
const std::string_view kDebugModeText =
    "You are in DEBUG MODE: a closed-loop debugger. The workspace's test suite, compiler/linter, coverage and "
    "environment-perturbation oracles have already produced an evidence pack you were given. Work evidence-first: "
    "run run_tests to see what is failing, rank_suspects to find the code to blame (argue from the failing frame "
    "and its caller chain, not from guesses), and coverage_report to spot never-executed code. Fix one root cause "
    "at a time and re-run run_tests after each edit. When you believe the issues are fixed, call verify_fix "
    "\xE2\x80\x94 it re-runs the oracles against the pre-fix baseline and requires every baseline failure to pass "
    "while nothing regresses. Do NOT call final_answer until verify_fix returns VERIFY: PASS. If verify_fix reports "
    "regressions or new failures, the verifier will revert your edits and ask you to retry with a different "
    "approach.";

// The literal is split after each arrow because a hex escape takes as many hex digits as follow
// it: the "b" of "build" or the "d" of "debug" would otherwise be read as part of the last escape.
const std::string_view kAutoModeText =
    "You are in AUTO MODE. This run started on the default 'build' persona without a pre-run classification "
    "(keeps first-token latency low), so your persona may not fit the task. You own the switch_persona tool, so "
    "actually use it. Before starting work, check that your current persona fits the task's FIRST phase: if the "
    "task needs planning/design before implementation but you are a build persona, call switch_persona to switch "
    "to the plan agent first; if something is broken and needs fixing, switch to the debug agent. If you are a "
    "plan persona and the user also asked for implementation, present the plan, then call switch_persona to the "
    "build agent and implement it yourself \xE2\x80\x94 never ask the user to switch manually. Afterwards, switch "
    "only on a genuine phase change (plan\xE2\x86\x92" "build, build\xE2\x86\x92" "debug), not for every step.";

Json Agent::to_json() const
{
    Json out = Json::object();
    out["name"] = name;
    out["title"] = title;
    out["description"] = description;
    out["mode"] = mode;
    out["builtin"] = builtin;
    // An optional that holds an empty string is still set, so it goes out as "" and not as null.
    out["persona"] = persona ? Json(*persona) : Json(nullptr);
    out["file"] = file ? Json(file->string()) : Json(nullptr);
    return out;
}

Agent builtin(std::string_view name)
{
    // The name is passed a second time as the mode, which is what links a built-in persona to its
    // mode text. The values are matched to the Agent fields by position, so a field inserted in
    // the struct must be inserted here as well.
    auto make = [](const char* n, const char* title, const char* description) {
        return Agent{n, title, description, n, true, std::nullopt, std::nullopt};
    };
    if (name == "plan")
        return make("plan", "Plan",
                    "Analyze the codebase and the request, then produce a step-by-step plan without modifying "
                    "anything.");
    if (name == "debug")
        return make("debug", "Debug",
                    "Closed-loop debugging: find what is actually failing, fix the root cause, and prove the fix "
                    "with the verifier.");
    if (name == "auto")
        return make("auto", "Auto", "Let the agent pick the right persona for the task based on the chat state.");
    // An unknown name such as "foo" gives an Agent named "build", not "foo"; a caller can tell the
    // fallback by comparing the names.
    return make("build", "Build", "The default build agent: execute the task end-to-end with the full tool set.");
}

std::string_view mode_text(std::string_view mode)
{
    if (mode == "plan")
        return kPlanModeText;
    if (mode == "debug")
        return kDebugModeText;
    if (mode == "auto")
        return kAutoModeText;
    // "build" ends here too: it has no mode text of its own.
    return {};
}

std::string generic_persona(std::string_view name)
{
    // Works on a copy, since the view cannot be written to. "code_review-bot" becomes "code review
    // bot".
    std::string n(name);
    for (char& c : n)
        if (c == '-' || c == '_')
            c = ' ';
    return "You are the " + n +
           " agent. Work in the user's workspace, use the provided tools to explore, act, and verify, and report "
           "honestly in Markdown.";
}

}  // namespace pelunox::agents
