/*
 * Builds the memories block in two tries: entries ranked against the query, then a plain list when
 * the ranking gave no line. The scope selects the service that answers both, and the header and
 * footer are added only when there is text.
 */
#include "agent/prompt/prompt_memories.hpp"

#include <algorithm>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "memory/memory_service.hpp"

namespace pelunox::agent::prompt {

std::string memories_block(const MemoryScope& scope, const stores::MemorySettings& settings, std::string_view query,
                           bool has_profile)
{
    const auto folder = scope.working_dir ? std::optional<std::filesystem::path>(*scope.working_dir) : std::nullopt;
    auto service = scope.channel && !scope.channel->empty()
                       ? memory::MemoryService::for_channel(scope.data_dir, *scope.channel)
                   : scope.without_workspace ? memory::MemoryService::without_workspace(scope.data_dir, folder)
                                             : memory::MemoryService::for_workspace(scope.data_dir, folder);
    // A configured count of 0 is raised to 1.
    const size_t k = std::max<uint64_t>(settings.recall_top_k, 1);
    const size_t budget = settings.recall_max_chars;
    std::string text;
    size_t chars = 0;
    for (const auto& [entry, score] : service.recall(query, k, settings.recall_min_score)) {
        std::string line = "\n- [" + entry.kind + "] " + entry.preview();
        size_t n = utf8_char_count(line);
        // The first line over the budget ends the list instead of being skipped: with a budget of
        // 100 and 80 used, a line of 30 stops it even if a shorter one follows.
        if (chars + n > budget)
            break;
        text += line;
        chars += n;
    }
    // A blank query gets no fallback.
    if (text.empty() && !unicode_blank(query))
        text = memory::recall_fallback(service.list(), k, budget, has_profile);
    if (text.empty())
        return "";
    return "\n=== RELEVANT MEMORIES (from your past conversations \u2014 use when relevant) ===" +
           std::string(unicode_trim(text)) + "\n===";
}

}  // namespace pelunox::agent::prompt
