/*
 * Runs the chat's event loop on a raw-mode terminal. Each pass of run drains the worker's messages
 * into the Screen through apply_message, redraws if something is marked dirty, then waits briefly
 * for a key and hands it to on_key, whose result says whether to redraw the input line, take it as
 * a prompt or quit. A prompt adds a "you" entry and an open "ai" entry, then starts a worker
 * thread that reports back through a channel. The worker is not given the Screen, so this loop
 * alone changes it and no lock is needed. At most one turn is active at a time, tracked by busy
 * and answer_at.
 */
#include "cli/screen/screen.hpp"

#include <thread>

#include <fmt/format.h>

#include "cli/term/terminal.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "platform/shell_info.hpp"
#include "services/turn_services.hpp"

namespace pelunox::cli::screen {

namespace {

using term::Key;
using term::KeyCode;
using namespace std::chrono_literals;

constexpr std::string_view kPlanText =
    "You are in PLAN MODE (planning phase). Your job is to analyze the request and its context, then produce a "
    "clear step-by-step plan for what should be done. In this phase you are read-only: do NOT modify, create, or "
    "delete any files, and do not run commands that change the system. Present the plan as your final answer. If "
    "the user asks you to implement it now, explain that you are currently in the planning phase and they can "
    "switch to the build persona to carry out the plan — do not attempt edits yourself.";

// The model learns from this text which tools to call, so a renamed tool needs its name changed
// here as well.
constexpr std::string_view kDebugText =
    "You are in DEBUG MODE: a closed-loop debugger. The workspace's test suite, compiler/linter, coverage and "
    "environment-perturbation oracles have already produced an evidence pack you were given. Work evidence-first: "
    "run run_tests to see what is failing, rank_suspects to find the code to blame (argue from the failing frame "
    "and its caller chain, not from guesses), and coverage_report to spot never-executed code. Fix one root cause "
    "at a time and re-run run_tests after each edit. When you believe the issues are fixed, call verify_fix — it "
    "re-runs the oracles against the pre-fix baseline and requires every baseline failure to pass while nothing "
    "regresses. Do NOT call final_answer until verify_fix returns VERIFY: PASS. If verify_fix reports regressions "
    "or new failures, the verifier will revert your edits and ask you to retry with a different approach.";

// Splits at newlines and drops the carriage return of a "\r\n" pair: "a\r\n\r\nb\n" gives "a", ""
// and "b". A final newline adds no empty line, and empty text gives no lines.
std::vector<std::string> plain_lines(std::string_view text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (!line.empty() && line.back() == '\r' && end != std::string_view::npos)
            line.remove_suffix(1);
        out.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    return out;
}

// Finds the answer still being streamed, or null when no turn has one open. The index is checked
// against the current size in case entries has become shorter. The pointer goes into the vector,
// so it must not be kept across a push to entries.
Entry* running_answer(Screen& s)
{
    if (!s.answer_at || *s.answer_at >= s.entries.size())
        return nullptr;
    Entry& e = s.entries[*s.answer_at];
    return e.kind == "ai" && !e.done ? &e : nullptr;
}

}  // namespace

Entry Entry::make(std::string kind, std::string text)
{
    Entry e;
    e.kind = std::move(kind);
    e.text = std::move(text);
    return e;
}

// The lines are a cached layout of text at one width, so this has to run again after either
// changes.
void Entry::build_lines(size_t width)
{
    lines = markdown_lines(text, width);
}

// Appends a notice with its text split literally instead of laid out as Markdown, and returns the
// view to the bottom so that it is seen.
void system(Screen& s, const std::string& message)
{
    Entry e = Entry::make("system", message);
    e.lines = plain_lines(message);
    e.at = now_stamp();
    s.entries.push_back(std::move(e));
    s.scroll = 0;
    s.dirty = true;
}

void apply_message(Screen& s, const StreamMsg& msg)
{
    Entry* answer = running_answer(s);
    if (auto* t = std::get_if<Token>(&msg)) {
        // A token that finds no open answer is dropped.
        if (answer) {
            answer->text += t->text;
            // The whole text is laid out again for each token, because new characters can change
            // how earlier ones render, such as the closing mark of a bold span.
            answer->build_lines(s.entry_width());
        }
        s.scroll = 0;
        s.dirty = true;
    } else if (auto* tool = std::get_if<Tool>(&msg)) {
        s.status = "⚙ " + tool->name;
        s.dirty = true;
    } else if (auto* d = std::get_if<Done>(&msg)) {
        s.busy = false;
        // The screen's totals grow over all turns, while the status and the answer's entry take
        // this turn's figures alone.
        s.tokens_in += d->tokens_in;
        s.tokens_out += d->tokens_out;
        s.cost += d->cost;
        // For 1200 tokens in, 80 out and a cost of 0.0042 this reads "✓ 1200·80t · $0.004".
        s.status = fmt::format("✓ {}·{}t · ${:.3f}", d->tokens_in, d->tokens_out, d->cost);
        if (answer) {
            answer->done = true;
            answer->tokens_in = d->tokens_in;
            answer->tokens_out = d->tokens_out;
            answer->cost = d->cost;
            answer->build_lines(s.entry_width());
        }
        // From here running_answer returns null until the next prompt sets the index again.
        s.answer_at.reset();
        s.dirty = true;
    } else if (auto* err = std::get_if<Error>(&msg)) {
        s.busy = false;
        s.status = "error: " + err->text;
        // The failed answer ends with the error, as in the widget interface.
        if (answer) {
            if (!answer->text.empty())
                answer->text += "\n\n";
            answer->text += "error: " + err->text;
            answer->done = true;
            answer->build_lines(s.entry_width());
        }
        s.answer_at.reset();
        s.dirty = true;
    }
}

// Called for each prompt, so a mode switched between turns takes effect with the next one. Modes
// other than "plan" and "debug" add no extra text.
std::string system_prompt(const std::string& cwd, const std::string& guard, const std::string& mode)
{
    std::string s = "You are the coding assistant, working in `" + cwd +
                    "`. Use the available tools when needed. Answer in concise Markdown. Guard policy: " + guard +
                    ".\n\n" + platform::env_block(std::filesystem::path(cwd));
    if (mode == "plan")
        s += "\n\n" + std::string(kPlanText);
    else if (mode == "debug")
        s += "\n\n" + std::string(kDebugText);
    return s;
}

// Edits the input line or changes the view, and returns how much the caller has to redraw. The
// cursor is a byte offset into UTF-8 text and must stay on a character boundary, so moves go
// through the character and word helpers. Control and Alt chords are tested before the final
// switch, where plain characters are inserted. stop is only ever set to true here; the caller does
// the cancelling.
KeyResult on_key(Screen& s, const Key& key, const Context& ctx, bool& stop)
{
    const auto& m = key.mods;
    bool wizard = !std::holds_alternative<std::monostate>(s.flow);
    auto ctrl_char = [&](char32_t c) { return key.code == KeyCode::Char && m.ctrl && key.ch == c; };
    auto alt_char = [&](char32_t c) { return key.code == KeyCode::Char && m.alt && !m.ctrl && key.ch == c; };
    std::string& in = s.input;
    size_t& cur = s.cursor;
    // Returned whether or not a wizard is open or a turn is running; run sorts out those cases.
    if (key.code == KeyCode::Enter)
        return KeyResult::Submit;
    if (key.code == KeyCode::Esc) {
        // Esc closes one layer at a time: an open wizard first, then the running turn, and the
        // program only when neither is there.
        if (wizard) {
            s.flow = std::monostate{};
            system(s, "(wizard cancelled)");
            return KeyResult::Full;
        }
        if (s.busy) {
            stop = true;
            s.status = "cancelling…";
            s.dirty = true;
            return KeyResult::Full;
        }
        return KeyResult::Quit;
    }
    // Unlike Esc, this does not look at the wizard: with one open and no turn running, it quits.
    if (ctrl_char(U'c')) {
        if (s.busy) {
            // busy stays set here; it is cleared when the worker's Done or Error message arrives.
            stop = true;
            s.status = "interrupting…";
            s.dirty = true;
            return KeyResult::Full;
        }
        return KeyResult::Quit;
    }
    if (key.code == KeyCode::Backspace) {
        if (cur > 0) {
            size_t p = prev_char(in, cur);
            in.erase(p, cur - p);
            cur = p;
        }
        return KeyResult::InputLine;
    }
    if (key.code == KeyCode::Delete || ctrl_char(U'd')) {
        if (cur < in.size())
            in.erase(cur, next_char(in, cur) - cur);
        return KeyResult::InputLine;
    }
    if (key.code == KeyCode::Left || ctrl_char(U'b')) {
        cur = prev_char(in, cur);
        return KeyResult::InputLine;
    }
    if (key.code == KeyCode::Right || ctrl_char(U'f')) {
        cur = next_char(in, cur);
        return KeyResult::InputLine;
    }
    if (key.code == KeyCode::Home || ctrl_char(U'a')) {
        cur = 0;
        return KeyResult::InputLine;
    }
    if (key.code == KeyCode::End || ctrl_char(U'e')) {
        cur = in.size();
        return KeyResult::InputLine;
    }
    if (alt_char(U'b')) {
        cur = word_start(in, cur);
        return KeyResult::InputLine;
    }
    if (alt_char(U'f')) {
        cur = word_end(in, cur);
        return KeyResult::InputLine;
    }
    if (alt_char(U'd')) {
        in.erase(cur, word_end(in, cur) - cur);
        return KeyResult::InputLine;
    }
    if (ctrl_char(U'w')) {
        size_t st = word_start(in, cur);
        in.erase(st, cur - st);
        cur = st;
        return KeyResult::InputLine;
    }
    if (ctrl_char(U'k')) {
        // Deletes up to the newline but keeps it. With "ab\ncd" and the cursor at 1, only "b"
        // goes; at 2 nothing does.
        size_t nl = in.find('\n', cur);
        in.erase(cur, (nl == std::string::npos ? in.size() : nl) - cur);
        return KeyResult::InputLine;
    }
    if (ctrl_char(U'u')) {
        // Searching from cur - 1 skips a newline right at the cursor, and the test for 0 keeps
        // that subtraction from wrapping round. With "ab\ncd" and the cursor at 5, nl is 2 and st
        // is 3, so "cd" is deleted and the first line stays.
        size_t nl = cur == 0 ? std::string::npos : in.rfind('\n', cur - 1);
        size_t st = nl == std::string::npos ? 0 : nl + 1;
        in.erase(st, cur - st);
        cur = st;
        return KeyResult::InputLine;
    }
    if (ctrl_char(U'j')) {
        in.insert(cur, "\n");
        ++cur;
        return KeyResult::InputLine;
    }
    if (alt_char(U'm')) {
        // Cycles build, plan, debug and back to build; an unknown mode also goes to build.
        set_mode(ctx, s, s.mode == "build" ? "plan" : s.mode == "plan" ? "debug" : "build");
        s.dirty = true;
        return KeyResult::Full;
    }
    if ((key.code == KeyCode::Up || key.code == KeyCode::Down) && m.alt) {
        if (key.code == KeyCode::Up) {
            // history_pos runs from 0 to history.size(), where the last value is the empty line
            // after the newest prompt. With two prompts, Up from 2 loads index 1, and Down from
            // there returns to 2 and empties the input.
            if (s.history_pos == 0)
                return KeyResult::None;
            --s.history_pos;
            in = s.history[s.history_pos];
            cur = in.size();
        } else {
            if (s.history_pos >= s.history.size())
                return KeyResult::None;
            ++s.history_pos;
            in = s.history_pos < s.history.size() ? s.history[s.history_pos] : std::string();
            cur = in.size();
        }
        return KeyResult::InputLine;
    }
    // The header, input and footer take three rows, so a 24-row screen pages by 21. The minimum of
    // 1 keeps the page keys working on a tiny screen.
    uint64_t page = std::max<uint64_t>(s.rows > 3 ? s.rows - 3 : 0, 1);
    switch (key.code) {
    // scroll counts lines up from the bottom of the transcript, so moving up increases it.
    case KeyCode::Up: s.scroll += 1; s.dirty = true; return KeyResult::Full;
    // scroll is unsigned, so it is held at 0 rather than allowed to wrap to a huge value.
    case KeyCode::Down: s.scroll = s.scroll > 0 ? s.scroll - 1 : 0; s.dirty = true; return KeyResult::Full;
    case KeyCode::PageUp: s.scroll += page; s.dirty = true; return KeyResult::Full;
    case KeyCode::PageDown: s.scroll = s.scroll > page ? s.scroll - page : 0; s.dirty = true; return KeyResult::Full;
    case KeyCode::Char:
        // A chord that matched nothing above must not type its letter into the prompt.
        if (m.ctrl || m.alt)
            return KeyResult::None;
        {
            std::string bytes = utf8_encode(key.ch);
            in.insert(cur, bytes);
            cur += bytes.size();
        }
        return KeyResult::InputLine;
    default: return KeyResult::None;
    }
}

// Owns the terminal from entering raw mode until the user quits. Returns 2 when standard input or
// output is not a terminal, otherwise 0.
int run(chat::ChatRuntime state, ModelConfig config, std::string cwd, std::string guard)
{
    if (!term::stdio_is_tty()) {
        std::fputs("pelunox: an interactive terminal is required.\n", stderr);
        return 2;
    }
    term::modes::RestoreOnExit restore;
    term::modes::enter_raw();
    term::modes::enter_alt_screen();
    term::modes::show_cursor(false);
    std::this_thread::sleep_for(80ms);
    // The commands, the wizards and each worker are all handed this one shared configuration
    // object.
    Context ctx{share_handle<CliHandle>(state.services), std::make_shared<SharedConfig>(), state.app};
    ctx.config->value = config;
    Screen s;
    s.cwd = cwd;
    s.model = config.model;
    s.build_model = s.plan_model = s.debug_model = config.model;
    auto [cols, rows] = term_size();
    s.cols = cols;
    s.rows = rows;
    if (!ctx.config->copy().api_key)
        system(s, "No provider configured — run /connect to add one, then /model + to add a model.");
    term::modes::write_out(draw(s));
    s.dirty = false;
    auto tx = std::make_shared<MsgChannel>();
    CancelToken stop;
    std::optional<std::thread> worker;
    term::Input input;
    while (true) {
        // Taking all waiting messages before drawing lets a burst of tokens cost a single redraw.
        while (auto m = tx->try_receive()) {
            apply_message(s, *m);
            // apply_message has just cleared busy, so the turn is over. The thread may still be
            // winding down, and joining it here could hold up the keyboard.
            if (std::holds_alternative<Done>(*m) || std::holds_alternative<Error>(*m))
                if (worker && worker->joinable() && !s.busy) {
                    worker->detach();
                    worker.reset();
                }
        }
        if (s.dirty) {
            term::modes::write_out(draw(s));
            s.dirty = false;
        }
        bool failed = false;
        // The timeout limits how long a worker message waits for display while no key is pressed.
        auto event = input.wait(30ms, failed);
        if (!event)
            continue;
        if (event->kind == term::Event::Kind::Resize) {
            auto [c, r] = term_size();
            s.cols = c;
            s.rows = r;
            for (auto& e : s.entries)
                e.build_lines(s.entry_width());
            s.dirty = true;
            continue;
        }
        if (event->kind != term::Event::Kind::Key)
            continue;
        bool stop_now = false;
        KeyResult r = on_key(s, event->key, ctx, stop_now);
        if (stop_now)
            stop.cancel();
        // Repaints one row, so typing does not redraw the whole transcript.
        if (r == KeyResult::InputLine) {
            term::modes::write_out(draw_input_line(s));
            continue;
        }
        if (r == KeyResult::Quit)
            break;
        if (r != KeyResult::Submit)
            continue;
        // The untrimmed text is kept so that the busy case below can put back exactly what was
        // typed.
        std::string taken = std::move(s.input);
        s.input.clear();
        s.cursor = 0;
        std::string line(unicode_trim(taken));
        s.dirty = true;
        // An open wizard gets the line before any other test, so an empty line or "/exit" counts
        // as its answer.
        if (!std::holds_alternative<std::monostate>(s.flow)) {
            advance_flow(ctx, s, line);
            continue;
        }
        if (line.empty())
            continue;
        if (line == "/exit" || line == "/quit" || line == "exit" || line == "quit" || line == ":q")
            break;
        // Tested before busy, so commands also work while a turn is running. "/model x" is passed
        // on as "model x".
        if (line[0] == '/') {
            handle_slash(ctx, s, line.substr(1));
            continue;
        }
        if (s.busy) {
            // One turn at a time: the prompt goes back into the input line.
            s.input = taken;
            s.cursor = s.input.size();
            system(s, "wait for the current run to finish first");
            continue;
        }
        s.history.push_back(line);
        // Points past the newest prompt, so the next Alt+Up recalls the line just sent.
        s.history_pos = s.history.size();
        Entry you = Entry::make("you", line);
        you.at = now_stamp();
        you.build_lines(s.entry_width());
        s.entries.push_back(std::move(you));
        Entry ai = Entry::make("ai", "");
        ai.at = now_stamp();
        ai.done = false;
        s.entries.push_back(std::move(ai));
        // An index stays valid when later pushes make the vector move its entries, which a pointer
        // would not.
        s.answer_at = s.entries.size() - 1;
        s.busy = true;
        s.status = "thinking…";
        // A new token for each turn keeps a stop meant for the previous turn from ending this one.
        stop = CancelToken();
        // Assigning over a std::thread that is still joinable calls std::terminate, so the old one
        // has to be let go first.
        if (worker && worker->joinable())
            worker->detach();
        worker = start_worker(ctx.config, system_prompt(cwd, guard, s.mode), line, tx, stop);
    }
    if (worker && worker->joinable()) {
        // The cancel must come before the join, or quitting would wait for the whole turn to
        // finish. Destroying a joinable thread without a join would end the process.
        stop.cancel();
        worker->join();
    }
    term::modes::show_cursor(true);
    term::modes::leave_alt_screen();
    term::modes::leave_raw();
    return 0;
}

}  // namespace pelunox::cli::screen
