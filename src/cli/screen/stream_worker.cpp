/*
 * Runs one model turn and reports it through a message channel. start_worker opens a thread that
 * calls stream_direct_tx, which drives the coroutine stream_body to its end on a private
 * io_context. Text and tool names are sent while they arrive; the Outcome decides how the turn
 * closes. A Done is sent by stream_direct_tx, while an error text is returned and sent by
 * start_worker.
 */
#include "cli/screen/stream_worker.hpp"

#include <tuple>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "cli/cmd/stream_direct.hpp"
#include "llm/endpoint.hpp"
#include "llm/messages.hpp"
#include "llm/stream_generate.hpp"
#include "models/model_info.hpp"
#include "models/usage.hpp"

namespace pelunox::cli::screen {

namespace {

using Outcome = std::variant<Done, std::string>;

// Takes its arguments by value, so the coroutine frame owns them across each suspension. It yields
// Done with the usage, or the error text of a turn that failed.
boost::asio::awaitable<Outcome> stream_body(llm::LlmConfig config, std::string system, std::string prompt,
                                            MsgChannelPtr tx, CancelToken cancel)
{
    auto endpoint = llm::resolve_endpoint(config);
    std::vector<llm::ChatRequestMessage> messages;
    messages.push_back(llm::ChatRequestMessage::simple("system", std::move(system)));
    messages.push_back(llm::ChatRequestMessage::simple("user", std::move(prompt)));
    std::vector<llm::ToolDef> no_tools;
    std::vector<std::string> no_stop;
    std::optional<CancelToken> token = cancel;
    auto started = co_await llm::generate::generate_stream(endpoint, messages, no_tools, no_stop, token);
    if (!started) {
        // Interrupted before the answer began: the turn ends with nothing used.
        if (cancel.cancelled())
            co_return Outcome(Done{});
        co_return Outcome(started.error().to_string());
    }
    auto stream = std::move(*started);
    // Runs until receive() yields nothing. Text and answer deltas both go out as Token, a tool
    // call is reported by name and not run, and other events are ignored.
    while (auto event = co_await stream.events.receive()) {
        if (auto* t = std::get_if<llm::stream::TextDelta>(&*event))
            tx->send(Token{t->text});
        else if (auto* a = std::get_if<llm::stream::AnswerDelta>(&*event))
            tx->send(Token{a->text});
        else if (auto* c = std::get_if<llm::stream::ToolCall>(&*event))
            tx->send(Tool{c->call.name});
        else if (auto* e = std::get_if<llm::stream::Error>(&*event)) {
            // The provider's own text is sent here, so the outcome carries just a short general
            // text. Tokens sent earlier are not taken back.
            tx->send(Error{e->message});
            co_return Outcome(std::string("provider error"));
        }
    }
    // Read after the loop, when the stream has no more events to deliver.
    models::LlmUsage usage = llm::read_usage(stream.usage);
    double cost = models::usage_cost(usage, models::lookup_model_info(config.model));
    co_return Outcome(Done{usage.input, usage.output, cost});
}

}  // namespace

std::optional<std::string> stream_direct_tx(const SharedConfigPtr& config, std::string system, std::string prompt,
                                            const MsgChannelPtr& tx, CancelToken cancel)
{
    llm::LlmConfig call = cmd::llm_config(config->copy());
    boost::asio::io_context ctx(1);
    std::optional<Outcome> result;
    std::exception_ptr failure;
    boost::asio::co_spawn(ctx, stream_body(std::move(call), std::move(system), std::move(prompt), tx, cancel),
                          [&](std::exception_ptr e, Outcome o) {
                              // With an exception, o is no real outcome, so result stays empty and
                              // the check after run() reports the failure.
                              failure = e;
                              if (!e)
                                  result = std::move(o);
                          });
    // Blocks until the coroutine has finished, which keeps the locals captured by reference in the
    // handler alive long enough.
    ctx.run();
    if (failure || !result)
        return std::string("the turn stopped unexpectedly");
    if (auto* done = std::get_if<Done>(&*result)) {
        tx->send(*done);
        return std::nullopt;
    }
    return std::get<std::string>(*result);
}

std::thread start_worker(SharedConfigPtr config, std::string system, std::string prompt, MsgChannelPtr tx,
                         CancelToken cancel)
{
    // The thread holds its own shares of the configuration and the channel, so both outlive the
    // caller's pointers. The caller must join or detach the returned thread before destroying it.
    // The lambda is mutable because it moves the captured strings out.
    return std::thread([config = std::move(config), system = std::move(system), prompt = std::move(prompt),
                        tx = std::move(tx), cancel = std::move(cancel)]() mutable {
        if (auto err = stream_direct_tx(config, std::move(system), std::move(prompt), tx, cancel))
            tx->send(Error{*err});
    });
}

}  // namespace pelunox::cli::screen
