/*
 * Sends one system and one user message straight to a model, without tools, and gathers the
 * streamed answer. stream_direct shows the text as it arrives, through AnswerOutput, after a
 * spinner has covered the wait; stream_pure prints nothing. Both return a failure if the stream
 * cannot be opened or reports an error, and the text gathered until then is not returned.
 * Otherwise the result holds the answer and the usage, which is read after the last event.
 */
#include "cli/cmd/stream_direct.hpp"

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "cli/cmd/markers.hpp"
#include "cli/cmd/spinner.hpp"
#include "cli/live/live_markdown.hpp"
#include "cli/live/writer.hpp"
#include "cli/style/style.hpp"
#include "llm/endpoint.hpp"
#include "llm/messages.hpp"
#include "llm/stream_generate.hpp"

namespace pelunox::cli::cmd {

namespace {

std::vector<llm::ChatRequestMessage> two_messages(std::string system, std::string user)
{
    std::vector<llm::ChatRequestMessage> out;
    out.push_back(llm::ChatRequestMessage::simple("system", std::move(system)));
    out.push_back(llm::ChatRequestMessage::simple("user", std::move(user)));
    return out;
}

// Where shown text goes: the live region on a console, else the raw bytes
// (through the marker rule either way).
class AnswerOutput {
public:
    AnswerOutput() : out_(stdout)
    {
        if (style::out_is_tty()) {
            std::size_t rows = style::term_rows();
            // The subtraction is unsigned, so a height below 2 is caught before it can wrap.
            live_.emplace(style::md_style(), style::md_width(), rows < 2 ? 0 : rows - 2);
        }
    }

    void show(std::string_view piece)
    {
        std::string safe = markers_.feed(piece);
        // The guard may hold the whole piece back; it comes out with a later piece or in finish.
        if (safe.empty())
            return;
        if (live_) {
            live_->push(out_, safe);
        } else {
            out_.write(safe);
            out_.flush();
        }
    }

    void finish()
    {
        std::string rest = markers_.finish();
        if (live_) {
            if (!rest.empty())
                live_->push(out_, rest);
            live_->flush(out_);
        } else {
            out_.write(rest);
            // Written even when the answer is empty, so plain output ends with a newline.
            out_.write("\n");
        }
        out_.flush();
    }

    // The last drawn tail stays as it is; nothing follows it.
    void abandon() { out_.flush(); }

private:
    live::FileWriter out_;
    std::optional<live::LiveMarkdown> live_;
    MarkerGuard markers_;
};

}  // namespace

llm::LlmConfig llm_config(const ModelConfig& config)
{
    // Fields not set here keep the defaults of LlmConfig.
    llm::LlmConfig c;
    c.provider = config.provider;
    c.model = config.model;
    c.api_key = config.api_key;
    c.base_url = config.api_base;
    return c;
}

boost::asio::awaitable<DirectResult> stream_direct(ModelConfig config, std::string system, std::string user)
{
    auto endpoint = llm::resolve_endpoint(llm_config(config));
    auto messages = two_messages(std::move(system), std::move(user));
    std::vector<llm::ToolDef> no_tools;
    std::vector<std::string> no_stop;
    auto started = co_await llm::generate::generate_stream(endpoint, messages, no_tools, no_stop);
    // Returning before the spinner starts leaves nothing drawn that would have to be wiped.
    if (!started)
        co_return fail(started.error().to_string());
    auto stream = std::move(*started);

    Spinner spinner = Spinner::start(kThinking);
    AnswerOutput output;
    std::string answer;
    while (auto event = co_await stream.events.receive()) {
        if (auto* t = std::get_if<llm::stream::TextDelta>(&*event)) {
            spinner.stop();
            // The bytes are the sign U+2234, which render_session puts before reasoning. A piece
            // that contains it is left out whole, both from the screen and from the answer.
            if (t->text.find("\xE2\x88\xB4") != std::string::npos)
                continue;
            // The answer keeps the text as received; the space that the marker rule may add
            // appears only in the output.
            answer += t->text;
            output.show(t->text);
        } else if (auto* a = std::get_if<llm::stream::AnswerDelta>(&*event)) {
            spinner.stop();
            answer += a->text;
            output.show(a->text);
        } else if (auto* e = std::get_if<llm::stream::Error>(&*event)) {
            spinner.stop();
            // Unlike finish, this adds no newline and leaves out what the marker guard still
            // holds.
            output.abandon();
            co_return fail(e->message);
        }
    }
    spinner.stop();
    output.finish();
    DirectAnswer done{std::move(answer), llm::read_usage(stream.usage)};
    co_return done;
}

boost::asio::awaitable<DirectResult> stream_pure(llm::LlmConfig config, std::string system, std::string user)
{
    auto endpoint = llm::resolve_endpoint(config);
    auto messages = two_messages(std::move(system), std::move(user));
    std::vector<llm::ToolDef> no_tools;
    std::vector<std::string> no_stop;
    auto started = co_await llm::generate::generate_stream(endpoint, messages, no_tools, no_stop);
    if (!started)
        co_return fail(started.error().to_string());
    auto stream = std::move(*started);
    std::string answer;
    // Nothing is displayed here, so there is no spinner to stop and no marker rule to apply; the
    // caller gets the text as received.
    while (auto event = co_await stream.events.receive()) {
        if (auto* t = std::get_if<llm::stream::TextDelta>(&*event))
            answer += t->text;
        else if (auto* e = std::get_if<llm::stream::Error>(&*event))
            co_return fail(e->message);
    }
    DirectAnswer done{std::move(answer), llm::read_usage(stream.usage)};
    co_return done;
}

}  // namespace pelunox::cli::cmd
