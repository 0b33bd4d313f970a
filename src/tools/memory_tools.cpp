// The memory tools: the reading family ("memory": search, get, list, recall,
// stats on the turn's own memory) and the curation family ("mem": scopes,
// search, list, add, update, delete on a named scope, every change
// journaled). Every outcome, refusals included, is the observation text.

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "memory/memory_service.hpp"
#include "memory_report/memory_report.hpp"
#include "services/turn_services.hpp"
#include "stores/settings_store.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace {

// Limits mem_list only; memory_list passes its full entry count. Rows beyond the limit are dropped
// without a note in the answer.
constexpr size_t kMemListRows = 100;

size_t at_least_one(uint64_t limit)
{
    // A limit of 0 would ask for no rows at all, so it becomes 1. Larger limits are passed on as
    // they are.
    return limit == 0 ? 1 : static_cast<size_t>(limit);
}

// Each result is a pair of entry and score, and the score goes into the row. No results give an
// empty text, so callers that want a message test for that first.
std::string scored_rows(const memory::Scored& results)
{
    std::string out;
    for (size_t i = 0; i < results.size(); ++i)
        out += (i ? "\n" : "") + results[i].first.to_row(results[i].second);
    return out;
}

std::string plain_rows(const std::vector<memory::MemoryEntry>& entries, size_t max_rows)
{
    std::string out;
    for (size_t i = 0; i < entries.size() && i < max_rows; ++i)
        out += (i ? "\n" : "") + entries[i].to_row();
    return out;
}

std::string scope_error(const std::string& failure)
{
    return "scope error: " + failure;
}

memory_report::MemoryChangeReport chat_report(const std::string& session_id)
{
    return memory_report::MemoryChangeReport::make("chat", session_id);
}

// The kind as the curation tool passes it on: one of the known words kept,
// anything else "fact".
std::string curated_kind(const std::string& kind)
{
    // The match is exact and case-sensitive: "task" is kept, while "Task" and an empty kind both
    // become "fact".
    for (std::string_view k : {"fact", "task", "decision", "reference", "preference", "user_profile"})
        if (kind == k)
            return kind;
    return "fact";
}

// The comma-separated pieces, trimmed, empty ones dropped, then "curated".
std::vector<std::string> curated_tags(std::string_view text)
{
    std::vector<std::string> tags;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        // Without a further comma the length is npos, which takes the rest of the text. "a, ,b"
        // gives "a" and "b": the middle piece is blank after trimming and is dropped.
        auto piece = unicode_trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (!piece.empty())
            tags.emplace_back(piece);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    // Added last and without a check for duplicates. An empty text therefore gives just this one
    // tag.
    tags.emplace_back("curated");
    return tags;
}

}  // namespace

// ---- memory ----

std::string Tools::memory_search(const std::string& query, uint64_t limit) const
{
    auto results = session_memory().search(query, at_least_one(limit));
    if (results.empty())
        return fmt::format("No memories match `{}`", query);
    return scored_rows(results);
}

std::string Tools::memory_get(const std::string& id) const
{
    // Looks only in the turn's own memory, so an id from another scope may be reported as missing
    // here.
    auto entry = session_memory().get(id);
    return entry ? entry->to_row() : fmt::format("No memory '{}'", id);
}

std::string Tools::memory_list() const
{
    auto entries = session_memory().list();
    if (entries.empty())
        return "No memories stored yet";
    return plain_rows(entries, entries.size());
}

std::string Tools::memory_recall(const std::string& context, uint64_t limit) const
{
    // The threshold comes from the settings, read under their lock; without turn services 0.15 is
    // used. Unlike memory_search, a recall that finds nothing answers with an empty text.
    float min_score = state ? state->settings().lock()->settings().memory.recall_min_score : 0.15f;
    return scored_rows(session_memory().recall(context, at_least_one(limit), min_score));
}

std::string Tools::memory_stats() const
{
    return session_memory().stats();
}

// ---- mem ----

std::string Tools::mem_search(const std::string& scope, const std::string& query, uint64_t limit) const
{
    // Each tool of this family resolves the scope first and returns the failure as its answer, so
    // nothing is read or changed under a scope that was refused.
    auto service = scoped_memory_service(scope);
    if (!service)
        return scope_error(service.error().message());
    auto results = service->search(query, at_least_one(limit));
    return results.empty() ? "no matching memories" : scored_rows(results);
}

std::string Tools::mem_list(const std::string& scope) const
{
    auto service = scoped_memory_service(scope);
    if (!service)
        return scope_error(service.error().message());
    auto entries = service->list();
    return entries.empty() ? "no memories in this scope yet" : plain_rows(entries, kMemListRows);
}

std::string Tools::mem_add(const std::string& scope, const std::string& kind, const std::string& body,
                           const std::string& tags) const
{
    auto service = scoped_memory_service(scope);
    if (!service)
        return scope_error(service.error().message());
    // Trimmed before the test, so a body of nothing but whitespace is refused and the service is
    // never called.
    auto text = unicode_trim(body);
    if (text.empty())
        return "mem_add needs a non-empty body";
    // Kind and tags are normalised on the way in: an unknown kind is stored as "fact", and the
    // tags end with "curated".
    auto added = service->add_ext(curated_kind(kind), curated_tags(tags), text, 1.0f, true);
    if (!added)
        return "mem_add failed: " + added.error().to_string();
    auto report = chat_report(session_id);
    std::string row = added->entry.to_row();
    // The service may merge the text into an entry it already holds. The journal then counts one
    // reinforcement instead of listing an addition, and the answer says so, so that the model does
    // not take it for a new memory.
    if (added->merged) {
        report.reinforced = 1;
        journal_memory_change(report);
        return "A near-duplicate already exists \u2014 reinforced it instead:\n" + row;
    }
    report.added.push_back(memory_report::MemoryChangeItem::of(added->entry.kind, added->entry.preview()));
    // Journaled only now that the report is complete, because the recording thread works on a
    // copy.
    journal_memory_change(report);
    return "added:\n" + row;
}

std::string Tools::mem_update(const std::string& scope, const std::string& id, const std::string& body) const
{
    auto service = scoped_memory_service(scope);
    if (!service)
        return scope_error(service.error().message());
    std::string text(unicode_trim(body));
    if (text.empty())
        return "mem_update needs a non-empty body";
    // Only the text is given a new value; the two remaining arguments are passed empty. An id the
    // service does not find gives the "no memory" answer, and nothing is journaled.
    auto entry = service->update(id, text, std::nullopt, std::nullopt);
    if (!entry)
        return fmt::format("no memory with id '{}' in this scope", id);
    auto report = chat_report(session_id);
    // An update is journaled under merged, with the kind and preview of the entry as it stands
    // after the change.
    report.merged.push_back(memory_report::MemoryChangeItem::of(entry->kind, entry->preview()));
    journal_memory_change(report);
    return "updated:\n" + entry->to_row();
}

std::string Tools::mem_delete(const std::string& scope, const std::string& id) const
{
    auto service = scoped_memory_service(scope);
    if (!service)
        return scope_error(service.error().message());
    // The preview has to be fetched before forget_all, since the entry cannot be read once it is
    // gone. It stays empty when the list does not show the id, and the deletion is still
    // attempted.
    std::optional<std::string> preview;
    for (const auto& e : service->list())
        if (e.id == id) {
            preview = e.preview();
            break;
        }
    if (!service->forget_all(id))
        return fmt::format("no memory with id '{}' in this scope", id);
    auto report = chat_report(session_id);
    // The deletion counts as one pruned entry. The removed text, when known, goes into skipped
    // under the kind "deleted", so the journal still shows what was lost.
    report.pruned = 1;
    if (preview)
        report.skipped.push_back(memory_report::MemoryChangeItem::of("deleted", *preview));
    journal_memory_change(report);
    return "deleted";
}

}  // namespace pelunox::tools
