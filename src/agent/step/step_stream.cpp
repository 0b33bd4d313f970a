/*
 * Turns the events of one opened model stream into live parts for the user and into the step's
 * output. Consumer::run waits for one event at a time under several time limits and hands it to
 * the `on` overload of its type, which fills out_ and emits parts. Text passes through the step
 * parser, which may hold back what could become a marker; reasoning is searched for an answer
 * written inside it. The loop leaves through ended, stalled, interrupted or failed, and each of
 * them moves out_ away, so a Consumer is run once.
 */
#include "agent/step/step_stream.hpp"

#include <algorithm>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/agent_text.hpp"
#include "agent/exec/args_parse.hpp"
#include "agent/output/output_markers.hpp"
#include "agent/output/output_stream_parser.hpp"
#include "agent/run.hpp"
#include "agent/step/step_generate.hpp"
#include "core/text/unicode.hpp"
#include "llm/errors.hpp"
#include "models/part_kind.hpp"

namespace pelunox::agent {

namespace asio = boost::asio;

namespace {

using namespace std::chrono_literals;

Json null_if_empty(std::string_view s) { return s.empty() ? Json(nullptr) : Json(std::string(s)); }

enum class WaitKind { Event, Closed, Timeout };
// `event` is set for WaitKind::Event and empty for the other two kinds.
struct Waited {
    WaitKind kind = WaitKind::Timeout;
    std::optional<llm::StreamEvent> event;
};

// The next event, or the end of the channel, or nothing within `limit`.
// An event that arrives as the wait times out is still returned.
asio::awaitable<Waited> wait_event(llm::StreamEvents::Receiver& rx, Clock& clock, Clock::Duration limit)
{
    // A queued event is taken without suspending, so a backlog is still read when `limit` is zero.
    if (auto ev = rx.try_receive())
        co_return Waited{WaitKind::Event, std::move(ev)};
    // Asked after try_receive, so that an event still queued is delivered before the end is
    // reported.
    if (rx.ended())
        co_return Waited{WaitKind::Closed, std::nullopt};
    auto ex = co_await asio::this_coro::executor;
    // wait_for_one cancels the slower operation once the other completes, and the group resumes
    // only after both have finished. Neither can therefore go on using `rx` or `clock` after this
    // call returns.
    auto [order, receive_error, received, wait_error, waited] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, rx.receive(), asio::deferred),
                                                         asio::co_spawn(ex, clock.wait(limit), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)order;
    (void)wait_error;
    (void)waited;
    // The result of the receive decides, not which operation finished first; otherwise an event
    // taken from the channel just as the timer fired would be lost. A receive that ended with an
    // exception counts as a timeout.
    if (!receive_error) {
        if (received)
            co_return Waited{WaitKind::Event, std::move(received)};
        co_return Waited{WaitKind::Closed, std::nullopt};
    }
    co_return Waited{WaitKind::Timeout, std::nullopt};
}

// The two file tools count by name alone, whatever their arguments. "fs" counts only with readable
// arguments whose operation is "append", so {"operation":"read"} gives false.
bool is_file_write_call(const llm::ToolCallRef& call, const std::optional<Json>& args)
{
    if (call.name == "write_file" || call.name == "edit_file")
        return true;
    if (call.name != "fs" || !args || !args->is_object())
        return false;
    auto op = args->find("operation");
    return op != args->end() && op->is_string() && op->get_ref<const std::string&>() == "append";
}

// A missing key, a value that is no string and arguments that are no object all give an empty
// string, which the caller treats as "no path".
std::string string_arg(const Json& args, std::string_view key)
{
    if (!args.is_object())
        return {};
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

// Tracks where "final_answer" last occurs in a growing text, so that the
// marker readers look only at the part that matters.
class MarkerWatch {
public:
    // To be called after each append, with the size the text had before it. The offsets kept here
    // stay right only because the text grows at its end and is never cut.
    void grew(const std::string& text, size_t old_size)
    {
        // Steps back one byte less than the word's length, to find a word split between two chunks
        // without finding an old one again. With a 12-byte word and old_size 100 the search starts
        // at 89: a word whose first 11 bytes were already there is found, one that ended with the
        // old text is not.
        const size_t from = old_size >= streaming::kFinalAnswerWord.size() ? old_size - (streaming::kFinalAnswerWord.size() - 1) : 0;
        for (size_t at = text.find(streaming::kFinalAnswerWord, from); at != std::string::npos;
             at = text.find(streaming::kFinalAnswerWord, at + 1)) {
            if (first_ == std::string::npos)
                first_ = at;
            last_ = at;
        }
    }
    bool any() const { return first_ != std::string::npos; }
    size_t first() const { return first_; }
    // The shortest end of the text that gives the tail functions their answer.
    std::string_view tail(const std::string& text) const
    {
        // Without a full word, only the last bytes, as many as the word has, can hold the
        // beginning of one. The view points into `text` and is void once that grows.
        size_t from = any() ? last_ : (text.size() > streaming::kFinalAnswerWord.size() ? text.size() - streaming::kFinalAnswerWord.size() : 0);
        return std::string_view(text).substr(from);
    }

private:
    size_t first_ = std::string::npos;
    size_t last_ = std::string::npos;
};

class Consumer {
public:
    // text_id_ must stay declared before parser_, because members are initialised in the order of
    // their declaration and the parser is built from it. Step 3 gets the ids "text-3" and
    // "reasoning-3".
    Consumer(AgentRun& run, llm::LlmStream& stream, uint64_t step)
        : run_(run),
          stream_(stream),
          step_(step),
          text_id_("text-" + std::to_string(step)),
          reasoning_id_("reasoning-" + std::to_string(step)),
          parser_(streaming::StepStreamParser::new_with_text_id(text_id_))
    {
    }

    asio::awaitable<StreamOutcome> run()
    {
        Clock& clock = *run_.ctx.clock;
        const bool long_limits = is_reasoning_model(run_.ctx.config.model) || run_.ctx.config.thinking;
        const Clock::Duration idle_limit = long_limits ? Clock::Duration(kIdleLimitReasoning) : Clock::Duration(kIdleLimit);
        // Fixed once for the whole stream: events that keep arriving restart the idle limit but
        // never move this deadline.
        const Clock::TimePoint deadline =
            clock.now() + (long_limits ? Clock::Duration(kStepDeadlineReasoning) : Clock::Duration(kStepDeadline));
        // The step's retry window bounds a silence too: the provider that
        // stops sending is given up on when the window ends (or after
        // kLateSilence when it was still sending then), not after the whole
        // idle limit. Bytes that make no event are looked for often enough
        // for that.
        const std::optional<Clock::TimePoint> window_end = run_.retry_window_end();
        // The longest single wait. The interrupt flag is looked at when a wait ends without an
        // event, so this also bounds how late it is noticed in a silence.
        const Clock::Duration poll = window_end ? Clock::Duration(kWindowedStreamWait) : Clock::Duration(kStreamWait);
        Clock::TimePoint last_event = clock.now();
        // Computed anew on each use because last_event moves. Suppose an idle limit of 300 s and a
        // kLateSilence of 10 s: an event 40 s before the window's end allows 40 s of silence, one
        // 5 s before it or after it allows 10 s.
        auto silence_limit = [&] {
            Clock::Duration limit = idle_limit;
            if (window_end)
                limit = std::min(limit, std::max<Clock::Duration>(*window_end - last_event, kLateSilence));
            return limit;
        };
        uint64_t activity_seen = activity();

        for (;;) {
            const Clock::TimePoint now = clock.now();
            if (now >= deadline)
                co_return stalled();
            // Positive here, since `now` is before the deadline. The clamps below rely on an upper
            // bound that is not below zero; their lower bound turns a moment already past into a
            // wait of zero.
            Clock::Duration limit = std::min<Clock::Duration>(deadline - now, poll);
            limit = std::clamp<Clock::Duration>(last_event + silence_limit() - now, Clock::Duration::zero(), limit);
            if (held_since_)
                limit = std::clamp<Clock::Duration>(*held_since_ + kHeldTextLimit - now, Clock::Duration::zero(), limit);
            Waited w = co_await wait_event(stream_.events, clock, limit);
            // Handled before the general timeout, because this wait was cut short for the held
            // text and says nothing about the provider. last_event is left as it is: showing held
            // text is no sign of life.
            if (w.kind == WaitKind::Timeout && held_since_ && clock.now() >= *held_since_ + kHeldTextLimit) {
                // Held long enough: shown, though it may still become a marker.
                for (auto& delta : parser_.flush_held())
                    send_parser_delta(std::move(delta));
                // Left set, it would make every following wait zero long and the loop would spin.
                held_since_.reset();
                continue;
            }
            if (w.kind == WaitKind::Timeout) {
                if (run_.ctx.interrupt.cancelled())
                    co_return co_await interrupted();
                // Bytes came in that made no event, so the silence starts again. It is counted
                // from now, not from the arrival of the bytes.
                if (uint64_t a = activity(); a != activity_seen) {
                    activity_seen = a;
                    last_event = clock.now();
                    continue;
                }
                // A timeout alone is not a stall: the wait may have ended at the poll interval,
                // long before the silence limit.
                if (clock.now() - last_event >= silence_limit())
                    co_return stalled();
                continue;
            }
            if (w.kind == WaitKind::Closed)
                co_return ended();
            last_event = clock.now();
            activity_seen = activity();
            // Taken out before `handle` because an error ends the loop and has to be awaited,
            // which a visitor cannot do.
            if (auto* error = std::get_if<llm::stream::Error>(&*w.event))
                co_return co_await failed(error->message);
            handle(std::move(*w.event));
        }
    }

private:
    // A stream without the counter gives a constant 0, so that only events count as activity.
    uint64_t activity() const { return stream_.last_activity_ms ? stream_.last_activity_ms->load() : 0; }

    void emit(Json part) const { run_.emit_part(std::move(part)); }

    void handle(llm::StreamEvent event)
    {
        std::visit([this](auto& ev) { on(ev); }, event);
    }

    // out_.text keeps the raw text with its markers, while the user sees only what the parser lets
    // through.
    void on(llm::stream::TextDelta& ev)
    {
        out_.text += ev.text;
        auto deltas = parser_.feed(ev.text);
        // What is held now came with this chunk when something before it
        // was shown; else it has waited since it was first held.
        if (parser_.held() == 0)
            held_since_.reset();
        else if (!deltas.empty() || !held_since_)
            held_since_ = run_.ctx.clock->now();
        for (auto& delta : deltas)
            send_parser_delta(std::move(delta));
        for (auto& write : parser_.take_new_file_writes()) {
            Json input = Json::object();
            input["path"] = null_if_empty(write.path);
            Json part = Json::object();
            part["type"] = models::to_string(models::PartKind::Tool);
            // Made from tool and path just as for a ToolCall event, so both ways of announcing the
            // same write give the same id.
            part["id"] = running_part_id(write.tool, write.path);
            part["name"] = write.tool;
            part["state"] = "running";
            part["input"] = std::move(input);
            part["file"] = null_if_empty(write.path);
            emit(std::move(part));
        }
    }

    void on(llm::stream::ReasoningDelta& ev)
    {
        // Once the answer was found inside the reasoning, later reasoning is neither kept nor
        // shown.
        if (answer_from_reasoning_ || ev.text.empty())
            return;
        const size_t old_size = out_.reasoning.size();
        out_.reasoning += ev.text;
        watch_.grew(out_.reasoning, old_size);
        if (watch_.any()) {
            // Nothing before the first "final_answer" can be part of a marker.
            const size_t first = watch_.first();
            // The split sees the text from `first` on, so its prose length is relative to that.
            // With first = 200 and 5 bytes of prose, reasoning is shown up to byte 205, less
            // trailing whitespace.
            streaming::MarkerSplit split =
                streaming::split_final_answer_marker(std::string_view(out_.reasoning).substr(first));
            if (split.answer) {
                show_reasoning_to(
                    unicode_trim_end(std::string_view(out_.reasoning).substr(0, first + split.prose.size())).size());
                out_.text += *split.answer;
                emit(text_delta_part(text_id_, *split.answer));
                answer_from_reasoning_ = true;
                return;
            }
        }
        // The end that may still grow into a marker is kept back: of 500 bytes with a hold of 6,
        // those up to 494 are shown. The next chunk decides about the rest.
        const size_t hold = streaming::incomplete_marker_tail_len(watch_.tail(out_.reasoning));
        if (hold < out_.reasoning.size())
            show_reasoning_to(out_.reasoning.size() - hold);
    }

    // Already known to be answer text, so it bypasses the parser and is shown as it comes.
    void on(llm::stream::AnswerDelta& ev)
    {
        out_.text += ev.text;
        emit(text_delta_part(text_id_, ev.text));
    }

    // Display only: nothing of it is added to out_.
    void on(llm::stream::FileWriteDelta& ev)
    {
        Json input = Json::object();
        input["path"] = null_if_empty(ev.path);
        input["text"] = ev.delta;
        Json part = Json::object();
        part["type"] = "tool_delta";
        part["id"] = ev.id;
        part["name"] = ev.tool;
        part["state"] = "running";
        part["input"] = std::move(input);
        part["file"] = null_if_empty(ev.path);
        emit(std::move(part));
    }

    void on(llm::stream::ToolCall& ev)
    {
        llm::ToolCallRef& call = ev.call;
        // Server tool calls go to provider_blocks, not to tool_calls. Arguments that cannot be
        // read become a null input, and the block is kept.
        if (call.server_tool) {
            auto args = args::read_model_json(call.arguments);
            Json block = Json::object();
            block["type"] = "server_tool_use";
            block["id"] = call.id;
            block["name"] = call.name;
            block["input"] = args ? std::move(*args) : Json(nullptr);
            out_.provider_blocks.push_back(std::move(block));
            return;
        }
        // The name is checked first, so that the arguments of other tools are not parsed here.
        // Without readable arguments or a path there is no live part, but the call is still
        // recorded below.
        if (call.name == "write_file" || call.name == "edit_file" || call.name == "fs") {
            auto args = args::read_model_json(call.arguments);
            if (args && is_file_write_call(call, args)) {
                std::string path = string_arg(*args, "path");
                if (!path.empty()) {
                    Json part = Json::object();
                    part["type"] = models::to_string(models::PartKind::Tool);
                    part["id"] = running_part_id(call.name, path);
                    part["name"] = call.name;
                    part["state"] = "running";
                    part["input"] = std::move(*args);
                    part["file"] = path;
                    emit(std::move(part));
                }
            }
        }
        // Moved last, because the name and the arguments are read above.
        out_.tool_calls.push_back(std::move(call));
    }

    void on(llm::stream::ServerToolResult& ev)
    {
        Json block = Json::object();
        block["type"] = "web_search_tool_result";
        block["tool_use_id"] = ev.tool_use_id;
        block["content"] = std::move(ev.content);
        out_.provider_blocks.push_back(std::move(block));
    }

    void on(llm::stream::ReasoningSignature& ev) { out_.reasoning_signature += ev.signature; }

    // std::visit needs an overload for every alternative; run() takes errors out before they could
    // get here.
    void on(llm::stream::Error&) {}

    void send_parser_delta(streaming::StreamDelta delta)
    {
        // Copied before the id is moved into the part below. Each delta adds an entry, so an id
        // may occur more than once.
        out_.live_part_ids.push_back(delta.id);
        Json part = Json::object();
        part["type"] = std::move(delta.kind);
        part["id"] = std::move(delta.id);
        part["text"] = std::move(delta.text);
        emit(std::move(part));
    }

    // `end` is a byte offset into out_.reasoning. If it falls on the second byte of a two-byte
    // character, it moves back by one and the whole character waits for the next part. An `end` at
    // or before what was shown does nothing.
    void show_reasoning_to(size_t end)
    {
        // Never split a character between two parts.
        while (end > reasoning_shown_ && end < out_.reasoning.size() &&
               (static_cast<unsigned char>(out_.reasoning[end]) & 0xC0) == 0x80)
            --end;
        if (end <= reasoning_shown_)
            return;
        emit(reasoning_delta_part(reasoning_id_, std::string_view(out_.reasoning).substr(reasoning_shown_, end - reasoning_shown_)));
        reasoning_shown_ = end;
    }

    void take_usage() { out_.usage = llm::read_usage(stream_.usage); }

    // The parser is finished first, since that releases its held text and settles whether the text
    // ends inside code.
    StreamOutcome ended()
    {
        for (auto& delta : parser_.finish())
            send_parser_delta(std::move(delta));
        if (!answer_from_reasoning_ && reasoning_shown_ < out_.reasoning.size()) {
            const size_t hold = streaming::unfinished_marker_tail_len(watch_.tail(out_.reasoning));
            if (hold < out_.reasoning.size())
                show_reasoning_to(out_.reasoning.size() - hold);
        }
        // Closes a code block the model left open, so that the kept text has both tags. Whitespace
        // is trimmed for the test: a text ending in "</code>" and a newline gets no second tag.
        if (parser_.in_code() && !unicode_trim(out_.text).ends_with("</code>"))
            out_.text += "</code>";
        take_usage();
        out_.stalled = false;
        return StreamOutcome{StreamEnd::Ended, std::move(out_), {}};
    }

    // Text the parser still holds is not shown, but out_.text has it. Unlike interrupted and
    // failed, this stores nothing and sets no error; the caller learns of it from the outcome.
    StreamOutcome stalled()
    {
        take_usage();
        out_.stalled = true;
        return StreamOutcome{StreamEnd::Stalled, std::move(out_), {}};
    }

    asio::awaitable<StreamOutcome> interrupted()
    {
        take_usage();
        // Must come before out_ is moved into the outcome, which would leave nothing to store.
        co_await run_.persist_interrupted_step(out_.text, out_.reasoning, out_.usage, step_);
        co_return StreamOutcome{StreamEnd::Interrupted, std::move(out_), RunError::plain(kInterruptedText)};
    }

    asio::awaitable<StreamOutcome> failed(std::string message)
    {
        // What the user already saw streaming is kept with the message.
        take_usage();
        co_await run_.persist_interrupted_step(out_.text, out_.reasoning, out_.usage, step_);
        RunError error = RunError::plain(message);
        // Only a transient code is put on the error; with any other, or none, it stays a plain
        // message.
        if (auto code = llm::errors::error_event_code(message); code && llm::errors::is_transient_stream_code(*code)) {
            error.code = std::move(*code);
            error.gateway = run_.ctx.config.is_pelunox_gateway();
        }
        co_return StreamOutcome{StreamEnd::Failed, std::move(out_), std::move(error)};
    }

    AgentRun& run_;
    llm::LlmStream& stream_;
    uint64_t step_;
    std::string text_id_;
    std::string reasoning_id_;
    streaming::StepStreamParser parser_;
    // Since when the parser holds prose back unshown; none while it holds none.
    std::optional<Clock::TimePoint> held_since_;
    StepOutput out_;
    MarkerWatch watch_;
    // Bytes of out_.reasoning already emitted; it only grows, so no byte is shown twice.
    size_t reasoning_shown_ = 0;
    bool answer_from_reasoning_ = false;
};

}  // namespace

// `stream` is taken by value and lives in this coroutine's frame, as does the consumer that refers
// to it. Awaiting here keeps both alive until run() ends; returning its awaitable directly would
// destroy them first.
asio::awaitable<StreamOutcome> consume_step_stream(AgentRun& run, llm::LlmStream stream, uint64_t step)
{
    Consumer consumer(run, stream, step);
    co_return co_await consumer.run();
}

}  // namespace pelunox::agent
