/*
 * Takes a chat message that reads like a correction through to a filed proposal. prepare_ingest
 * runs in the caller and copies everything the review needs out of the session, so later messages
 * cannot change it. start_ingest moves that copy into a detached coroutine, ingest_correction,
 * which asks the model, records the sighting under the wisdom store's lock and offers any
 * resulting proposal. Each step that yields nothing ends the path quietly.
 */
#include "wisdom/scribe/ingest.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "stores/session_store.hpp"
#include "stores/settings_store.hpp"
#include "wisdom/apply/auto_apply.hpp"
#include "wisdom/scribe/correction.hpp"
#include "wisdom/scribe/promote.hpp"
#include "wisdom/wisdom_store.hpp"

namespace pelunox::wisdom::scribe {

namespace asio = boost::asio;

namespace {

constexpr size_t kRequestChars = 600;
constexpr size_t kAnswerChars = 1200;

// The ellipsis comes on top of the limit, so a cut request has 601 characters.
std::string cut_chars(std::string_view text, size_t n)
{
    if (utf8_char_count(text) <= n)
        return std::string(text);
    return utf8_first_chars(text, n) + "…";
}

}  // namespace

std::optional<PendingReview> prepare_ingest(const ReviewsPtr& r, const std::string& session_id,
                                            const std::string& message_id, const std::string& text)
{
    // The tests go from cheap to costly: the session's messages are loaded only when the feature
    // is on and the text holds a cue.
    if (!r || !r->services->settings().lock()->wisdom_settings().enabled || !looks_like_correction(text))
        return std::nullopt;
    std::vector<models::Message> messages = r->services->sessions().lock()->get_messages(session_id);
    std::string answer;
    std::string previous;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        // The corrected turn lies before this message; without the skip the message would be taken
        // for its own previous request and end the walk at once.
        if (it->id == message_id)
            continue;
        // Walking backwards, the first non-empty answer is the latest one. For request, answer A,
        // answer B, correction, the result is B with that request. If another user message
        // directly precedes the correction, the walk ends there and the answer stays empty.
        if (it->role == "assistant" && answer.empty() && !it->content.empty()) {
            answer = cut_chars(it->content, kAnswerChars);
        } else if (it->role == "user") {
            previous = cut_chars(it->content, kRequestChars);
            break;
        }
    }
    return PendingReview{session_id, message_id, text, std::move(previous), std::move(answer)};
}

void start_ingest(const ReviewsPtr& r, PendingReview p)
{
    // The coroutine takes its parameters by value, so they live in its frame after this function
    // returns; references to `p` would dangle. `detached` discards the outcome, exceptions
    // included.
    asio::co_spawn(r->executor,
                   ingest_correction(r, std::move(p.session_id), std::move(p.message_id), std::move(p.text),
                                     std::move(p.previous_request), std::move(p.answer)),
                   asio::detached);
}

void maybe_ingest(const ReviewsPtr& r, const std::string& session_id, const std::string& message_id,
                  const std::string& text)
{
    if (auto p = prepare_ingest(r, session_id, message_id, text))
        start_ingest(r, std::move(*p));
}

asio::awaitable<void> ingest_correction(ReviewsPtr r, std::string session_id, std::string message_id,
                                        std::string text, std::string previous_request, std::string answer)
{
    // The reference stays valid across the co_await because `r`, held in the coroutine frame, owns
    // the handle.
    const auto& svc = *r->services;
    std::vector<llm::ChatRequestMessage> prompt;
    prompt.push_back(llm::ChatRequestMessage::simple("user", correction_prompt(previous_request, answer, text)));
    std::string timeout = "scribe timeout";
    auto reply = co_await review_reply(*r, std::move(prompt), r->limits.scribe, std::move(timeout));
    if (!reply)
        co_return;
    // Trimmed first so that parse_analysis finds quotes or backticks at the very ends of a
    // plain-text reply.
    auto analysis = parse_analysis(unicode_trim(*reply));
    if (!analysis || !analysis->durable)
        co_return;
    Sighting s;
    s.intent = std::string(unicode_trim(analysis->intent));
    // A JSON reply can be durable and still have a blank or missing intent.
    if (s.intent.empty())
        co_return;
    s.category = analysis->category;
    s.trigger = analysis->trigger;
    s.confidence = analysis->confidence;
    s.excerpt = text;
    s.session_id = session_id;
    s.message_id = message_id;
    // Read before the wisdom store is locked, so the settings lock is not taken inside it. A
    // setting of 0 is passed on as 1, the same as filing at the first sighting.
    uint32_t reps = svc.settings().lock()->wisdom_settings().min_repetitions;
    std::optional<Proposal> filed;
    {
        // The inner block releases the store before offer_proposal runs, which gets the services
        // and an id instead of the locked store. The save also runs when nothing was filed, so
        // that a sighting below the threshold is kept too.
        auto store = svc.wisdom->lock();
        filed = promote(*store, s, reps == 0 ? 1 : reps);
        (void)store->save(svc.data_dir);
    }
    if (filed)
        apply::offer_proposal(svc, filed->id);
}

}  // namespace pelunox::wisdom::scribe
