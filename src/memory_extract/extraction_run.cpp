/*
 * Runs one extraction for a session: it cuts a window from the messages not yet processed, has a
 * model propose memories, sorts them against what is stored, asks the model again about similar
 * ones, then writes and reports the result. The watermark ties runs together: it counts non-blank
 * messages and reaches the window's end only once the model's answer has been dealt with. A failed
 * call or unreadable reply therefore leaves the window's messages for the next run. A failed merge
 * call doesn't stop the run; its memories are stored as new.
 */
#include "memory_extract/extraction_run.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "events/bus.hpp"
#include "guard/guard.hpp"
#include "memory/memory_service.hpp"
#include "memory_extract/extracted_memory.hpp"
#include "memory_extract/persona_rebuild.hpp"
#include "memory_report/memory_report.hpp"
#include "scribe/review_call.hpp"
#include "scribe/review_model.hpp"
#include "stores/session_store.hpp"

namespace pelunox::memory_extract {

namespace {

constexpr float kMergeMinimum = 0.35f;
constexpr size_t kMergeCandidates = 3;

// build_window both measures and writes lines with this, so its count agrees with its text.
std::string window_line(const models::Message& m) { return m.role + ": " + m.content; }

memory::MemoryService scope_service(const Extraction& x, const std::string& session_id, const Folder& folder)
{
    // A session from a channel uses that channel's memory; any other session, or one that isn't
    // found, uses the workspace folder.
    auto session = x.services->sessions().lock()->get_session(session_id);
    if (session && !session->channel.empty())
        return memory::MemoryService::for_channel(x.services->data_dir, session->channel);
    return memory::MemoryService::for_workspace(x.services->data_dir, folder);
}

// What to do with each kept memory.
struct Groups {
    // Memories that near_duplicate recognised; they still go through add_ext, which tells whether
    // they were merged.
    std::vector<ExtractedMemory> reinforce;
    std::vector<ExtractedMemory> store;
    // Each item has at least one candidate, which run_extraction relies on when it takes the front
    // one.
    std::vector<ReviewItem> review;
};

// Whether the text holds a value of one of the guard's secret rules.
bool holds_secret(const guard::Guard* guard, std::string_view text)
{
    if (!guard)
        return false;
    // An empty literal is ruled out because it would be found in every text and drop every memory.
    for (const auto& rule : guard->secrets())
        if (rule.literal
                ? !rule.literal->empty() && text.find(*rule.literal) != std::string_view::npos
                : rule.pattern && re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *rule.pattern))
            return true;
    return false;
}

Groups sort_memories(const memory::MemoryService& service, std::vector<ExtractedMemory> memories, bool merge,
                     const guard::Guard* guard)
{
    Groups g;
    for (auto& m : memories) {
        m.body = std::string(unicode_trim(m.body));
        // Counted in characters, so a lone character is dropped even if it takes several bytes.
        if (utf8_char_count(m.body) < 2)
            continue;
        // Checked before the memory can be grouped, so a matching body reaches neither the store
        // nor the merge request. The log line leaves the text out.
        if (holds_secret(guard, m.body)) {
            log::line("memory", "a proposed memory that holds a secret was dropped");
            continue;
        }
        if (service.near_duplicate(m.body)) {
            g.reinforce.push_back(std::move(m));
            continue;
        }
        // With merging switched off, similar memories are stored like new ones.
        if (merge) {
            auto candidates = service.merge_candidates(m.body, kMergeMinimum, kMergeCandidates);
            if (!candidates.empty()) {
                g.review.push_back({std::move(m), std::move(candidates)});
                continue;
            }
        }
        g.store.push_back(std::move(m));
    }
    return g;
}

// Adds one memory as extraction does; nothing for an add that fails.
std::optional<memory::AddResult> add_memory(const memory::MemoryService& service, const ExtractedMemory& m,
                                            float salience)
{
    auto r = service.add_ext(m.kind, {"auto"}, m.body, salience, true);
    if (!r)
        return std::nullopt;
    return std::move(*r);
}

void store_one(const memory::MemoryService& service, const ExtractedMemory& m, float salience,
               memory_report::MemoryChangeReport& report)
{
    auto r = add_memory(service, m, salience);
    if (!r)
        return;
    // An add that the service merged into an existing entry is only counted; a new entry is listed
    // with its preview.
    if (r->merged)
        ++report.reinforced;
    else
        report.added.push_back(memory_report::MemoryChangeItem::of(r->entry.kind, r->entry.preview()));
}

}  // namespace

Window build_window(const std::vector<models::Message>& messages, uint64_t processed, size_t limit)
{
    // Blank messages are left out before anything is counted, so processed, start and total are
    // all positions in this list and not in messages.
    std::vector<const models::Message*> kept;
    for (const auto& m : messages)
        if (!unicode_blank(m.content))
            kept.push_back(&m);
    Window w;
    w.total = kept.size();
    // Also covers a history that is now shorter than the watermark; the empty text tells the
    // caller that nothing is new.
    if (processed >= w.total)
        return w;
    // From the newest back, while the lines (and their line breaks) fit.
    size_t first = kept.size();
    size_t chars = 0;
    while (first > processed) {
        // Every line but the newest costs one more for its line break. With lines of 10, 8 and 12
        // characters, processed 0 and limit 21, the newest takes 12 and the next 9; the oldest no
        // longer fits, so start and skipped are both 1.
        size_t n = utf8_char_count(window_line(*kept[first - 1])) + (first == kept.size() ? 0 : 1);
        if (chars + n > limit)
            break;
        chars += n;
        --first;
    }
    // The loop ran at least once, because processed is below total, so this means that even the
    // newest line didn't fit. Its beginning is kept, so that a long message still gives a window.
    if (first == kept.size()) {
        // The newest message alone is longer than the bound.
        --first;
        w.text = utf8_first_chars(window_line(*kept[first]), limit);
    } else {
        for (size_t i = first; i < kept.size(); ++i) {
            if (i > first)
                w.text += '\n';
            w.text += window_line(*kept[i]);
        }
    }
    w.skipped = first - processed;
    w.start = first;
    w.chars = utf8_char_count(w.text);
    return w;
}

// Makes one request for all items and answers by position. Without a provider or a reply, each
// item gets an empty decision. The parameters are taken by value so that the coroutine owns them
// while it is suspended.
boost::asio::awaitable<Decisions> merge_decisions_batch(ExtractionPtr x, std::vector<ReviewItem> items)
{
    auto config = scribe::resolve_review_llm_config(x->services->providers(), x->services->settings());
    if (!config)
        co_return Decisions(items.size());
    std::vector<llm::ChatRequestMessage> messages;
    messages.push_back(llm::ChatRequestMessage::simple("user", merge_request(items)));
    auto reply =
        co_await scribe::review_call(*config, std::move(messages), *x->clock, x->limits.merge, "merge timeout");
    if (!reply)
        co_return Decisions(items.size());
    co_return parse_merge_batch(*reply, items.size());
}

boost::asio::awaitable<Result<void>> run_extraction(ExtractionPtr x, std::string session_id, Folder folder)
{
    const stores::MemorySettings settings = current_settings(*x);

    // The window: the session store's lock, and inside it the watermarks'.
    Window window;
    {
        // The enclosing block releases the lock before the first co_await, so the store isn't
        // blocked while the model answers.
        auto sessions = x->services->sessions().lock();
        sessions->with_messages(session_id, [&](const std::vector<models::Message>& messages) {
            window = build_window(messages, watermark_of(*x, session_id));
        });
    }
    if (window.text.empty())
        co_return fail("no new turns");
    // Messages too old to fit are given up for good, even if the run fails further on.
    if (window.skipped > 0)
        advance_watermark(*x, session_id, window.start);
    // The watermark isn't moved to the end here, so short turns add up until a later window is
    // large enough. A setting of 0 acts as 1.
    if (window.chars < std::max<uint64_t>(settings.extract_min_turn_chars, 1))
        co_return fail(fmt::format("window too small ({} chars)", window.chars));

    auto config = scribe::resolve_review_llm_config(x->services->providers(), x->services->settings());
    if (!config)
        co_return fail("no configured provider");
    std::vector<llm::ChatRequestMessage> messages;
    messages.push_back(llm::ChatRequestMessage::simple("system", extractor_prompt()));
    messages.push_back(llm::ChatRequestMessage::simple("user", extractor_request(window.text)));
    auto reply =
        co_await scribe::review_call(*config, std::move(messages), *x->clock, x->limits.extract, "extract timeout");
    if (!reply)
        co_return tl::unexpected(reply.error());
    auto memories = parse_memories(*reply);
    if (!memories)
        co_return tl::unexpected(memories.error());
    // At least one memory is kept even with a setting of 0. The cut comes before the sorting, so a
    // memory dropped there isn't replaced by one cut here.
    size_t keep = std::max<uint64_t>(settings.extract_max_memories, 1);
    if (memories->size() > keep)
        memories->resize(keep);
    // No memories is a complete answer, so these messages aren't read again.
    if (memories->empty()) {
        advance_watermark(*x, session_id, window.total);
        co_return ok();
    }

    memory::MemoryService service = scope_service(*x, session_id, folder);
    Groups groups = sort_memories(service, std::move(*memories), settings.merge_enabled, x->guard.get());
    Decisions decisions;
    // The items are copied into the call because the loop below needs them again.
    if (!groups.review.empty())
        decisions = co_await merge_decisions_batch(x, groups.review);

    auto report = memory_report::MemoryChangeReport::make("extract", session_id);
    const float salience = settings.initial_salience;
    for (const auto& m : groups.reinforce) {
        // The service has the last word: a presumed duplicate that it doesn't merge is reported as
        // added.
        auto r = add_memory(service, m, salience);
        if (!r)
            continue;
        if (r->merged)
            ++report.reinforced;
        else
            report.added.push_back(memory_report::MemoryChangeItem::of(m.kind, m.body));
    }
    for (const auto& m : groups.store)
        store_one(service, m, salience, report);
    for (size_t i = 0; i < groups.review.size(); ++i) {
        const ReviewItem& item = groups.review[i];
        // A missing decision matches neither Skip nor Merge and ends in store_one, so a failed
        // merge call loses no memory.
        std::optional<MergeDecision> d = i < decisions.size() ? decisions[i] : std::nullopt;
        if (d == MergeDecision::Skip) {
            report.skipped.push_back(memory_report::MemoryChangeItem::of(item.memory.kind, item.memory.body));
            continue;
        }
        if (d == MergeDecision::Merge) {
            const memory::MemoryEntry& target = item.candidates.front().first;
            // Taken before the update, so the report shows the entry as it was before the merge.
            std::string before = target.preview();
            // If the update fails, control falls through to store_one and the memory is stored on
            // its own.
            if (service.update(target.id, merged_body_of(item.memory.body, target.body), std::nullopt, std::nullopt)) {
                report.merged.push_back(memory_report::MemoryChangeItem::of(target.kind, before));
                continue;
            }
        }
        store_one(service, item.memory, salience, report);
    }

    // total was counted when the window was built, so messages that arrived during the model calls
    // stay for the next run. Adds that failed don't hold the watermark back.
    advance_watermark(*x, session_id, window.total);
    co_await maybe_rebuild_persona(x, session_id);
    memory_report::record(x->services->data_dir, x->services->events, report);
    // The event goes out only for new entries; reinforced, merged and skipped memories appear in
    // the report alone.
    if (!report.added.empty())
        events::emit_global(x->services->events, "memory.autoloaded",
                            Json{{"session_id", session_id}, {"saved", report.added.size()}});
    co_return ok();
}

}  // namespace pelunox::memory_extract
