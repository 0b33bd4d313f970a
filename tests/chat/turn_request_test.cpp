// The request a turn sends the model, byte for byte, on a stored history
// that holds what the rebuild of the working memory reads: a compaction
// with a tail and summarised steps, native tool calls with their results, a
// code action, reasoning, an image on a user message, a message queued
// behind the turn, escapes, characters outside ASCII and a byte that is not
// UTF-8. The parts of the
// body that follow the clock or other modules (the system prompt, the date
// block, the tool list) are blanked; everything else must stay as it was.

#include "turn_harness_test.hpp"

namespace pelunox::chat::testing {
namespace {

// The end of the JSON value that begins at `at` (a string, an array or an
// object; strings inside are skipped whole).
size_t value_end(const std::string& text, size_t at)
{
    int depth = 0;
    bool in_string = false;
    for (size_t i = at; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"') {
                in_string = false;
                if (depth == 0)
                    return i + 1;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 0)
                return i + 1;
        }
    }
    return std::string::npos;
}

// The body with the value that follows the first `after` (searched from
// `from`) replaced by `placeholder`; unchanged when `after` is absent.
std::string blank_after(std::string text, std::string_view after, std::string_view placeholder, size_t from = 0)
{
    size_t at = text.find(after, from);
    if (at == std::string::npos)
        return text;
    at += after.size();
    size_t end = value_end(text, at);
    if (end == std::string::npos)
        return text;
    return text.replace(at, end - at, placeholder);
}

std::string normalised(std::string body)
{
    body = blank_after(std::move(body), R"({"role":"system","content":)", R"("<system>")");
    body = blank_after(std::move(body), R"(,"tools":)", R"("<tools>")");
    // The closing message begins with the date block.
    size_t closing = body.rfind(R"({"role":"user","content":"\nCURRENT DATE AND TIME)");
    if (closing != std::string::npos)
        body = blank_after(std::move(body), R"("content":)", R"("<date>")", closing);
    return body;
}

Json part(std::initializer_list<std::pair<const std::string, Json>> fields)
{
    Json p = Json::object();
    for (const auto& [k, v] : fields)
        p[k] = v;
    return p;
}

// A history as the turns before this one left it.
void store_history(TurnWorld& w, const std::string& sid)
{
    auto store = w.app->sessions().lock();
    (void)store->add_message(sid, "user", "An old question, summarised since.", {});
    (void)store->add_message(sid, "assistant", "An old answer.",
                             {part({{"type", "text"}, {"id", "text-1"}, {"text", "An old answer."}})});
    const std::string tail =
        store
            ->add_message(sid, "user", "Look at the picture and read \"a.txt\"\tplease.",
                          {part({{"type", "image"}, {"dataUrl", "data:image/png;base64,iVBORw0KGgo="}})})
            ->id;
    std::vector<Json> parts = {
        part({{"type", "reasoning"}, {"id", "reasoning-1"}, {"text", "First list the folder."}}),
        part({{"type", "tool"},
              {"id", "tool-1-list"},
              {"name", "list_dir"},
              {"input", Json{{"path", "."}}},
              {"output", "a.txt\nb.txt"}}),
        part({{"type", "reasoning"}, {"id", "reasoning-2"}, {"text", "Now read both."}}),
        part({{"type", "text"}, {"id", "text-2"}, {"text", "Reading them."}}),
        part({{"type", "tool"},
              {"id", "tool-2-a"},
              {"name", "read_file"},
              {"input", Json{{"path", "a.txt"}}},
              {"output", "line \"one\"\n\ttab \x01 caf\xC3\xA9 \xE2\x9C\x93 end\\"}}),
        part({{"type", "tool"},
              {"id", "tool-2-b"},
              {"name", "run_bash"},
              {"input", Json{{"command", "wc -l b.txt"}, {"timeout", 30}}},
              {"output", "3 b.txt\n\xFF"}}),
        part({{"type", "text"}, {"id", "text-3"}, {"text", "Counting in code."}}),
        part({{"type", "tool_result"}, {"id", "tool_result-3"}, {"code", "print(1 + 2)"}, {"output", "3"}}),
        part({{"type", "text"}, {"id", "text-4"}, {"text", "The picture shows a cat; a.txt has one line."}}),
        part({{"type", "compaction"},
              {"id", "compaction-5"},
              {"summary", "The user asked an old question and got an old answer."},
              {"tail_start_id", tail},
              {"summarized_steps", Json::array({1})}}),
    };
    (void)store->add_message(sid, "assistant", "The picture shows a cat; a.txt has one line.", std::move(parts));
    (void)store->add_message(sid, "user", "A second picture.",
                             {part({{"type", "image"}, {"dataUrl", "data:image/jpeg;base64,/9j/4AAQ"}})});
    (void)store->add_message(sid, "assistant", "",
                             {part({{"type", "text"}, {"id", "text-1"}, {"text", "   "}})});
    auto queued = store->add_message(sid, "user", "Queued behind the turn.", {});
    (void)store->update_message(sid, queued->id, {{"queued", true}});
}

// The body the turn sent before the request was written message by message.
const std::string kExpected =
    R"golden({"model":"test-model","messages":[{"role":"system","content":"<system>"},)golden"
    R"golden({"role":"user","content":"[Previous conversation summary — keep this context]:\nThe user asked an old question and got an old answer."},)golden"
    R"golden({"role":"user","content":[{"type":"text","text":"New task:\nLook at the picture and read \"a.txt\"\tplease."},{"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0KGgo="}}]},)golden"
    R"golden({"role":"assistant","content":null,"tool_calls":[{"id":"tool-2-a","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a.txt\"}"}},{"id":"tool-2-b","type":"function","function":{"name":"run_bash","arguments":"{\"command\":\"wc -l b.txt\",\"timeout\":30}"}}],"reasoning_content":"Now read both."},)golden"
    R"golden({"role":"tool","tool_call_id":"tool-2-a","content":"line \"one\"\n\ttab \u0001 café ✓ end\\"},)golden"
    R"golden({"role":"tool","tool_call_id":"tool-2-b","content":"3 b.txt\n�"},)golden"
    R"golden({"role":"assistant","content":"Counting in code."},)golden"
    R"golden({"role":"user","content":"Observation:\n3"},)golden"
    R"golden({"role":"assistant","content":"The picture shows a cat; a.txt has one line."},)golden"
    R"golden({"role":"user","content":[{"type":"text","text":"New task:\nA second picture."},{"type":"image_url","image_url":{"url":"data:image/jpeg;base64,/9j/4AAQ"}}]},)golden"
    R"golden({"role":"user","content":"New task:\nWhat is in “b.txt”?"},)golden"
    R"golden({"role":"user","content":"<date>"}],"stream":true,"stream_options":{"include_usage":true},"tools":"<tools>","stop":["Observation:","Calling tools:","</code>"]})golden";

TEST(TurnRequest, TheStepRequestOnAStoredHistoryIsTheSameByteForByte)
{
    TurnWorld w;
    const std::string sid = w.app->sessions().lock()->create_session("Test", "", w.work_dir().string())->id;
    store_history(w, sid);
    auto chat = w.prepare("What is in \xE2\x80\x9C" "b.txt\xE2\x80\x9D?", sid);
    w.model.step(final_answer("Three lines."));
    (void)w.run(w.args_for(chat, "What is in \xE2\x80\x9C" "b.txt\xE2\x80\x9D?"));

    std::vector<std::string> steps;
    for (const auto& r : w.model.server.requests())
        if (ModelScript::kind_of(r.body) == ModelScript::Kind::Step)
            steps.push_back(r.body);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(normalised(steps[0]), kExpected);
}

}  // namespace
}  // namespace pelunox::chat::testing
