/*
 * Turns the extractor model's reply into a list of memories and writes the two messages that ask
 * for it. parse_memories reads the "memories" array of the reply's JSON object and falls back to
 * flatten_leaf_facts when the model answered in some other shape. The keys and kinds named in the
 * prompt are the ones the parser looks for, so the two must change together.
 */
#include "memory_extract/extracted_memory.hpp"

#include <algorithm>
#include <array>

#include "core/text/unicode.hpp"
#include "memory_extract/reply_json.hpp"

namespace pelunox::memory_extract {

namespace {

// extractor_prompt spells out the same five names; a kind added only there would be dropped on
// parsing.
constexpr std::array<std::string_view, 5> kKinds = {"fact", "preference", "decision", "task", "reference"};

// Walks depth first, extending the path at each level: {"editor": {"theme": "dark", "langs": ["C",
// " "]}} gives "editor.theme: dark" and "editor.langs: C".
void walk_leaves(const Json& object, const std::string& prefix, std::vector<ExtractedMemory>& out)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        std::string path = prefix.empty() ? it.key() : prefix + "." + it.key();
        auto fact = [&](const Json& v) {
            if (!v.is_string())
                return;
            auto text = unicode_trim(v.get_ref<const std::string&>());
            if (!text.empty())
                out.push_back({"fact", path + ": " + std::string(text)});
        };
        if (it->is_string()) {
            fact(*it);
        } else if (it->is_array()) {
            // Only strings directly in the array count; objects and arrays nested inside it are
            // passed over by fact.
            for (const auto& element : *it)
                fact(element);
        } else if (it->is_object()) {
            walk_leaves(*it, path, out);
        }
    }
}

}  // namespace

std::vector<ExtractedMemory> flatten_leaf_facts(const Json& object)
{
    std::vector<ExtractedMemory> out;
    if (object.is_object())
        walk_leaves(object, "", out);
    return out;
}

Result<std::vector<ExtractedMemory>> parse_memories(std::string_view reply)
{
    Json object = TRY(extract_json_object(reply));
    auto list = object.find("memories");
    // A "memories" entry that isn't an array counts as absent, and the fallback then walks the
    // whole object. An empty array is a valid answer of no memories and doesn't trigger the
    // fallback.
    if (list == object.end() || !list->is_array())
        return flatten_leaf_facts(object);
    std::vector<ExtractedMemory> out;
    for (const auto& element : *list) {
        if (!element.is_object())
            continue;
        std::string kind = "fact";
        // A missing or non-string kind keeps "fact", whereas a string outside kKinds drops the
        // element.
        if (auto k = element.find("kind"); k != element.end() && k->is_string()) {
            kind = k->get<std::string>();
            if (std::find(kKinds.begin(), kKinds.end(), kind) == kKinds.end())
                continue;
        }
        std::string body;
        // A missing, non-string or blank body all leave body empty, and the check below drops the
        // element.
        if (auto b = element.find("body"); b != element.end() && b->is_string())
            body = std::string(unicode_trim(b->get_ref<const std::string&>()));
        if (body.empty())
            continue;
        out.push_back({std::move(kind), std::move(body)});
    }
    return out;
}

std::string extractor_prompt()
{
    // Non-ASCII text is written as hex escapes of its UTF-8 bytes. Such an escape swallows every
    // hex digit that follows it, so text beginning with 0-9 or a-f right after one must start a
    // new literal.
    return "You are the memory extractor. Read a recent slice of an assistant/user conversation and extract ATOMIC "
           "durable memories the assistant should remember in future runs. A memory is durable if the user would "
           "reasonably expect it to persist: facts about the user, their project, their preferences; decisions and "
           "the rationale; recurring tasks; references to resources or commands. SKIP: transient task details, "
           "one-off instructions, secrets, credentials, tool output, anything the user is actively working on right "
           "now. Never reproduce passwords, API keys or personal identifiers.\n"
           "WRITE EVERY MEMORY IN THE SAME LANGUAGE AS THE CONVERSATION \xE2\x80\x94 if the user writes Persian, "
           "write the memory body in Persian (so the user can read and audit what was saved); if English, English; "
           "if mixed, follow the user's dominant language.\n"
           "NEVER translate or transliterate PROPER NOUNS \xE2\x80\x94 company, product, project, people and place "
           "names; app/channel/account names; usernames; file paths; URLs; commands; code identifiers \xE2\x80\x94 "
           "copy them CHARACTER-FOR-CHARACTER exactly as they appear in the conversation. Example: if the user writes "
           "\xC2\xAB\xD8\xAF\xDB\x8C\xD8\xAC\xDB\x8C\xE2\x80\x8C\xD9\x86\xD9\x88\xD8\xA7\xC2\xBB, the memory must "
           "contain \xC2\xAB\xD8\xAF\xDB\x8C\xD8\xAC\xDB\x8C\xE2\x80\x8C\xD9\x86\xD9\x88\xD8\xA7\xC2\xBB with its "
           "guillemets; writing 'Dijinava' or '\xD8\xAF\xDB\x8C\xD8\xAC\xDB\x8C\xD9\x86\xD9\x88\xD8\xA7' instead "
           "corrupts the fact beyond repair. Only ordinary words follow the conversation-language rule; named "
           "entities never do.\n"
           "Return JSON only: {\"memories\": [{\"kind\": \"fact\"|\"preference\"|\"decision\"|\"task\"|"
           "\"reference\", \"body\": \"one concise, standalone memory sentence\"}]}. Prefer fewer, higher-quality "
           "memories over more noisy ones.";
}

std::string extractor_request(std::string_view window)
{
    // The closing line refers to the schema "above", so this message has to follow the one from
    // extractor_prompt.
    std::string out = "Conversation window:\n";
    out += window;
    out += "\n\nReturn the durable memories in the JSON schema above.";
    return out;
}

}  // namespace pelunox::memory_extract
