#include <algorithm>

#include <fmt/format.h>

#include "cli/app/app.hpp"
#include "stores/provider_store.hpp"
#include "core/text/unicode.hpp"
#include "agents/catalogue.hpp"
#include "platform/shell_info.hpp"

namespace pelunox::cli::app {

namespace {

constexpr std::string_view kBusy = "wait for the current run to finish first";

uint64_t ms_since(Clock::time_point t)
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

}  // namespace

void Entry::build_lines(size_t w) { lines = markdown_lines(text, w); }

std::vector<size_t> item_indices(const std::vector<Row>& rows)
{
    std::vector<size_t> out;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind != Row::Kind::Header)
            out.push_back(i);
    return out;
}

bool flow_wants_text(const Flow& f)
{
    return std::holds_alternative<flow::ConnectUrl>(f) || std::holds_alternative<flow::ConnectKey>(f) ||
           std::holds_alternative<flow::ProviderKey>(f) || std::holds_alternative<flow::AddModelId>(f) ||
           std::holds_alternative<flow::RemoveModelConfirm>(f) || std::holds_alternative<flow::Rename>(f);
}

bool flow_masks_input(const Flow& f)
{
    return std::holds_alternative<flow::ConnectKey>(f) || std::holds_alternative<flow::ProviderKey>(f);
}

App::App(std::shared_ptr<::pelunox::app::AppState> state, std::shared_ptr<const CliHandle> h, ModelConfig cfg,
         std::string dir, std::string guard_word)
    : api(std::move(state)),
      handle(std::move(h)),
      cwd(std::move(dir)),
      guard(std::move(guard_word))
{
    model = cfg.model;
    provider = cfg.provider;
    build_model = plan_model = debug_model = cfg.model;
    status = cfg.api_key ? "ready" : std::string(kNoProviderHint);
    config->value = std::move(cfg);
}

App::~App()
{
    // A worker still running keeps only shared handles; it ends on its own.
    if (worker && worker->joinable())
        worker->detach();
}

void App::system(const std::string& text)
{
    Entry e;
    e.kind = EntryKind::System;
    e.text = text;
    size_t at = 0;
    while (!text.empty() && at <= text.size()) {
        size_t end = text.find('\n', at);
        e.lines.emplace_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    e.at = screen::now_stamp();
    entries.push_back(std::move(e));
    scroll = 0;
    dirty = true;
}

void App::on_enter()
{
    std::string taken = std::move(input);
    input.clear();
    cursor = 0;
    std::string text(unicode_trim(taken));
    if (text.empty())
        return;
    if (text == ":q" || text == "/exit" || text == "/quit" || text == "exit" || text == "quit") {
        quit = true;
        return;
    }
    if (text[0] == '/') {
        auto words = screen::split_words(std::string_view(text).substr(1));
        if (!words.empty() && actions::known_slash(words[0])) {
            handle_slash(text.substr(1));
            return;
        }
    }
    if (busy) {
        // One turn at a time: the prompt goes back into the box.
        input = taken;
        cursor = input.size();
        system(std::string(kBusy));
        return;
    }
    submit(text);
}

std::string App::system_prompt() const
{
    std::string s = "You are the coding assistant (agent `" + agent + "`), working in `" + cwd +
                    "`. Use the available tools when needed. Answer in concise Markdown. Guard policy: " + guard +
                    ".\n\n" + platform::env_block(std::filesystem::path(cwd));
    const agents::StandingOrderSources orders = handle ? *handle->standing_orders : agents::StandingOrderSources{};
    std::string persona = agents::effective_persona(agent, mode, models::resolve_data_dir(), orders);
    if (!unicode_blank(persona))
        s += "\n\n" + persona;
    return s;
}

bool App::without_provider() const
{
    return !config->copy().api_key && handle->providers().lock()->list_providers().empty();
}

void App::submit(const std::string& prompt)
{
    history.push_back(prompt);
    history_pos = history.size();
    Entry user;
    user.kind = EntryKind::User;
    user.text = prompt;
    user.at = screen::now_stamp();
    user.build_lines(std::max<size_t>(width, 20));
    entries.push_back(std::move(user));
    // Without a provider nothing could answer: the way to add one is shown
    // instead of an error from an address the user never chose.
    if (without_provider()) {
        system(std::string(kNoProviderHint));
        return;
    }
    Entry answer;
    answer.kind = EntryKind::Assistant;
    answer.mode = mode;
    answer.model = model;
    answer.started = Clock::now();
    answer.at = screen::now_stamp();
    answer.done = false;
    entries.push_back(std::move(answer));
    answer_at = entries.size() - 1;
    busy = true;
    dirty = true;
    status = "thinking\xE2\x80\xA6";
    cancel = CancelToken();
    if (worker && worker->joinable())
        worker->detach();
    worker = screen::start_worker(config, system_prompt(), prompt, tx, cancel);
}

void App::finish_answer(Entry& e)
{
    e.done = true;
    if (e.started)
        e.elapsed_ms = ms_since(*e.started);
    e.build_lines(std::max<size_t>(width, 20));
}

void App::apply(const screen::StreamMsg& msg)
{
    Entry* answer = answer_at && *answer_at < entries.size() && entries[*answer_at].kind == EntryKind::Assistant &&
                            !entries[*answer_at].done
                        ? &entries[*answer_at]
                        : nullptr;
    if (auto* t = std::get_if<screen::Token>(&msg)) {
        if (answer) {
            answer->text += t->text;
            answer->build_lines(std::max<size_t>(width, 20));
        }
        scroll = 0;
        dirty = true;
    } else if (auto* tool = std::get_if<screen::Tool>(&msg)) {
        if (turn_tools.empty() || turn_tools.back() != tool->name)
            turn_tools.push_back(tool->name);
        status = "\xE2\x9A\x99 " + tool->name;
        dirty = true;
    } else if (auto* d = std::get_if<screen::Done>(&msg)) {
        busy = false;
        tokens_in += d->tokens_in;
        tokens_out += d->tokens_out;
        cost += d->cost;
        if (answer)
            finish_answer(*answer);
        turn_tools.clear();
        if (worker && worker->joinable())
            worker->detach();
        worker.reset();
        answer_at.reset();
        status = fmt::format("\xE2\x9C\x93 {}\xC2\xB7{}t \xC2\xB7 ${:.3f}", d->tokens_in, d->tokens_out, d->cost);
        dirty = true;
    } else if (auto* err = std::get_if<screen::Error>(&msg)) {
        busy = false;
        turn_tools.clear();
        if (worker && worker->joinable())
            worker->detach();
        worker.reset();
        if (answer) {
            if (!answer->text.empty())
                answer->text += "\n\n";
            answer->text += "error: " + err->text;
            finish_answer(*answer);
            status = "error: " + err->text;
        }
        answer_at.reset();
        dirty = true;
    }
}

void App::drain()
{
    // Tokens of one drain are joined first, so a burst costs one render.
    std::string pending;
    auto flush_tokens = [&] {
        if (pending.empty())
            return;
        apply(screen::Token{std::move(pending)});
        pending.clear();
    };
    while (auto m = tx->try_receive()) {
        if (auto* t = std::get_if<screen::Token>(&*m)) {
            pending += t->text;
            continue;
        }
        flush_tokens();
        apply(*m);
    }
    flush_tokens();
}

void App::interrupt() { cancel.cancel(); }

void App::stop_worker()
{
    if (!worker)
        return;
    cancel.cancel();
    if (worker->joinable())
        worker->join();
    worker.reset();
}

void App::on_resize(uint16_t cols)
{
    size_t c = cols;
    size_t w = c < 120 ? (c > 6 ? c - 6 : 0) : c - 36;
    width = std::max<size_t>(w, 20);
    for (auto& e : entries)
        if (e.kind != EntryKind::System)
            e.build_lines(width);
    overlay_scroll = 0;
    dirty = true;
}

void App::tick()
{
    auto now = Clock::now();
    if (busy && now - spinner_at >= std::chrono::milliseconds(80)) {
        spinner = (spinner + 1) % 10;
        spinner_at = now;
        dirty = true;
    }
    if (entries.empty() && input.empty() && now - tip_at >= std::chrono::seconds(3)) {
        tip = (tip + 1) % 3;
        tip_at = now;
        dirty = true;
    }
}

namespace actions {

bool known_slash(std::string_view word)
{
    static constexpr std::string_view kWords[] = {
        "e", "h", "q", "run", "cls", "mcp", "job", "new", "help", "mode", "plan", "exit", "quit", "diff", "init",
        "mcps", "flow", "loop", "repl", "undo", "redo", "copy", "fork", "debug", "build", "model", "agent", "clear",
        "share", "models", "agents", "memory", "editor", "status", "export", "rename", "themes", "review", "skills",
        "connect", "compact", "sidebar", "unshare", "sessions", "timeline", "summarize", "timestamps"};
    return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

}  // namespace actions

}  // namespace pelunox::cli::app
