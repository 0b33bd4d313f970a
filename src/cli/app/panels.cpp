/*
 * Carries out the panel commands of the chat: reviewing and showing the diff, writing the
 * transcript to a file, printing status, skills and timeline, and creating AGENTS.md. Results and
 * errors are mostly reported through system(), while the review also adds an assistant entry and
 * updates the usage counters. Transcript commands first convert the entries to screen items and
 * let the screen helpers format them. Editing takes two steps: open_editor writes the input to a
 * draft and sets pending_edit, and load_edited reads the draft back once the editor has run.
 * start_rename likewise just sets the flow.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "cli/app/app.hpp"
#include "cli/cmd/stream_direct.hpp"
#include "cli/runtime.hpp"
#include "cli/screen/capture.hpp"
#include "cli/screen/git_review.hpp"
#include "cli/screen/private_file.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "core/version.hpp"
#include "models/data_dir.hpp"
#include "models/model_info.hpp"
#include "skills/skill_manager.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"

namespace pelunox::cli::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReviewSystem =
    "You are a senior code reviewer. Review the uncommitted changes below and report concrete findings: bugs, "
    "regressions, missing error handling, style issues, and missing tests. Reference file paths and line numbers. "
    "Be specific and concise.";

constexpr std::string_view kAgentsStarter =
    "# AGENTS.md\n\n## Project\n\nDescribe the project, the stack, and the commands to\n"
    "build / test / lint it so the agent can work efficiently.\n\n## Guidelines\n\n"
    "- Run the test suite before declaring a change done.\n";

// Yields one item per entry in the same order, so positions in the two lists agree. Kinds other
// than User and Assistant are folded into Other rather than dropped.
std::vector<screen::TranscriptItem> transcript_items(const std::vector<Entry>& entries)
{
    std::vector<screen::TranscriptItem> out;
    for (const auto& e : entries) {
        auto kind = e.kind == EntryKind::User        ? screen::TranscriptKind::User
                    : e.kind == EntryKind::Assistant ? screen::TranscriptKind::Assistant
                                                     : screen::TranscriptKind::Other;
        out.push_back({kind, e.text, e.at});
    }
    return out;
}

// Letters, digits, "-", "." and "_" stay (A-Z lowered); the rest become "-";
// "-" trimmed from both ends.
std::string title_slug(std::string_view title)
{
    // Runs of replaced characters are not merged: "Fix: Login Bug" becomes "fix--login-bug", with
    // one dash for the colon and one for the space.
    std::string out;
    size_t i = 0;
    while (i < title.size()) {
        // Decoding by code point lets a letter of several bytes be tested once and copied whole;
        // going byte by byte would break it into dashes.
        Utf8Char ch = utf8_decode(title, i);
        char32_t c = ch.code;
        if (c == U'-' || c == U'.' || c == U'_' || screen::is_word_char(c)) {
            if (c >= U'A' && c <= U'Z')
                out += static_cast<char>(c - U'A' + U'a');
            else
                out.append(title.substr(i, ch.size));
        } else {
            out += '-';
        }
        i += ch.size;
    }
    size_t a = out.find_first_not_of('-');
    if (a == std::string::npos)
        return "session";
    size_t b = out.find_last_not_of('-');
    return out.substr(a, b - a + 1);
}

// Replaces an existing file. Binary mode writes the text byte for byte.
Result<void> write_file(const fs::path& path, std::string_view text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f)
        return fail(std::strerror(errno));
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!f)
        return fail(std::strerror(errno));
    return {};
}

}  // namespace

// Sends the uncommitted changes to the model and blocks until the answer is complete. When
// review_input returns a message there is nothing to send, so that message is shown instead. A
// failed call still shows the status and diff, and returns before the counters are touched.
void App::review_changes()
{
    screen::ReviewInput in = screen::review_input(cwd);
    if (in.message) {
        system(*in.message);
        return;
    }
    dirty = true;
    status = "reviewing…";
    // One copy of the configuration serves both the call and the cost lookup below, so the price
    // is that of the model that was asked.
    ModelConfig copy = config->copy();
    llm::LlmConfig call = cmd::llm_config(copy);
    std::string user = "## git status\n" + in.status + "\n\n## diff\n" + in.diff;
    // Drives the stream to its end on this thread; the lines below run when the full result or an
    // error is there.
    auto result = cli::block_on(cmd::stream_pure(call, std::string(kReviewSystem), user));
    if (!result) {
        status = "error: " + result.error().message();
        system("review failed (" + result.error().message() + ") — showing the raw diff instead:\n" + in.status +
               "\n\n" + in.diff);
        return;
    }
    // Adds to the session totals, whereas the status line set below shows the numbers of this
    // review alone.
    tokens_in += result->usage.input;
    tokens_out += result->usage.output;
    cost += models::usage_cost(result->usage, models::lookup_model_info(copy.model));
    status = fmt::format("✓ review · {}t in / {}t out", result->usage.input, result->usage.output);
    system("Code review of uncommitted changes:");
    Entry review;
    review.kind = EntryKind::Assistant;
    review.text = result->text;
    review.at = screen::now_stamp();
    // Lines are wrapped when the entry is built. The lower bound of 20 covers a width that is
    // still zero or very small: a width of 8 wraps at 20, a width of 100 at 100.
    review.build_lines(std::max<size_t>(width, 20));
    entries.push_back(std::move(review));
    dirty = true;
}

void App::show_diff() { system(screen::diff_text(cwd)); }

void App::copy_transcript()
{
    // The text is taken before any message is sent, so the report about the copy is not part of
    // the copy.
    std::string text = screen::markdown_transcript(transcript_items(entries));
    // One copy file per process, replaced by each copy.
    static std::optional<fs::path> copy_file;
    auto path = screen::write_reused_private(copy_file, fmt::format("pelunox-transcript-{}-", ::getpid()), ".md", text);
    if (!path)
        system("copy failed: " + path.error().message());
    else
        system("→ transcript written to " + path->string());
}

// Writes into the working directory under a name made from title and local time: "Fix login" at
// 14:05:09 gives session-fix-login-140509.md. The heading inside the file keeps the title as
// typed; just the file name uses the slug.
void App::export_transcript()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // Six digits and the terminating null need 7 bytes.
    char hms[16];
    std::strftime(hms, sizeof hms, "%H%M%S", &local);
    fs::path path = fs::path(cwd) / ("session-" + title_slug(title) + "-" + hms + ".md");
    std::string text = "# " + title + "\n\n" + screen::markdown_transcript(transcript_items(entries));
    auto wrote = write_file(path, text);
    if (!wrote)
        system("export failed: " + wrote.error().message());
    else
        system(fmt::format("→ exported {} entries to {}", entries.size(), path.string()));
}

// The cost is rounded to three decimals for display, so 0.0124 appears as $0.012; the stored total
// keeps its precision.
void App::show_status()
{
    system(fmt::format("mode     {}\nagent    {}\nmodel    {} · {}\ncwd      {}\ntokens   {} in / {} out\ncost     ${:.3f}\n"
                       "guard    {}",
                       mode, agent, model, provider, cwd, tokens_in, tokens_out, cost, guard));
}

void App::show_debug()
{
    // Each count takes its own lock in its own statement, so the two locks are not held together.
    size_t sessions = handle->sessions().lock()->list_sessions("").size();
    size_t providers = handle->providers().lock()->list_providers().size();
    const char* condense = std::getenv("PELUNOX_CONDENSE");
    // The value must be exactly "0" to read as off. An unset variable, or another value such as
    // "false", is reported as on.
    bool off = condense && std::string_view(condense) == "0";
    system(fmt::format("pelunox {} (linux)\npid       {}\ndata dir  {}\nproviders {}\nsessions  {}\ncondense       {}",
                       program_version(), ::getpid(), models::resolve_data_dir().string(), providers, sessions,
                       off ? "off" : "on"));
}

void App::show_skills()
{
    auto manager = skills::SkillManager::with_dir(models::resolve_data_dir() / "config" / "ai" / "skills");
    auto list = manager.snapshot();
    if (list.empty()) {
        system("No skills installed yet — add a skill under ~/.pelunox/ai/skills.");
        return;
    }
    std::string lines;
    for (const auto& s : list) {
        // The separator goes before each line but the first, so the text does not end in a line
        // break.
        if (!lines.empty())
            lines += '\n';
        lines += fmt::format("  {}  {}  [{}]", s.name, s.description, s.state.status);
    }
    system(fmt::format("Skills ({}):\n{}", list.size(), lines));
}

void App::show_timeline()
{
    if (entries.empty()) {
        system("no messages yet");
        return;
    }
    // Taken before the report is sent, so the timeline does not list itself, and the count in its
    // heading agrees with the lines below it.
    auto items = transcript_items(entries);
    std::string lines;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            lines += '\n';
        lines += screen::timeline_line(i, items[i], 64);
    }
    system(fmt::format("Session `{}` — {} entries (jump by scrolling; newest is at the bottom):\n{}", title,
                       entries.size(), lines));
}

// Creates AGENTS.md from the starter text, or shows the start of the one that is there. The
// attempt to create comes first and its error decides the case, which leaves no gap between a
// check and the creation.
void App::init_agents_md()
{
    fs::path p = fs::path(cwd) / "AGENTS.md";
    // O_EXCL: a file made in the meantime is never overwritten.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t w = ::write(fd, kAgentsStarter.data(), kAgentsStarter.size());
        // Saved at once because close may change errno before the message is built.
        int err = errno;
        ::close(fd);
        // A short write counts as a failure too. It returns a count and sets no errno, so EIO
        // stands in for the reason; with a negative result the saved error is used.
        if (w != static_cast<ssize_t>(kAgentsStarter.size()))
            system("could not write " + p.string() + ": " + std::strerror(w < 0 ? err : EIO));
        else
            system("Created " + p.string() + " — edit it to steer the agent.");
        return;
    }
    // Anything but "already exists", such as a missing directory or no permission, ends here. Past
    // this point the name is known to be taken.
    if (errno != EEXIST) {
        system("could not write " + p.string() + ": " + std::strerror(errno));
        return;
    }
    std::ifstream f(p, std::ios::binary);
    if (!f) {
        system("could not read " + p.string() + ": " + std::strerror(errno));
        return;
    }
    std::string line, shown;
    for (int n = 0; n < 40 && std::getline(f, line); ++n) {
        if (n > 0)
            shown += '\n';
        shown += line;
    }
    // The file may hold any bytes, so it is converted to valid UTF-8 for display.
    system("AGENTS.md exists at " + p.string() + ":\n\n" + utf8_lossy(shown));
}

void App::show_themes()
{
    system("Themes are set with PELUNOX_*_RGB env vars — change and restart:");
    system("  PELUNOX_ACCENT_RGB=\"122;162;247\"  default blue\n"
           "  PELUNOX_ACCENT_RGB=\"158;206;106\"  green\n"
           "  PELUNOX_ACCENT_RGB=\"224;175;104\"  amber\n"
           "  PELUNOX_ACCENT_RGB=\"243;139;168\"  pink\n"
           "  PELUNOX_TEXT_RGB / PELUNOX_BG_RGB / PELUNOX_PANEL_RGB / PELUNOX_BORDER_RGB also apply.");
}

// Does not start the editor itself: it saves the input to the draft and leaves the path in
// pending_edit. The event loop picks that up, since it owns the terminal that must be released
// first. On a refusal or a failed write pending_edit is not set.
void App::open_editor()
{
    if (busy) {
        system("wait for the current run to finish before opening the editor");
        return;
    }
    // One draft file per process, like the copy file; it stays on disk.
    static std::optional<fs::path> draft_file;
    auto path = screen::write_reused_private(draft_file, fmt::format("pelunox-draft-{}-", ::getpid()), ".txt", input);
    if (!path) {
        system("could not open the editor: " + path.error().message());
        return;
    }
    pending_edit = *path;
}

void App::load_edited(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    if (f)
        ss << f.rdbuf();
    std::string text = ss.str();
    // Editors usually end a file with a line break, which would otherwise become part of the
    // prompt. All trailing ones go: "hi\n\n" becomes "hi", while line breaks inside the text stay.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    input = std::move(text);
    // The cursor is a byte offset; the old one could lie beyond the end of the new text.
    cursor = input.size();
    dirty = true;
}

void App::start_rename()
{
    system("Rename the session (current: `" + title + "`) — type a new title, empty to cancel.");
    // Replaces whatever flow step was active, along with any choices it held.
    flow = flow::Rename{};
}

}  // namespace pelunox::cli::app
