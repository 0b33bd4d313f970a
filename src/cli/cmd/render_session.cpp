/*
 * Turns the events of one session into terminal output until the turn ends. render_session
 * subscribes, seeds the view with text already stored, feeds the events to TurnView, then settles
 * the output and prints a summary. TurnView shares one screen between the answer on standard
 * output and side lines on standard error, so the spinner is stopped before other text is written
 * and side takes the live tail away first. Answer text passes through MarkerGuard, whose held
 * bytes come out in finish_answer_block.
 */
#include "cli/cmd/render_session.hpp"

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "cli/cmd/elapsed.hpp"
#include "cli/cmd/markers.hpp"
#include "cli/cmd/questions.hpp"
#include "cli/cmd/spinner.hpp"
#include "cli/live/live_markdown.hpp"
#include "cli/live/writer.hpp"
#include "cli/style/style.hpp"
#include "cli/term_text.hpp"
#include "events/bus.hpp"
#include "events/receive.hpp"
#include "services/turn_services.hpp"
#include "stores/session_store.hpp"

namespace pelunox::cli::cmd {

namespace {

std::string part_text(const Json& part, const char* key, const char* fallback)
{
    auto it = part.find(key);
    return it != part.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

std::optional<models::Message> read_message(const CliHandle& app, const std::string& sid, const std::string& mid)
{
    // The temporary from lock() lives until the return expression is done, so it covers the whole
    // lookup.
    return app.sessions().lock()->get_message(sid, mid);
}

// The state of one rendering: spinner, answer output, and what the current
// step has shown as deltas.
class TurnView {
public:
    TurnView() : out_(stdout), err_tty_(style::err_is_tty()), spinner_(Spinner::start(kThinking))
    {
        if (style::out_is_tty()) {
            // Two rows are kept out of the live region: 24 rows give 22, and fewer than 2 give 0
            // instead of an unsigned wrap.
            std::size_t rows = style::term_rows();
            live_.emplace(style::md_style(), style::md_width(), rows < 2 ? 0 : rows - 2);
        }
    }

    // Stopping twice is harmless, so callers need not ask whether the spinner still runs.
    void stop_spinner() { spinner_.stop(); }

    void text(const std::string& piece)
    {
        std::string safe = markers_.feed(piece);
        if (live_) {
            // The guard returns nothing while a line start is undecided, so there may be nothing
            // to draw yet.
            if (!safe.empty())
                live_->push(out_, safe);
        } else {
            out_.write(safe);
            out_.flush();
        }
    }

    // Standard error output while a live tail may be drawn on the same
    // screen: the tail is wiped first and drawn again after.
    void side(const std::string& line)
    {
        if (!err_tty_)
            return;
        if (live_)
            live_->suspend(out_);
        // Bytes buffered for standard output must reach the screen before the standard error line,
        // or the two would appear out of order.
        out_.flush();
        live::to_stderr(line);
        if (live_)
            live_->resume(out_);
    }

    void on_part(const Json& part)
    {
        auto type_it = part.find("type");
        if (type_it == part.end() || !type_it->is_string())
            return;
        std::string type = type_it->get<std::string>();
        if (type == "text_delta") {
            stop_spinner();
            text_streamed_ = true;
            text(part_text(part, "text", ""));
        } else if (type == "text") {
            stop_spinner();
            // After the deltas "Hel" and "lo" the whole part "Hello" is skipped and the flag
            // cleared; a step that comes without deltas prints its whole part here.
            if (!text_streamed_)
                text(part_text(part, "text", ""));
            text_streamed_ = false;
        } else if (type == "reasoning_delta") {
            stop_spinner();
            reasoning_streamed_ = true;
            // Passing true is right here because side writes nothing unless standard error is a
            // console.
            side(style::muted() + "\xE2\x88\xB4 " + for_terminal(part_text(part, "text", ""), true) + style::reset());
        } else if (type == "reasoning") {
            stop_spinner();
            if (!reasoning_streamed_)
                side(style::muted() + "\xE2\x88\xB4 " + for_terminal(part_text(part, "text", ""), true) +
                     style::reset() + "\n");
            reasoning_streamed_ = false;
        } else if (type == "tool") {
            stop_spinner();
            // A call is reported again as it runs and when it ends (same
            // id): its line is written once.
            const std::string id = part_text(part, "id", "");
            // Parts without an id cannot be matched to an earlier report, so each gets a line.
            if (!id.empty() && !tools_shown_.insert(id).second)
                return;
            side("\r" + style::muted() + " \xE2\x9A\x99 " + for_terminal(part_text(part, "name", "tool"), true) +
                 style::reset() + "\n");
        } else if (type == "question") {
            stop_spinner();
            // Only settles the text so far; the question itself is shown when the question.asked
            // event arrives.
            finish_answer_block();
        } else if (type == "compaction") {
            stop_spinner();
            side("\r" + style::muted() + " \xE2\x96\x9A session compacted" + style::reset() + "\n");
        }
    }

    void on_question(const chat::ChatRuntime& state, const Json& payload)
    {
        stop_spinner();
        finish_answer_block();
        answer_question(state, payload);
    }

    // What was streamed so far stands settled (before a question, at the end).
    void finish_answer_block()
    {
        std::string rest = markers_.finish();
        if (live_) {
            if (!rest.empty())
                live_->push(out_, rest);
            live_->flush(out_);
        } else if (!rest.empty()) {
            out_.write(rest);
            out_.flush();
        }
    }

    void end()
    {
        stop_spinner();
        finish_answer_block();
        // Plain output gets its closing newline here; with a live region, flush has already
        // settled the text.
        if (!live_)
            out_.write("\n");
        out_.flush();
    }

    // Text streamed before the subscription, shown through the live region.
    void seed(const std::string& content)
    {
        if (!live_ || content.empty())
            return;
        stop_spinner();
        text(content);
    }

private:
    live::FileWriter out_;
    bool err_tty_;
    Spinner spinner_;
    std::optional<live::LiveMarkdown> live_;
    MarkerGuard markers_;
    bool text_streamed_ = false;
    bool reasoning_streamed_ = false;
    std::set<std::string> tools_shown_;
};

}  // namespace

// The cost is rounded to four decimals: 0.01234 is shown as $0.0123.
std::string summary_line(double seconds, uint64_t input, uint64_t output, double cost)
{
    return "\n" + style::success() + " \xE2\x9C\x93 " + format_elapsed(seconds) + style::reset() + " \xC2\xB7 " +
           std::to_string(input) + "t in / " + std::to_string(output) + "t out \xC2\xB7 $" +
           fmt::format("{:.4f}", cost) + style::reset() + "\n";
}

boost::asio::awaitable<void> render_session(chat::ChatRuntime state, std::string session_id, std::string message_id)
{
    // Subscribed before the stored message is read, so a part published in between waits in the
    // queue instead of being missed.
    events::Receiver rx = events::subscribe(state.services->events, session_id);
    TurnView view;
    auto start = std::chrono::steady_clock::now();
    if (auto m = read_message(*state.services, session_id, message_id))
        view.seed(m->content);

    // A receiver that yields no more events ends the loop just as an end event does.
    while (auto event = co_await events::next(rx)) {
        const std::string& type = event->type;
        if (type == "message.part") {
            if (event->data.is_object() && event->data.contains("part") && event->data["part"].is_object())
                view.on_part(event->data["part"]);
        } else if (type == "question.asked") {
            view.on_question(state, event->data);
        } else if (type == "session.idle" || type == "message.completed") {
            break;
        }
    }

    view.end();
    // Read again, because the token counts and cost from the first read date from before the turn
    // ended.
    if (auto m = read_message(*state.services, session_id, message_id); m && style::err_is_tty()) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        live::to_stderr(summary_line(seconds, m->tokens.input, m->tokens.output, m->cost));
    }
    std::fflush(stdout);
    rx.close();
}

}  // namespace pelunox::cli::cmd
