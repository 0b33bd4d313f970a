/*
 * Decides after a run whether a company's profile is due and, if so, has the review model write it
 * from the company's memories. maybe_rebuild_persona compares the number of memories tagged "auto"
 * with the stamp of the last rebuild, calls rebuild_for and stamps the count only on success.
 * rebuild_for itself neither checks the enabled setting nor stamps, so a caller that uses it
 * directly has to do both. The stamps live in the watermark map that also holds the sessions'
 * watermarks, under a key of their own.
 */
#include "memory_extract/persona_rebuild.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "memory/memory_service.hpp"
#include "memory/scopes.hpp"
#include "memory_extract/triggers.hpp"
#include "models/company_ids.hpp"
#include "persona/persona.hpp"
#include "scribe/review_call.hpp"
#include "scribe/review_model.hpp"

namespace pelunox::memory_extract {

namespace {

// Settings up to 500 all give 500: 0 and 300 become 500, while 501 and above are taken as they
// are.
size_t profile_limit(uint64_t setting) { return setting >= 501 ? static_cast<size_t>(setting) : 500; }

memory::MemoryService company_service(const Extraction& x, std::string_view company_id)
{
    return memory::MemoryService(memory::memory_roots_for(x.services->data_dir, company_id));
}

}  // namespace

std::string persona_prompt()
{
    return "You write a concise user profile for an AI assistant. From the user's durable memories, synthesize a "
           "four-chapter profile:\n"
           "(1) Who the user is \xE2\x80\x94 role, identity, stable facts.\n"
           "(2) Preferences \xE2\x80\x94 tools, style, format, language, how they like work done.\n"
           "(3) Values & how to work with them \xE2\x80\x94 interaction protocol, tone, what to avoid.\n"
           "(4) Current context \xE2\x80\x94 recurring tasks, active projects, open threads.\n"
           "Write only the profile body as Markdown (no preamble, no JSON). Be specific but stay grounded in the "
           "memories \xE2\x80\x94 never invent identity details not supported by them.";
}

std::string persona_request(const std::vector<memory::MemoryEntry>& by_salience, size_t limit)
{
    std::string lines;
    // The list must already be sorted, because whatever lies past the first kProfileMemories
    // entries is left out.
    for (size_t i = 0; i < by_salience.size() && i < kProfileMemories; ++i) {
        if (i > 0)
            lines += '\n';
        lines += fmt::format("- ({}) {}", by_salience[i].kind, by_salience[i].body);
    }
    // Every line carries its dash and kind, so this holds only for an empty list. rebuild_for
    // takes the empty string as its sign to stop before calling the model.
    if (unicode_trim(lines).empty())
        return "";
    return fmt::format("Current user memories (highest importance first):\n{}\n\nWrite the user profile (\xE2\x89\xA4 {} "
                       "characters). Keep it dense; omit redundant examples.",
                       lines, limit);
}

std::optional<uint64_t> persona_stamp_for(const Extraction& x, std::string_view company_id)
{
    auto map = x.watermarks->lock();
    auto it = map->find(persona::persona_watermark_key(company_id));
    // No stamp is returned both when the map has no entry and when the entry exists without a
    // persona count.
    return it == map->end() ? std::nullopt : it->second.persona_count;
}

void stamp_persona_count_for(const Extraction& x, std::string_view company_id, uint64_t count)
{
    (*x.watermarks->lock())[persona::persona_watermark_key(company_id)].persona_count = count;
}

boost::asio::awaitable<Result<void>> rebuild_for(ExtractionPtr x, std::string company_id)
{
    // Normalized once, so that the memories are read and the profile is written under the same id.
    const std::string company = models::normalize_company_id(company_id);
    auto config = scribe::resolve_review_llm_config(x->services->providers(), x->services->settings());
    if (!config)
        co_return fail("no configured provider");
    const size_t limit = profile_limit(current_settings(*x).persona_max_chars);
    auto entries = company_service(*x, company).list();
    // Highest salience first, so the cut in persona_request drops the least important. Being
    // stable, the sort leaves equal ones in the order the service listed them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.salience > b.salience; });
    std::string request = persona_request(entries, limit);
    if (request.empty())
        co_return fail("no memories to build a persona from");
    std::vector<llm::ChatRequestMessage> messages;
    messages.push_back(llm::ChatRequestMessage::simple("system", persona_prompt()));
    messages.push_back(llm::ChatRequestMessage::simple("user", std::move(request)));
    auto reply = co_await scribe::review_call(*config, std::move(messages), *x->clock, x->limits.persona,
                                              "persona rebuild timeout");
    if (!reply)
        co_return tl::unexpected(reply.error());
    auto text = unicode_trim(*reply);
    // Stops before the write, so a blank reply does not replace the profile.
    if (text.empty())
        co_return fail("persona rebuild returned empty");
    // The limit in the request only asks the model to be brief; this cut enforces it, counted in
    // characters and not bytes.
    co_return persona::write_persona_for(x->services->data_dir, company, utf8_first_chars(text, limit));
}

boost::asio::awaitable<void> maybe_rebuild_persona(ExtractionPtr x, std::string session_id)
{
    auto settings = current_settings(*x);
    if (!settings.persona_enabled)
        co_return;
    std::string company = memory::company_for_session(x->services->data_dir, x->services->sessions(),
                                                      x->services->workspaces(), session_id);
    // Counted before the rebuild and stamped after it, so memories that appear while the model is
    // working count towards the next one.
    size_t count = company_service(*x, company).count_by_tag("auto");
    uint64_t step = std::max<uint64_t>(settings.persona_trigger_every_n, 5);
    auto stamp = persona_stamp_for(*x, company);
    // With a setting of 2 the step is 5: without a stamp the rebuild waits for 5 memories, with a
    // stamp of 12 for 17. Near the top of the range the sum is held at UINT64_MAX, since a wrapped
    // one would be tiny and make every check rebuild.
    uint64_t threshold = !stamp ? step : *stamp > UINT64_MAX - step ? UINT64_MAX : *stamp + step;
    if (count < threshold)
        co_return;
    auto r = co_await rebuild_for(x, company);
    // A failure leaves the stamp alone, so the next check tries again as long as the count still
    // reaches the threshold.
    if (r)
        stamp_persona_count_for(*x, company, count);
    else
        log::linef("memory", "persona rebuild skipped: {}", r.error().message());
}

}  // namespace pelunox::memory_extract
