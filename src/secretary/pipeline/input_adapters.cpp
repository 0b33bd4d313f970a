#include "secretary/pipeline/input_adapters.hpp"

#include <array>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/async.hpp"
#include "core/log_file.hpp"
#include "core/text/unicode.hpp"
#include "llm/messages.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/adapters/runner.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/drive/model.hpp"
#include "secretary/pipeline/answers.hpp"
#include "secretary/pipeline/app_facts.hpp"
#include "secretary/pipeline/improve/folder.hpp"
#include "secretary/pipeline/manifest.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "skills/web_adapter.hpp"
#include "stores/files.hpp"


namespace pelunox::secretary::pipeline {

// Written out rather than with the RECORD macro: the macro header is read
// once per unity unit, and a neighbour in the unit may have undefined it.
const json::RecordDesc<InputAdapterPlan>& InputAdapterPlan::record()
{
    using P = InputAdapterPlan;
    static const auto desc = json::describe<P>(
        "InputAdapterPlan", json::defaulted("self_js", &P::self_js), json::defaulted("inbox_js", &P::inbox_js),
        json::defaulted("observe_js", &P::observe_js), json::defaulted("inbox_route", &P::inbox_route),
        json::defaulted("outgoing_markers", &P::outgoing_markers));
    return desc;
}

Result<InputAdapterPlan> parse_input_adapter_plan(std::string_view answer)
{
    return read_model_answer<InputAdapterPlan>(answer);
}

namespace {

namespace fs = std::filesystem;
using improve::SkillFolderEdits;

// A trimmed body of this many bytes or fewer is not an adapter: the model
// answers "none" in many short ways ("", "// nothing stable", "return {}").
constexpr std::size_t kShortestAdapterBytes = 41;
constexpr std::size_t kRecipeChars = 2500;
constexpr std::size_t kAdapterJsonChars = 4000;
constexpr std::uint32_t kCompletionTokens = 16384;

constexpr std::string_view kAdapterJson = "adapter.json";

constexpr std::string_view kSystemPrompt =
    "You author the INBOUND (input) adapters of a webapp skill for the\n"
    "Secretary: the code the runtime executes inside the signed-in page to detect\n"
    "INCOMING messages on the app's monitored list. Given the app's analysis\n"
    "contract and the recipes learned while training on the live app, produce the\n"
    "deterministic adapters.\n"
    "\n"
    "Return ONE JSON object:\n"
    "{\n"
    "  \"self_js\": \"<adapters/self.js body — or empty string>\",\n"
    "  \"inbox_js\": \"<adapters/inbox.js body — or empty string>\",\n"
    "  \"observe_js\": \"<adapters/observe.js body — or empty string>\",\n"
    "  \"inbox_route\": \"<route/path of the monitored list page, or empty>\",\n"
    "  \"outgoing_markers\": {\"classes\": [], \"aria_labels\": [], \"data_testids\": [], \"note\": \"\"}\n"
    "}\n"
    "\n"
    "Which adapters to author:\n"
    "- self_js: for social/messenger apps — the signed-in account's stable identity\n"
    "  (feeds the echo guard so the account's own sends never re-enter as inbound).\n"
    "  Empty only when nothing stable is discoverable from the material given.\n"
    "- inbox_js: whenever the app has a monitored list (chat list, inbox, feed) —\n"
    "  rows of that list as the daemon's periodic scan source.\n"
    "- observe_js: for messenger-class apps with a chat list — the MutationObserver\n"
    "  that pushes enriched diff events. Empty when the app has no such surface or\n"
    "  the material does not reveal reliable markers for it.\n"
    "- outgoing_markers: the machine-readable signals that a message bubble is the\n"
    "  account's OWN output (delivery-tail aria-labels, data-testids; hashed class\n"
    "  substrings as secondary hints only). Empty object when unknown.\n"
    "\n"
    "Every adapter body follows the SAME contract as action adapters: an async\n"
    "function body executed inside the signed-in page, `args` + the `pelunox`\n"
    "helpers in scope, the runtime wraps it — do NOT add your own wrapper. Return\n"
    "{ok:true, ...} / {ok:false, error} and never throw.\n"
    "\n"
    "Rules:\n"
    "- Derive selectors and data-layer paths from the TRAINED RECIPES and the\n"
    "  app's own structure — never invent selectors you have not seen evidence of.\n"
    "- DATA-LAYER FIRST for inbox_js: the app's IndexedDB dialogs/messages cache\n"
    "  beats scrolling a virtualized DOM list (it is complete even when the view\n"
    "  is unmounted). Scroll-and-read is the fallback.\n"
    "- The material comes from ONE user's session: NO names, numbers, chat titles\n"
    "  or other personal data may appear in the code — it must work for every\n"
    "  user of the platform, in any UI language.\n"
    "- VALID JSON ONLY: one object, no markdown fences, escape every double quote\n"
    "  and newline inside the JS strings.";

// One of the three input adapters: its file, where adapter.json records it
// and which body of the plan it takes.
struct InputSlot {
    std::string_view file;
    std::vector<std::string_view> entry;  // path of the "adapter" text
    std::string InputAdapterPlan::*body;
};

const InputSlot kSelf{"adapters/self.js", {"identity", "self", "adapter"}, &InputAdapterPlan::self_js};
const InputSlot kInbox{"adapters/inbox.js", {"monitors", "inbox", "adapter"}, &InputAdapterPlan::inbox_js};
const InputSlot kObserve{"adapters/observe.js", {"observer", "adapter"}, &InputAdapterPlan::observe_js};

const Json* member_at(const Json& doc, const std::vector<std::string_view>& path)
{
    const Json* at = &doc;
    for (std::string_view key : path) {
        if (!at->is_object())
            return nullptr;
        auto it = at->find(key);
        if (it == at->end())
            return nullptr;
        at = &*it;
    }
    return at;
}

bool nonblank_text_at(const Json& holder, std::string_view key)
{
    const Json* value = member_at(holder, {key});
    return value && value->is_string() && !unicode_blank(value->get_ref<const std::string&>());
}

// Whether adapter.json already names the slot's script: a set entry is never
// authored again, whatever the plan brings.
bool entry_set(const Json& doc, const InputSlot& slot)
{
    const Json* value = member_at(doc, slot.entry);
    return value && value->is_string() && !value->get_ref<const std::string&>().empty();
}

void log_line(const std::string& line) { log::warn("secretary", line); }

// The edits below assume objects at the top and in `identity` and
// `monitors` (a null becomes an object on the first member set); a document
// holding anything else there is not ours to reshape.
Result<void> check_editable(const Json& doc)
{
    if (!doc.is_object() && !doc.is_null())
        return fail(fmt::format("adapter.json holds {}, not an object", json_type_name(doc)));
    for (const char* key : {"identity", "monitors"}) {
        const Json* member = member_at(doc, {key});
        if (member && !member->is_object() && !member->is_null())
            return fail(fmt::format("adapter.json: `{}` is {}, not an object", key, json_type_name(*member)));
    }
    return {};
}

// adapter.json as a document the run may edit: the skeleton when missing or
// not JSON; an error when it cannot be read or has the wrong shape.
Result<Json> editable_document(const fs::path& folder, const WebApp& app)
{
    Json doc = TRY(improve::load_adapter_document(folder, app));
    TRY(check_editable(doc));
    return doc;
}

std::string inputs_block(const WebApp& app)
{
    if (app.inputs.empty())
        return "- (the app's main list — infer from the recipes)";
    std::string out;
    for (const auto& input : app.inputs) {
        if (!out.empty())
            out += "\n";
        out += fmt::format("- `{}` — {}: {}", input.id, input.title, input.description);
    }
    return out;
}

std::string recipes_block(const WebApp& app)
{
    std::string all;
    for (const auto& action : app.actions) {
        if (unicode_blank(action.recipe))
            continue;
        all += fmt::format("### {} ({})\n{}\n\n", action.name, action.title,
                           truncate(unicode_trim(action.recipe), kRecipeChars));
    }
    const std::string_view trimmed = unicode_trim(all);
    if (trimmed.empty())
        return "(none — the app was trained without recipes; derive what you can from the inputs)";
    return std::string(trimmed);
}

std::string adapter_json_block(std::string_view text)
{
    if (unicode_blank(text))
        return "(none yet)";
    return truncate(text, kAdapterJsonChars);
}

std::string user_message(const WebApp& app, std::string_view adapter_json)
{
    return fmt::format(
        "App: {} ({})\n"
        "Home URL: {}\n"
        "App kind: {} (usage: {})\n"
        "\n"
        "Monitored inputs (pages/lists the Secretary watches for inbound):\n"
        "{}\n"
        "\n"
        "Trained recipes from the live app (the selectors/labels/routes these adapters must be built from):\n"
        "{}\n"
        "\n"
        "Current adapter.json interfaces (already authored actions — do not touch them):\n"
        "{}\n"
        "\n"
        "Author the input adapters. Respond with JSON only.",
        app.title, app.id, app.url, app.kind, app.usage, inputs_block(app), recipes_block(app),
        adapter_json_block(adapter_json));
}

// The markers are worth storing when they name at least one signal.
bool markers_worth_storing(const Json& markers)
{
    if (!markers.is_object())
        return false;
    for (const char* key : {"classes", "aria_labels", "data_testids"}) {
        const Json* list = member_at(markers, {key});
        if (list && list->is_array() && !list->empty())
            return true;
    }
    return false;
}

// Loads the adapter the folder now holds and validates it; the problem text
// otherwise. `written` is the text just written, read for the reason when
// the file does not load.
Result<void> check_adapter(const fs::path& folder, const std::string& skill_name, std::string_view written)
{
    auto adapter = skills::WebAdapter::load(folder);
    if (!adapter) {
        auto parsed = skills::WebAdapter::parse(written);
        return fail(parsed ? std::string("adapter.json does not load") : parsed.error().to_string());
    }
    return adapter->validate(folder, skill_name);
}

Result<std::string> write_document(SkillFolderEdits& edits, const Json& doc)
{
    std::string text = to_pretty_json(doc);
    TRY(edits.write(kAdapterJson, text));
    return text;
}

// What the live check needs of the run: where it writes, and the undo
// record with the mark taken before its first write.
struct FolderRun {
    fs::path folder;
    std::string skill_name;
    SkillFolderEdits* edits;
    std::size_t mark;
};

// The text of an observer install result: the value itself when it is a
// text, else its JSON form.
std::string result_text(const Json& value)
{
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Makes sure the page is on a web address: the app's home otherwise.
asio::awaitable<void> ensure_page_open(std::shared_ptr<pool::CdpBackend> browser, const std::string& url)
{
    auto href = co_await browser->eval_raw("location.href");
    if (href && href->is_string()) {
        const std::string_view at = unicode_trim(href->get_ref<const std::string&>());
        if (at.starts_with("http://") || at.starts_with("https://"))
            co_return;
    }
    (void)co_await pool::navigate_retry(browser, url);
}

// Tries each recorded input adapter in the app's headless page and drops the
// entries of those that fail; their files stay.
asio::awaitable<void> verify_live(SecretaryHandle state, const WebApp& app, FolderRun& run, Json written)
{
    auto browser = co_await pool::daemon_browser(*secretary::manager_of(state), app.company_id, app.id);
    if (!browser)
        co_return;
    co_await ensure_page_open(*browser, app.url);

    state.skills_for_company(app.company_id).reload();
    auto skill = adapter::find_adapter_skill(state, app);
    if (!skill)
        co_return;

    Json doc = std::move(written);
    if (auto text = stores::read_text_file(run.folder / kAdapterJson); text && *text) {
        if (auto reread = parse_json(**text); reread && check_editable(*reread))
            doc = std::move(*reread);
    }

    bool changed = false;
    auto drop = [&](std::string_view script) {
        log_line(fmt::format("{} for '{}' failed live verification — dropping", script, run.skill_name));
        changed = true;
    };

    if (entry_set(doc, kSelf)) {
        auto self = co_await adapter::run_extract(*browser, *skill, std::string(kSelf.file));
        const bool ok = self && (nonblank_text_at(*self, "uid") || nonblank_text_at(*self, "username") ||
                                 nonblank_text_at(*self, "phone"));
        if (!ok) {
            drop("self.js");
            doc["identity"]["self"] = Json::object();
        }
    }
    if (entry_set(doc, kInbox)) {
        auto inbox = co_await adapter::run_extract(*browser, *skill, std::string(kInbox.file));
        const Json* rows = inbox ? member_at(*inbox, {"rows"}) : nullptr;
        if (!rows || !rows->is_array()) {
            drop("inbox.js");
            doc["monitors"]["inbox"] = Json::object();
        }
    }
    if (entry_set(doc, kObserve)) {
        bool ok = false;
        if (auto script = adapter::observer_install_js(*skill)) {
            auto installed = co_await (*browser)->eval_raw(*script);
            if (installed) {
                const std::string text = result_text(*installed);
                ok = text.find("installed") != std::string::npos || text.find("already") != std::string::npos;
            }
        }
        if (!ok) {
            drop("observe.js");
            // ordered_json's erase keeps the other members in their order.
            doc.erase("observer");
        }
    }
    if (!changed)
        co_return;

    auto text = write_document(*run.edits, doc);
    Result<void> valid = text ? check_adapter(run.folder, run.skill_name, *text) : Result<void>(fail(text.error()));
    if (!valid) {
        rollback_input_adapters(*run.edits, run.mark);
        log_line(fmt::format("input adapters for '{}' failed validation after the live check — reverted: {}",
                             run.skill_name, valid.error().to_string()));
        co_return;
    }
    state.skills_for_company(app.company_id).reload();
}

asio::awaitable<void> author_locked(SecretaryHandle state, const WebApp& app, SkillFolderEdits& edits)
{
    const std::string skill_name = improve::skill_name_for(app.id);
    const fs::path folder = improve::skill_dir(state, app.company_id, app.id);
    const bool social = is_social(app);
    auto failed = [&](std::string_view error) {
        log_line(fmt::format("input-adapter authoring for '{}' failed: {}", app.id, error));
    };

    // A file that exists but cannot be read, or a document of the wrong
    // shape, is not authored over.
    auto current = stores::read_text_file(folder / kAdapterJson);
    if (!current) {
        failed(fmt::format("cannot read {}: {}", (folder / kAdapterJson).string(), current.error().message()));
        co_return;
    }
    if (auto doc = editable_document(folder, app); !doc) {
        failed(doc.error().to_string());
        co_return;
    }

    std::vector<llm::ChatRequestMessage> messages;
    messages.push_back(llm::ChatRequestMessage::simple(
        "system", std::string(kSystemPrompt) + "\n\n" + std::string(manifest_section("inputs"))));
    messages.push_back(llm::ChatRequestMessage::simple("user", user_message(app, current->value_or(""))));
    auto answer = co_await drive::generate_selected_with(state, std::move(messages), kCompletionTokens);
    if (!answer) {
        failed(answer.error().to_string());
        co_return;
    }
    auto plan = parse_input_adapter_plan(*answer);
    if (!plan) {
        log_line(fmt::format("input-adapter authoring for '{}' failed to parse: {}", app.id,
                             plan.error().to_string()));
        co_return;
    }

    auto loaded = editable_document(folder, app);
    if (!loaded) {
        failed(loaded.error().to_string());
        co_return;
    }
    Json doc = std::move(*loaded);

    std::vector<std::pair<const InputSlot*, std::string>> to_write;
    for (const InputSlot* slot : {&kSelf, &kInbox, &kObserve}) {
        std::string body(unicode_trim((*plan).*(slot->body)));
        if (body.size() < kShortestAdapterBytes || entry_set(doc, *slot))
            continue;
        if (slot == &kObserve && !social)
            continue;
        to_write.emplace_back(slot, std::move(body));
    }
    if (to_write.empty())
        co_return;

    FolderRun run{folder, skill_name, &edits, edits.mark()};
    std::size_t written = 0;
    for (const auto& [slot, body] : to_write) {
        if (!edits.write(slot->file, body) || !fs::is_regular_file(folder / slot->file))
            continue;
        const Json ref = {{"adapter", slot->file}};
        if (slot == &kSelf) {
            doc["identity"]["self"] = ref;
        } else if (slot == &kInbox) {
            doc["monitors"]["inbox"] = {{"adapter", slot->file},
                                        {"route", std::string(unicode_trim(plan->inbox_route))}};
        } else {
            doc["observer"] = ref;
        }
        ++written;
    }
    if (written == 0)
        co_return;
    if (markers_worth_storing(plan->outgoing_markers))
        doc["identity"]["outgoing_markers"] = plan->outgoing_markers;

    auto text = write_document(edits, doc);
    Result<void> valid = text ? check_adapter(folder, skill_name, *text) : Result<void>(fail(text.error()));
    if (!valid) {
        rollback_input_adapters(edits, run.mark);
        log_line(fmt::format("input adapters for '{}' failed validation — reverted: {}", skill_name,
                             valid.error().to_string()));
        co_return;
    }
    co_await verify_live(state, app, run, std::move(doc));
}

}  // namespace

void rollback_input_adapters(improve::SkillFolderEdits& edits, std::size_t mark)
{
    edits.rollback_to(mark);
}

asio::awaitable<void> author_input_adapters(SecretaryHandle state, WebApp app, improve::SkillFolderEdits* edits)
{
    if (app.inputs.empty() && !is_social(app))
        co_return;
    app.company_id = secretary::manager_of(state)->company_of(app);
    if (edits) {
        co_await author_locked(state, app, *edits);
        co_return;
    }
    auto lock = co_await improve::lock_skill_folder(secretary::manager_of(state), app.company_id, app.id);
    SkillFolderEdits own(improve::skill_dir(state, app.company_id, app.id));
    co_await author_locked(state, app, own);
}

}  // namespace pelunox::secretary::pipeline

