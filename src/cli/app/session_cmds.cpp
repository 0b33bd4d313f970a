/*
 * Changes the session as a whole: starting anew, undoing and redoing turns, and compacting the
 * transcript into a summary. These commands share the entries and redo_stack, and each first calls
 * refuse_while_busy, so a run in progress does not have its entries removed underneath it. Undo
 * moves a tail of the entries onto the stack and redo moves it back; a new session or a successful
 * compaction empties the stack.
 */
#include <algorithm>

#include <fmt/format.h>

#include "cli/app/app.hpp"
#include "cli/cmd/stream_direct.hpp"
#include "cli/runtime.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "models/model_info.hpp"

namespace pelunox::cli::app {

namespace {

constexpr std::string_view kCompactSystem =
    "You are a session compactor. Summarize the following conversation into a concise, information-dense "
    "summary that preserves every decision, file touched, command run, and open question. Use Markdown with "
    "short headers. Output only the summary.";

}  // namespace

// Returns true when the caller must stop, having already told the user why.
bool App::refuse_while_busy()
{
    if (!busy)
        return false;
    system("wait for the current run to finish first");
    return true;
}

void App::new_session()
{
    if (refuse_while_busy())
        return;
    entries.clear();
    turn_tools.clear();
    redo_stack.clear();
    answer_at.reset();
    tokens_in = tokens_out = 0;
    cost = 0;
    input.clear();
    // The cursor must go back with the input, as it may not point past the end of the text.
    cursor = 0;
    scroll = 0;
    title = "untitled";
    status = "ready";
    system("New session started.");
}

// Removes the last user entry and all that follows it. Token counts and cost stay, since that
// usage did take place.
void App::undo_turn()
{
    if (refuse_while_busy())
        return;
    auto it = std::find_if(entries.rbegin(), entries.rend(), [](const Entry& e) { return e.kind == EntryKind::User; });
    if (it == entries.rend()) {
        system("nothing to undo");
        return;
    }
    // base() of a reverse iterator points one past its element, hence the step back. With user,
    // answer, user, answer, the match is index 2, base() is index 3, and the group becomes entries
    // 2 and 3.
    auto from = std::prev(it.base());
    // The entries are moved out first; the erase then removes the emptied shells.
    std::vector<Entry> group(std::make_move_iterator(from), std::make_move_iterator(entries.end()));
    entries.erase(from, entries.end());
    size_t n = group.size();
    redo_stack.push_back(std::move(group));
    system(fmt::format("undo: removed {} entries \xE2\x80\x94 `/redo` (or ctrl+x r) restores them", n));
}

void App::redo_turn()
{
    if (refuse_while_busy())
        return;
    if (redo_stack.empty()) {
        system("nothing to redo");
        return;
    }
    // The group undone last comes back first. It is appended after whatever the transcript holds
    // by now, not put back at its old index.
    std::vector<Entry> group = std::move(redo_stack.back());
    redo_stack.pop_back();
    size_t n = group.size();
    for (auto& e : group)
        entries.push_back(std::move(e));
    system(fmt::format("redo: restored {} entries", n));
}

// Replaces the transcript with a summary from the model, blocking until the answer is complete.
// Nothing is cleared until a usable summary is there.
void App::compact()
{
    if (refuse_while_busy())
        return;
    std::string transcript;
    for (const auto& e : entries) {
        // Entries of other kinds, such as notices, are not sent and are lost with the clearing
        // below.
        if (e.kind == EntryKind::User)
            transcript += "\n## User\n" + e.text;
        else if (e.kind == EntryKind::Assistant)
            transcript += "\n## Assistant\n" + e.text;
    }
    if (unicode_blank(transcript)) {
        system("nothing to compact yet");
        return;
    }
    status = "compacting\xE2\x80\xA6";
    ModelConfig copy = config->copy();
    llm::LlmConfig call = cmd::llm_config(copy);
    auto result = cli::block_on(cmd::stream_pure(call, std::string(kCompactSystem), transcript));
    // An error event, or an answer with no text, keeps the transcript.
    if (!result) {
        status = "error: " + result.error().message();
        system("compact failed: " + result.error().message());
        return;
    }
    if (unicode_blank(result->text)) {
        status = "error: empty summary";
        system("compact failed: the model returned an empty summary");
        return;
    }
    double c = models::usage_cost(result->usage, models::lookup_model_info(copy.model));
    entries.clear();
    // The undone groups belong to the transcript that was just replaced, so they can't be restored
    // after the summary.
    redo_stack.clear();
    tokens_in += result->usage.input;
    tokens_out += result->usage.output;
    cost += c;
    // Counts characters, not bytes, of the text as sent, headings included: a lone user entry "hi"
    // counts as 11.
    system(fmt::format("Compacted {} characters to a summary:", utf8_char_count(transcript)));
    Entry summary;
    summary.kind = EntryKind::Assistant;
    summary.text = result->text;
    summary.at = screen::now_stamp();
    summary.build_lines(std::max<size_t>(width, 20));
    entries.push_back(std::move(summary));
    status = fmt::format("\xE2\x9C\x93 compacted \xC2\xB7 {}t in / {}t out", result->usage.input, result->usage.output);
    dirty = true;
}

}  // namespace pelunox::cli::app
