/*
 * Runs a loop in which a language model operates a web page one action at a time. Every step sends
 * the model the goal, the step history and a fresh page text, decodes the reply into a DriveAction
 * and hands it to perform, whose outcome goes back into the history for the next prompt. Bad
 * replies and failed actions are therefore feedback, while an error of the model call ends the
 * run. The browser session is the shared state: key presses and uploads drop its cached DOM
 * because they can change the page behind it.
 */
#include "secretary/drive/driver.hpp"

#include <fmt/format.h>

#include "browser_agent/adapter/backend.hpp"
#include "browser_agent/message_manager.hpp"
#include "core/json/json.hpp"
#include "http/model_fetch.hpp"
#include "secretary/drive/model.hpp"

namespace pelunox::secretary::drive {

using browser_automation::browser::ElementTarget;
using browser_automation::browser::page_command;

namespace {

// The action names and JSON keys promised here are the ones parse_drive_action reads and perform
// compares against, so a new action has to be added in all three places. "done" is the exception:
// the loop in drive_goal_with handles it and perform never sees it.
constexpr const char* kSystemPrompt =
    "You operate a web app in a browser for the user, one action at a time. Each turn you see the goal, the "
    "steps taken so far and the current page, in which every interactive element carries a number such as [12].\n"
    "Answer with exactly one JSON object and nothing else, one of:\n"
    "{\"action\": \"click\", \"target\": \"12\"}\n"
    "{\"action\": \"type\", \"target\": \"12\", \"text\": \"words to type\"}\n"
    "{\"action\": \"press\", \"key\": \"Enter\"}\n"
    "{\"action\": \"scroll\", \"direction\": \"down\"}\n"
    "{\"action\": \"navigate\", \"url\": \"https://...\"}\n"
    "{\"action\": \"upload\", \"target\": \"12\", \"value\": \"/path/of/the/file\"}  a file input, or the button that opens the file chooser\n"
    "{\"action\": \"done\", \"note\": \"what you did and found\"}\n"
    "A target is an element number from the current page (or a CSS selector). Report done only when the page "
    "shows that the goal is reached.";

// A key as the protocol's key events name it.
struct Key {
    // Also the value that press_key sends as the event's "key".
    std::string key;
    // Empty for single characters; press_key then leaves the field out of the event.
    std::string code;
    int keycode = 0;
    // What the key inserts, sent with keyDown only. Empty for keys such as Tab or the arrows,
    // while Enter carries a carriage return.
    std::string text;
};

// Names are compared exactly, so "enter" is not found while "Enter" is. A name outside the table
// must be a single byte, otherwise the result is empty and press_key reports an unknown key.
std::optional<Key> key_named(const std::string& name)
{
    static const std::pair<const char*, Key> kNamed[] = {
        {"Enter", {"Enter", "Enter", 13, "\r"}},       {"Tab", {"Tab", "Tab", 9, ""}},
        {"Escape", {"Escape", "Escape", 27, ""}},      {"Backspace", {"Backspace", "Backspace", 8, ""}},
        {"ArrowDown", {"ArrowDown", "ArrowDown", 40, ""}}, {"ArrowUp", {"ArrowUp", "ArrowUp", 38, ""}},
        {"ArrowLeft", {"ArrowLeft", "ArrowLeft", 37, ""}}, {"ArrowRight", {"ArrowRight", "ArrowRight", 39, ""}},
    };
    for (const auto& [n, key] : kNamed)
        if (name == n)
            return key;
    // The size counts bytes, so a character that takes several bytes in UTF-8, such as "é", does
    // not pass here.
    if (name.size() == 1) {
        const char c = name[0];
        // Letters share one key code whatever their case, that of the capital: 'a' gives 97 - 97 +
        // 65 = 65, the same as 'A'. Other characters keep their own value, so '5' gives 53. The
        // typed case survives in the key and text fields.
        const int code = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
        return Key{name, "", code, name};
    }
    return std::nullopt;
}

// Takes no target: the events go to the page as a whole, so the key reaches whatever has the
// focus, usually the element of an earlier click or type action.
asio::awaitable<Result<std::string>> press_key(const std::shared_ptr<CdpBackend>& browser, const std::string& name)
{
    auto key = key_named(name);
    if (!key)
        co_return tl::unexpected(Error("unknown key " + name));
    auto page = co_await browser->session()->page_connection();
    if (!page)
        co_return tl::unexpected(Error(page.error().text()));
    const auto& [client, sid] = *page;
    // A press is two events in this order. The text travels with keyDown alone, so that one press
    // inserts its character once.
    for (const char* type : {"keyDown", "keyUp"}) {
        Json event = Json::object();
        event["type"] = type;
        event["key"] = key->key;
        if (!key->code.empty())
            event["code"] = key->code;
        event["windowsVirtualKeyCode"] = key->keycode;
        if (std::string(type) == "keyDown" && !key->text.empty())
            event["text"] = key->text;
        auto sent = co_await page_command(client, "Input.dispatchKeyEvent", std::move(event), sid);
        if (!sent)
            co_return tl::unexpected(Error(sent.error().text()));
    }
    // A key can submit a form or open a menu, after which the cached element numbers no longer
    // describe the page.
    co_await browser->session()->invalidate_dom_cache();
    co_return "pressed " + name;
}

// The CSS form is tried first, then an element number; text that is neither is passed on
// unchanged, which leaves the decision to type_into.
ElementTarget element_of(const std::string& target)
{
    if (auto css = browser_agent::adapter::split_css_target(target))
        return std::string(*css);
    if (auto index = browser_agent::adapter::resolve_target_index(target))
        return *index;
    return target;
}

// A CSS attribute value in double quotes.
std::string css_string(std::string_view value)
{
    std::string out = "\"";
    for (char c : value) {
        // Without the backslash a quote inside the value would end the CSS string early: a"b
        // becomes "a\"b".
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Puts a local file into the page: a file input directly, any other element
// (an attach button) by clicking it and answering the file chooser it opens.
asio::awaitable<Result<std::string>> upload_into(const std::shared_ptr<CdpBackend>& browser, const std::string& target,
                                                 const std::string& path)
{
    // The path arrives in DriveAction::text, which parse_drive_action fills from "value" when the
    // reply has no "text".
    if (path.empty())
        co_return tl::unexpected(Error("upload needs the file's path as its value"));
    Result<void> done;
    if (auto css = browser_agent::adapter::split_css_target(target)) {
        // A file input takes the file; any other element is clicked at its
        // centre for the chooser it opens.
        const std::string selector(*css);
        // The script has three answers: null when nothing matches, the string 'input' for a file
        // input, or an object with the element's centre. A box at x 100 with width 40 gives x 120,
        // measured from the viewport's edge. Dumping the selector as JSON turns it into a quoted
        // script literal, so quotes inside it cannot break the expression.
        auto found = co_await browser->eval_raw(
            "(function(s){const e=document.querySelector(s);if(!e)return null;"
            "if(e.tagName==='INPUT'&&e.type==='file')return 'input';"
            "const r=e.getBoundingClientRect();return {x:r.x+r.width/2,y:r.y+r.height/2};})(" +
            Json(selector).dump() + ")");
        if (!found || found->is_null())
            co_return tl::unexpected(Error("no element " + target + " on the current page"));
        if (found->is_object())
            done = co_await browser->upload_file_via_chooser(path, found->value("x", 0.0), found->value("y", 0.0));
        else
            done = co_await browser->upload_file_by_selector(selector, path);
    } else {
        // A numbered target is looked up in the session's cached summary, not by a new look at the
        // page. An unreadable number, an absent summary and a number that is not in the map all
        // give the same error, which the model reads in its history.
        auto index = browser_agent::adapter::resolve_target_index(target);
        auto summary = co_await browser->session()->cached_summary();
        if (!index || !summary)
            co_return tl::unexpected(Error("no element " + target + " on the current page"));
        const auto& elements = summary->dom_state.selector_map;
        auto it = elements.find(*index);
        if (it == elements.end())
            co_return tl::unexpected(Error("no element " + target + " on the current page"));
        const auto& el = it->second;
        // Missing attributes and values that are not strings both come back empty, so the selector
        // choice below needs one test for each.
        auto attribute = [&](const char* name) {
            auto a = el.attributes.find(name);
            return a != el.attributes.end() && a->is_string() ? a->get<std::string>() : std::string();
        };
        // The upload needs a selector rather than a number, so one is built from the attributes:
        // the id if there is one, then the name, then any file input. The name "cv" gives
        // input[type=file][name="cv"]. The id is matched as an attribute because the #id form
        // would need extra escaping for ids such as "3:file".
        if (el.tag == "input") {
            std::string selector = "input[type=file]";
            if (!attribute("id").empty())
                selector = "[id=" + css_string(attribute("id")) + "]";
            else if (!attribute("name").empty())
                selector = "input[type=file][name=" + css_string(attribute("name")) + "]";
            done = co_await browser->upload_file_by_selector(std::move(selector), path);
        } else {
            done = co_await browser->upload_file_via_chooser(path, el.x, el.y);
        }
    }
    if (!done)
        co_return tl::unexpected(done.error());
    co_await browser->session()->invalidate_dom_cache();
    co_return "attached " + path;
}

// Carries out one action; its outcome for the step history.
asio::awaitable<Result<std::string>> perform(const std::shared_ptr<CdpBackend>& browser, const DriveAction& a)
{
    // The action name is matched here by plain comparison, since parse_drive_action only checks
    // that it is not empty. An unknown name falls through to the error at the end and costs the
    // model a step.
    auto session = browser->session();
    if (a.action == "click")
        co_return co_await browser->click(a.target);
    if (a.action == "type") {
        auto typed = co_await session->type_into(element_of(a.target), a.text);
        if (!typed)
            co_return tl::unexpected(Error(typed.error().text()));
        co_return fmt::format("typed \"{}\" into {}", a.text, a.target);
    }
    if (a.action == "press")
        co_return co_await press_key(browser, a.key);
    if (a.action == "scroll") {
        // Anything other than "up", a missing direction included, scrolls down. The move is 0.8 of
        // the window height, so at 1000 pixels it is 800 and a fifth of the old view stays
        // visible.
        const bool up = a.direction == "up";
        auto moved = co_await browser->eval_raw(up ? "window.scrollBy(0, -0.8 * innerHeight)"
                                                   : "window.scrollBy(0, 0.8 * innerHeight)");
        if (!moved)
            co_return tl::unexpected(moved.error());
        co_return std::string(up ? "scrolled up" : "scrolled down");
    }
    if (a.action == "navigate") {
        // The model names the address: it goes only where the model's web
        // tools may go (never this manager's own API).
        std::optional<std::string> refused = co_await http::model_refusal(a.url);
        // The refusal returns as an ordinary action error, so the model sees the reason in its
        // history and can choose another way.
        if (refused)
            co_return tl::unexpected(Error(fmt::format("Refused to open {}: {}.", a.url, *refused)));
        co_return co_await browser->navigate(a.url, false);
    }
    if (a.action == "upload")
        co_return co_await upload_into(browser, a.target, a.text);
    co_return tl::unexpected(Error("unknown action \"" + a.action + "\""));
}

// A failed snapshot becomes text instead of an error, so the model still gets its turn and can,
// for example, navigate elsewhere.
std::string page_text_of(const Result<std::string>& snapshot)
{
    if (!snapshot)
        return "(the page could not be read: " + snapshot.error().message() + ")";
    if (snapshot->empty())
        return "(an empty page)";
    return truncate(*snapshot, kPageTextChars);
}

}  // namespace

Result<DriveAction> parse_drive_action(std::string_view reply)
{
    // Cutting from the first opening brace to the last closing one drops a code fence or words
    // around the object. In "Sure: {"action": "done"} ok" only the part in braces is parsed.
    const size_t open = reply.find('{');
    const size_t close = reply.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return tl::unexpected(Error("the reply holds no JSON object"));
    // With exceptions turned off the parser returns a discarded value for bad JSON, which the next
    // test catches.
    Json value = Json::parse(reply.substr(open, close - open + 1), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return tl::unexpected(Error("the reply's JSON object does not parse"));
    // Models do not keep strictly to strings, so other values are taken as their JSON text:
    // "target": 12 reads as "12". Missing and null keys read as empty.
    auto text = [&](const char* key) {
        auto it = value.find(key);
        if (it == value.end() || it->is_null())
            return std::string();
        return it->is_string() ? it->get<std::string>() : it->dump();
    };
    // An upload names its file as "value".
    DriveAction a{text("action"), text("target"), value.contains("text") ? text("text") : text("value"), text("key"), text("direction"), text("url"), text("note")};
    if (a.action.empty())
        return tl::unexpected(Error("the reply names no action"));
    return a;
}

asio::awaitable<Result<std::string>> drive_goal_with(Generator generate, std::string goal,
                                                     std::shared_ptr<CdpBackend> browser, WebAppProfile web_app,
                                                     size_t budget, std::optional<CompletionCheck> check)
{
    browser_agent::message_manager::MessageManager history;
    history.compaction_enabled = false;
    history.max_history_steps = 24;
    for (size_t step = 1; step <= budget; ++step) {
        // Taken anew in every step, because the previous action may have changed the page and with
        // it the element numbers.
        auto snapshot = co_await browser->snapshot();
        std::string user = fmt::format("Goal: {}\nApp: {} ({})\nStep {} of {}.\n\nSteps so far:\n{}\n\nCurrent page ({}):\n{}",
                                       goal, web_app.title, web_app.url, step, budget,
                                       history.steps.empty() ? "(none yet)" : history.history_description(),
                                       browser->current_url(), page_text_of(snapshot));
        std::vector<llm::ChatRequestMessage> messages;
        messages.push_back(llm::ChatRequestMessage::simple("system", kSystemPrompt));
        messages.push_back(llm::ChatRequestMessage::simple("user", std::move(user)));
        auto reply = co_await generate(std::move(messages));
        // The only failure that ends the run before the budget does; nothing is recorded, since
        // without a model there is no next step to read it.
        if (!reply)
            co_return tl::unexpected(reply.error());
        auto action = parse_drive_action(*reply);
        if (!action) {
            history.record_step(step, "invalid reply", action.error().message() + ": " + truncate(*reply, 300));
            continue;
        }
        if (action->action == "done") {
            if (check) {
                // A text from the check rejects the "done": it is recorded for the model to read
                // and the loop goes on. If that happens on the last step, the run ends with the
                // out-of-steps error.
                auto problem = co_await (*check)();
                if (problem) {
                    history.record_step(step, "done", fmt::format("(verification failed: {})", *problem));
                    continue;
                }
            }
            co_return action->note;
        }
        auto outcome = co_await perform(browser, *action);
        const std::string label = action->action + (action->target.empty() ? "" : " " + action->target);
        history.record_step(step, label, outcome ? *outcome : "error: " + outcome.error().message());
    }
    // Also reached at once, without a model call, when the budget is 0.
    co_return tl::unexpected(Error(fmt::format("the assistant ran out of steps ({}) without finishing the task", budget)));
}

asio::awaitable<Result<std::string>> drive_goal(std::string goal, SecretaryHandle state,
                                                std::shared_ptr<CdpBackend> browser, std::string company_id,
                                                std::string app_id, WebAppProfile web_app, size_t budget,
                                                std::optional<CompletionCheck> check)
{
    (void)company_id, (void)app_id;  // the app's page is the browser's; they name it in the Secretary's records
    // The state is captured by reference, which holds because this coroutine's frame keeps the
    // parameter alive until the awaited drive_goal_with has finished. Returning the awaitable
    // without co_await would leave the reference dangling.
    Generator generate = [&state](std::vector<llm::ChatRequestMessage> messages) {
        return generate_selected(state, std::move(messages));
    };
    co_return co_await drive_goal_with(std::move(generate), std::move(goal), std::move(browser), std::move(web_app),
                                       budget, std::move(check));
}

}  // namespace pelunox::secretary::drive
