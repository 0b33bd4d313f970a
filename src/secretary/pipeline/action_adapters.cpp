#include "secretary/pipeline/action_adapters.hpp"

#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/log_file.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "llm/messages.hpp"
#include "secretary/drive/model.hpp"
#include "secretary/network/fingerprint.hpp"
#include "secretary/pipeline/answers.hpp"
#include "secretary/pipeline/improve/folder.hpp"
#include "secretary/pipeline/manifest.hpp"
#include "skills/web_adapter.hpp"

#include "core/json/record_define.hpp"

namespace pelunox::secretary::pipeline {

RECORD(ActionAdapterPlan, json::defaulted(F(verify)), json::defaulted(F(adapter_js)))

#undef RECORD
#undef F

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kAuthoringMaxTokens = 16384;
constexpr std::size_t kRecipeChars = 12000;
constexpr std::size_t kFingerprintChars = 4000;
constexpr std::size_t kDocumentChars = 4000;
constexpr std::size_t kPromptColumns = 80;

void log_line(const std::string& text) { log::warn("secretary", text); }

// Fills lines of at most kPromptColumns characters word by word; the first
// line starts with `first`, the others with `rest` (a list item's marker and
// the indent of its continuation lines).
std::string wrap(std::string_view text, std::string_view first = {}, std::string_view rest = {})
{
    std::string out(first);
    std::size_t column = utf8_char_count(first);
    bool line_has_word = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty())
            continue;
        const std::size_t width = utf8_char_count(word);
        if (line_has_word && column + 1 + width > kPromptColumns) {
            out += '\n';
            out += rest;
            column = utf8_char_count(rest);
            line_has_word = false;
        }
        if (line_has_word) {
            out += ' ';
            ++column;
        }
        out += word;
        column += width;
        line_has_word = true;
    }
    return out;
}

std::string wrap_list(std::string_view lead, std::initializer_list<std::string_view> items)
{
    std::string out = wrap(lead);
    for (std::string_view item : items)
        out += "\n" + wrap(item, "- ", "  ");
    return out;
}

// The base system prompt of an action adapter call, made once.
const std::string& action_adapter_prompt()
{
    static const std::string prompt = [] {
        const std::string paragraphs[] = {
            wrap("You author a webapp adapter for the Secretary. Given ONE trained interface and the recipe "
                 "learned from the live app, produce the deterministic in-page code the runtime will EXECUTE "
                 "for that interface — no LLM re-discovery at call time."),
            wrap("Return ONE JSON object:") +
                "\n{\n  \"verify\": \"one-line prose success signal\",\n  \"adapter_js\": \"<the in-page JS "
                "body>\"\n}",
            wrap_list(
                "The adapter_js contract (it runs inside the signed-in page as an async function body; the "
                "runtime wraps it — do NOT add your own wrapper):",
                {"In scope: `args` (the call arguments) and the `pelunox` helpers.",
                 "Helpers: pelunox.wait(sel,ms) / pelunox.waitFn(fn,ms) poll; pelunox.sleep(ms); "
                 "pelunox.visible(el); pelunox.scrollIntoView(el); pelunox.click(el) real pointer events "
                 "(React/Vue-safe — never bare .click()); pelunox.type(el,text) native-setter input dispatch; "
                 "pelunox.fetch(url,init) same-origin+api_hosts only, returns {status,body}; "
                 "pelunox.idb(db,store,mode,fn) IndexedDB; pelunox.fiber(el)/pelunox.fiberUp(el,pred) React "
                 "props.",
                 "Return {ok:true, ...} on success (include useful result fields), or {ok:false, error:\"...\"} "
                 "on failure so the runtime can fall back. Never throw.",
                 "DATA-LAYER FIRST: if the recipe observed a stable same-origin JSON API or local cache, use "
                 "that before clicking through the DOM.",
                 "Selectors: prefer stable structural handles (id, data-testid, aria-label, role, input types, "
                 "svg href) over hashed CSS classes; match visible text with multilingual regexes when "
                 "unavoidable; be RTL/LTR neutral.",
                 "No network outside the page origin + declared api_hosts. No secrets. No destructive side "
                 "effects beyond the interface itself."}),
            wrap_list("Rules:", {"The interface name and arg names are fixed; do not rename them.",
                                 "VALID JSON ONLY: one object, no markdown fences, and escape every double quote "
                                 "and newline inside the adapter_js string."}),
        };
        std::string out;
        for (const auto& p : paragraphs) {
            if (!out.empty())
                out += "\n\n";
            out += p;
        }
        return out;
    }();
    return prompt;
}

// The action's arguments as the interface entry lists them.
Json args_json(const WebAppAction& action)
{
    Json args = Json::array();
    for (const auto& a : action.args)
        args.push_back(Json{{"name", a.name}, {"description", a.description}, {"required", a.required}});
    return args;
}

// Where an action's script lives, relative to the skill folder.
std::string script_path(const std::string& name)
{
    return "adapters/actions/" + name + ".js";
}

const std::string& label_of(const WebAppAction& action)
{
    return action.title.empty() ? action.name : action.title;
}

bool has_fingerprint(const WebAppAction& action)
{
    return action.network && !action.network->is_null();
}

// The learned call in its own member order; a stored value that does not
// read as a fingerprint is shown as it stands.
std::string fingerprint_text(const Json& stored)
{
    if (auto fp = network::fingerprint_from_json(stored))
        return to_pretty_json(network::fingerprint_to_json(*fp));
    return to_pretty_json(stored);
}

std::string user_message(const WebApp& app, const WebAppAction& action, std::string_view adapter_json)
{
    const std::string recipe = unicode_blank(action.recipe) ? "(none)" : truncate(action.recipe, kRecipeChars);
    const std::string fingerprint =
        has_fingerprint(action) ? truncate(fingerprint_text(*action.network), kFingerprintChars) : "(none)";
    const std::string document = unicode_blank(adapter_json) ? "(none yet)" : truncate(adapter_json, kDocumentChars);
    return fmt::format(
        "App: {} ({})\nHome URL: {}\n\nInterface name: {}\nTitle: {}\nDescription: {}\nGoal: {}\nArgs: {}\n\n"
        "Trained recipe:\n{}\n\nObserved network fingerprint:\n{}\n\nCurrent adapter.json:\n{}\n\n"
        "Author the adapter for this exact interface. Respond with JSON only.",
        app.title, app.id, app.url, action.name, label_of(action), action.description, action.goal,
        to_compact_json(args_json(action)), recipe, fingerprint, document);
}

// The entry registered for an authored action; of the entry it replaces
// only the learned call ("api") and the server route ("server") stay.
Json interface_entry(const WebAppAction& action, const ActionAdapterPlan& plan, const Json* old_entry)
{
    Json entry = Json::object();
    entry["title"] = label_of(action);
    entry["args"] = args_json(action);
    entry["adapter"] = script_path(action.name);
    entry["verify"] = plan.verify;
    if (old_entry && old_entry->is_object()) {
        for (const char* kept : {"api", "server"})
            if (auto it = old_entry->find(kept); it != old_entry->end())
                entry[kept] = *it;
    }
    return entry;
}

bool script_on_disk(const fs::path& folder, const Json& interfaces, const std::string& name)
{
    auto it = interfaces.find(name);
    if (it == interfaces.end() || !it->is_object())
        return false;
    auto adapter = it->find("adapter");
    if (adapter == it->end() || !adapter->is_string() || adapter->get_ref<const std::string&>().empty())
        return false;
    std::error_code ec;
    return fs::is_regular_file(folder / script_path(name), ec);
}

// Why the folder's adapter does not stand after a write, or none when it
// loads and validates.
std::optional<std::string> adapter_problem(const fs::path& folder, const std::string& skill_name,
                                           std::string_view written)
{
    auto adapter = skills::WebAdapter::load(folder);
    if (!adapter) {
        auto parsed = skills::WebAdapter::parse(written);
        return parsed ? std::string("adapter.json does not load") : parsed.error().to_string();
    }
    auto valid = adapter->validate(folder, skill_name);
    if (!valid)
        return valid.error().to_string();
    return std::nullopt;
}

// Creates `dir` with its parents; the folders that did not exist yet are
// added to `created`, deepest last.
bool create_folders(const fs::path& dir, std::vector<fs::path>& created)
{
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path())
            break;
    }
    fs::create_directories(dir, ec);
    if (ec)
        return false;
    created.insert(created.end(), missing.rbegin(), missing.rend());
    return true;
}

// Writes the document and the action's script; the problem text when the
// folder's adapter does not stand afterwards.
std::optional<std::string> write_action(improve::SkillFolderEdits& edits, const std::string& skill_name,
                                        const WebAppAction& action, const ActionAdapterPlan& plan, const Json& doc)
{
    const std::string document = to_pretty_json(doc);
    if (auto written = edits.write("adapter.json", document); !written)
        return written.error().to_string();
    if (auto written = edits.write(script_path(action.name), unicode_trim(plan.adapter_js)); !written)
        return written.error().to_string();
    return adapter_problem(edits.folder(), skill_name, document);
}

}  // namespace

Result<ActionAdapterPlan> parse_action_adapter_plan(std::string_view answer)
{
    return read_model_answer<ActionAdapterPlan>(answer);
}

asio::awaitable<Result<ActionAdapterPlan>> author_action_adapter(SecretaryHandle state, const WebApp& app,
                                                                 const WebAppAction& action, std::string adapter_json)
{
    std::vector<llm::ChatRequestMessage> messages{
        llm::ChatRequestMessage::simple("system", author_system(action_adapter_prompt())),
        llm::ChatRequestMessage::simple("user", user_message(app, action, adapter_json)),
    };
    auto answer = co_await drive::generate_selected_with(state, std::move(messages), kAuthoringMaxTokens);
    if (!answer)
        co_return fail(answer.error().to_string());
    co_return parse_action_adapter_plan(*answer);
}

namespace {

// The loop over the app's actions, on a folder whose adapters/actions
// exists; every write goes through `edits`.
asio::awaitable<void> author_actions(SecretaryHandle state, const WebApp& app, improve::SkillFolderEdits& edits)
{
    const std::string skill_name = improve::skill_name_for(app.id);
    const fs::path& folder = edits.folder();
    auto loaded = improve::load_adapter_document(folder, app);
    if (!loaded) {
        // An adapter.json that is there but cannot be read is not replaced
        // by a new document.
        log_line(fmt::format("adapter authoring stopped for {}: {}", skill_name, loaded.error().to_string()));
        co_return;
    }
    Json doc = std::move(*loaded);
    if (!doc.is_object()) {
        log_line(fmt::format("adapter authoring stopped for {}: adapter.json is not a JSON object", skill_name));
        co_return;
    }
    if (!doc.contains("interfaces"))
        doc["interfaces"] = Json::object();
    if (!doc["interfaces"].is_object()) {
        log_line(fmt::format("adapter authoring stopped for {}: \"interfaces\" of adapter.json is not an object",
                             skill_name));
        co_return;
    }

    for (const WebAppAction& action : app.actions) {
        const std::string& name = action.name;
        // The name becomes a file name: nothing is built from one that could
        // leave the folder or clash with another.
        if (!improve::is_safe_action_name(name)) {
            log_line(fmt::format("adapter authoring skipped for '{}': not a valid interface name", name));
            continue;
        }
        Json& interfaces = doc["interfaces"];
        if (script_on_disk(folder, interfaces, name))
            continue;
        if (unicode_blank(action.recipe) && !has_fingerprint(action))
            continue;

        auto plan = co_await author_action_adapter(state, app, action, to_compact_json(doc));
        if (!plan) {
            log_line(fmt::format("adapter authoring failed for '{}': {}", name, plan.error().to_string()));
            continue;
        }
        if (unicode_blank(plan->adapter_js))
            continue;

        const std::size_t mark = edits.mark();
        std::optional<Json> previous;
        if (auto it = interfaces.find(name); it != interfaces.end())
            previous = *it;
        interfaces[name] = interface_entry(action, *plan, previous ? &*previous : nullptr);

        auto problem = write_action(edits, skill_name, action, *plan, doc);
        if (!problem)
            continue;
        // Back to the folder and the document as they were before this
        // action: replaced files get their content back, added ones go.
        edits.rollback_to(mark);
        if (previous)
            interfaces[name] = std::move(*previous);
        else
            interfaces.erase(name);
        log_line(fmt::format("the adapter authored for '{}' does not validate: {}", name, *problem));
        log_line(fmt::format("authored adapter for '{}' failed validation — reverted", name));
    }
}

}  // namespace

asio::awaitable<void> author_training_adapters(SecretaryHandle state, WebApp app, improve::SkillFolderEdits* edits)
{
    if (app.actions.empty())
        co_return;
    // Without a caller that holds the folder, this run holds it and keeps
    // its own undo record.
    std::optional<AsyncMutex::Guard> lock;
    std::optional<improve::SkillFolderEdits> own;
    if (!edits) {
        lock.emplace(co_await improve::lock_skill_folder(secretary::manager_of(state), app.company_id, app.id));
        own.emplace(improve::skill_dir(state, app.company_id, app.id));
        edits = &*own;
    }
    std::vector<fs::path> created;
    if (!create_folders(edits->folder() / "adapters" / "actions", created))
        co_return;
    co_await author_actions(state, app, *edits);
    // Folders this run made and left empty go again, so that a run that
    // authored nothing leaves the skill as it found it.
    std::error_code ec;
    for (auto it = created.rbegin(); it != created.rend(); ++it)
        if (fs::is_empty(*it, ec))
            fs::remove(*it, ec);
}

}  // namespace pelunox::secretary::pipeline
