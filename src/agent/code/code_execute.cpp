// AgentRun::execute_code: one code action on a worker thread of its own,
// raced against the turn's interrupt flag.
//
// The worker owns everything it touches (the interpreter, the code, the tool
// context with its Tools copy), so an abandoned worker can finish after the
// turn is gone. It holds work on the turn's executor until it has handed its
// result over, so the event loop stays up for the bodies it drives. An
// interrupt also stops the interpreter at its next statement, stops the
// Tools copy's commands, and dismisses the session's waiting questions, so
// an abandoned worker ends soon.

#include <memory>

#include <boost/asio/this_coro.hpp>

#include "agent/code/code_callback.hpp"
#include "agent/code/code_worker.hpp"
#include "agent/interrupt_signal.hpp"
#include "executor/exec.hpp"
#include "questions/question_service.hpp"
#include "services/turn_services.hpp"
#include "tools/tools.hpp"

namespace pelunox::agent {

namespace asio = boost::asio;

namespace {

using CodeResult = Result<executor::CodeOutput>;

struct WorkerResult {
    CodeResult outcome = fail(std::string());
    // Given back when the run ended normally.
    std::shared_ptr<executor::PythonExecutor> interpreter;
};

asio::awaitable<std::optional<WorkerResult>> run_worker(std::shared_ptr<executor::PythonExecutor> interp,
                                                        std::string code, std::shared_ptr<const CodeToolContext> ctx)
{
    std::function<WorkerResult()> job = [interp, ctx, code = std::move(code)]() mutable {
        WorkerResult r;
        auto out = interp->execute(code, code_tool_callback(ctx));
        if (out)
            r.outcome = std::move(*out);
        else
            r.outcome = fail(out.error().message());
        r.interpreter = std::move(interp);
        return r;
    };
    co_return co_await on_worker_thread<WorkerResult>(std::move(job));
}

}  // namespace

asio::awaitable<CodeResult> AgentRun::execute_code(std::string code)
{
    if (!interpreter)
        co_return fail("Executor unavailable");
    std::shared_ptr<executor::PythonExecutor> interp(interpreter.release());

    auto ctx = std::make_shared<CodeToolContext>();
    ctx->runtime = co_await asio::this_coro::executor;
    ctx->agent_name = this->ctx.agent_name;
    ctx->session_id = this->ctx.session_id;
    ctx->message_id = this->ctx.message_id;
    ctx->company_id = run_company();
    ctx->provider_id = this->ctx.config.provider_id;
    ctx->model = this->ctx.config.model;
    ctx->interrupt = this->ctx.interrupt;
    ctx->services = this->ctx.services;
    ctx->mcp = this->ctx.services ? this->ctx.services->mcp : nullptr;
    ctx->questions = this->ctx.questions;
    ctx->persona_slot = this->ctx.auto_persona;
    ctx->enabled_memory = this->ctx.config.memory_on;
    ctx->persona_flag = this->ctx.config.auto_mode;

    // The code action's own Tools copy: the turn's diff box, and a stop flag
    // that follows the turn's interrupt.
    auto stop = std::make_shared<std::atomic<bool>>(this->ctx.interrupt.cancelled());
    CancelScope relay(this->ctx.interrupt, [weak = std::weak_ptr<std::atomic<bool>>(stop)] {
        if (auto s = weak.lock())
            s->store(true);
    });
    if (this->ctx.code_tools) {
        auto copy = std::make_shared<tools::Tools>(*this->ctx.code_tools);
        copy->diffs = diffs;
        copy->interrupt = stop;
        ctx->tools = std::move(copy);
    }

    CancelToken flag = this->ctx.interrupt;
    interp->set_interrupt_check([flag] { return flag.cancelled(); });

    auto finished = co_await race_interrupt(run_worker(std::move(interp), std::move(code), ctx), this->ctx.interrupt);

    if (!finished) {
        // Waits of the abandoned code end with the turn.
        if (this->ctx.questions && this->ctx.services)
            this->ctx.questions->reject_all_for_session(this->ctx.session_id, *this->ctx.services);
        co_return fail(std::string(kInterruptedText));
    }
    if (!*finished)
        co_return fail("The code action's worker failed.");
    WorkerResult& r = **finished;
    // The worker has let go of the interpreter: this is the last reference.
    if (r.interpreter)
        interpreter = std::make_unique<executor::PythonExecutor>(std::move(*r.interpreter));
    co_return std::move(r.outcome);
}

}  // namespace pelunox::agent
