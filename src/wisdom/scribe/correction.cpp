/*
 * Decides in two stages whether a chat message corrects the assistant. looks_like_correction is a
 * local phrase test that spares most of the cost by needing no model; correction_prompt then words
 * the question for the model, and parse_analysis reads its answer. The reader is lenient: bad
 * fields fall back to defaults, and a reply without usable JSON is taken as the instruction
 * itself. The JSON keys named in the prompt are those the reader looks up, so both change
 * together.
 */
#include "wisdom/scribe/correction.hpp"

#include <array>

#include "core/json/json.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "unicode/case.hpp"

namespace pelunox::wisdom::scribe {

namespace {

// Cues are matched as plain substrings, so "stop" is also found in "stopped". They must be lower
// case, because only the message is lowered. The size must equal the number of entries: a larger
// one would leave empty views at the end, and an empty view is found in every text.
constexpr std::array<std::string_view, 36> kCorrectionCues = {
    "always",      "never",       "don't",      "dont",       "do not",    "stop",       "instead",
    "make sure",   "you should",  "you forgot", "that's not", "thats not", "not that",   "actually",
    "prefer",      "prefer to",   "from now on", "redo",      "fix that",  "use this",   "use the",
    "other way",   "wrong",       "forget",     "remember to", "please use", "next time", "don't use",
    "dont use",    "do it like",  "like this",  "don't do",   "dont do",   "never mind", "that is not",
    "not like"};

constexpr size_t kMinChars = 4;
constexpr size_t kMaxChars = 800;

// Looks only at the very ends, so spaces outside the quotes would shield them; the text has to
// arrive trimmed. Spaces inside the quotes go last: "` Use tabs `" gives "Use tabs".
std::string_view strip_quotes_and_ticks(std::string_view s)
{
    while (!s.empty() && (s.front() == '"' || s.front() == '`'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == '"' || s.back() == '`'))
        s.remove_suffix(1);
    return unicode_trim(s);
}

}  // namespace

bool looks_like_correction(std::string_view text)
{
    // Both bounds are inclusive and checked first, so long pasted texts are never lowered or
    // searched.
    size_t n = utf8_char_count(unicode_trim(text));
    if (n < kMinChars || n > kMaxChars)
        return false;
    const std::string lower = unicode::lower_case(text);
    for (auto cue : kCorrectionCues)
        if (lower.find(cue) != std::string::npos)
            return true;
    return false;
}

std::optional<CorrectionAnalysis> parse_analysis(std::string_view reply)
{
    size_t open = reply.find('{');
    size_t close = reply.rfind('}');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
        auto doc = parse_json(reply.substr(open, close - open + 1));
        // A span that does not parse is not an error: control falls through to the plain-text
        // reading of the whole reply.
        if (doc) {
            const Json& v = *doc;
            // Returns a pointer into the parsed document, so it is valid only while `doc` lives;
            // the values are copied out below. Any JSON that is not an object counts as having no
            // members.
            auto member = [&](const char* key) -> const Json* {
                if (!v.is_object())
                    return nullptr;
                auto it = v.find(key);
                return it == v.end() ? nullptr : &*it;
            };
            // Fields that are missing or of the wrong type keep the struct's defaults: an object
            // without "durable" is not durable, and one without "confidence" gets 0.5.
            CorrectionAnalysis a;
            if (auto* d = member("durable"); d && d->is_boolean())
                a.durable = d->get<bool>();
            if (auto* i = member("intent"); i && i->is_string())
                a.intent = i->get<std::string>();
            auto* c = member("category");
            // Only the exact text "skill" selects a skill; everything else, a missing category
            // included, is a rule.
            a.category = c && c->is_string() && c->get_ref<const std::string&>() == "skill" ? "skill" : "rule";
            if (auto* t = member("trigger"); t && t->is_string())
                a.trigger = t->get<std::string>();
            // The number is taken as sent, without clamping it to the 0.0-1.0 range the prompt
            // asks for.
            if (auto* f = member("confidence"); f && f->is_number())
                a.confidence = static_cast<float>(f->get<double>());
            return a;
        }
    }
    std::string_view text = strip_quotes_and_ticks(reply);
    if (text.empty())
        return std::nullopt;
    CorrectionAnalysis a;
    a.intent = std::string(text);
    a.category = "rule";
    a.durable = true;
    // Lower than the 0.5 given to an object without a confidence, since free text carries no
    // verdict of its own.
    a.confidence = 0.4f;
    return a;
}

// Both context texts may be empty, when the session holds no earlier request or answer; the prompt
// then shows empty quotes.
std::string correction_prompt(std::string_view previous_request, std::string_view answer, std::string_view message)
{
    std::string p = "You watch a coding-assistant conversation. The user just corrected the assistant.\n";
    p += "Previous user request: \"" + std::string(previous_request) + "\"\n";
    p += "Assistant's answer: \"" + std::string(answer) + "\"\n";
    p += "User's correction: \"" + std::string(message) + "\"\n\n";
    p += "Decide whether this correction describes a DURABLE instruction the assistant should follow from now on "
         "(a recurring preference, format, style or approach rule) — not a one-off detail of this specific task.\n";
    p += "Respond with ONLY one JSON object, no markdown:\n";
    p += "{\"durable\": true, \"intent\": \"the durable instruction as one concise imperative sentence\", "
         "\"category\": \"rule\" or \"skill\", \"trigger\": \"condition under which it applies, or empty\", "
         "\"confidence\": 0.0-1.0}\n";
    p += "Use \"rule\" for always/never instructions; use \"skill\" only for a reusable multi-step procedure. Plain "
         "facts about the user or project are NOT your job — they are captured by the automatic memory notes, so "
         "never emit them here.\n";
    p += "Examples of durable intents: \"Always run cargo check after editing Rust files.\", \"Never modify "
         "package-lock.json by hand.\", \"Respond with Persian when the user writes Persian.\"";
    return p;
}

}  // namespace pelunox::wisdom::scribe
