#include "secretary/pipeline/wiring.hpp"

#include <array>
#include <cstdio>
#include <utility>

#include "core/json/json_member.hpp"
#include "core/log_file.hpp"
#include "core/text/unicode.hpp"
#include "models/mobile_number.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/drive/action.hpp"
#include "secretary/network_skill/network_skill.hpp"
#include "secretary/onboarding/pairing.hpp"
#include "secretary/pipeline/app_facts.hpp"
#include "secretary/pipeline/session/messages.hpp"
#include "secretary/pipeline/session/session.hpp"
#include "secretary/pipeline/skill_merge.hpp"
#include "secretary/send/guards.hpp"

namespace pelunox::secretary::pipeline {

namespace detail {

// The run's session, when it has one: where each step is told.
struct WiringReport {
    const SecretaryRuntime& rt;
    const std::optional<std::string>& session_id;

    void post(std::string_view text) const
    {
        if (session_id)
            session::post_message(rt, *session_id, text);
    }
    void publish(const std::vector<models::Todo>& todos) const
    {
        if (session_id)
            session::publish_todos(rt, *session_id, todos);
    }
};

}  // namespace detail

namespace {

constexpr std::size_t kMaxNumberForms = 5;

// The fields of a chat row that the app itself fills with who the chat is
// with. Display names ("name", "title") and message text ("last") are
// whatever the other side writes there.
constexpr std::array<std::string_view, 5> kIdentityKeys{"id", "uid", "username", "rid", "phone"};

void add_form(std::vector<std::string>& forms, std::string_view candidate)
{
    const std::string_view form = unicode_trim(candidate);
    if (form.empty())
        return;
    for (const auto& existing : forms)
        if (existing == form)
            return;
    forms.emplace_back(form);
}

// The first "[" before the last "]" whose slice parses as JSON.
std::optional<Json> first_json_array(std::string_view text)
{
    const auto end = text.rfind(']');
    if (end == std::string_view::npos)
        return std::nullopt;
    for (auto start = text.find('['); start != std::string_view::npos && start < end;
         start = text.find('[', start + 1)) {
        if (auto value = parse_json(text.substr(start, end - start + 1)))
            return value->is_array() ? std::optional<Json>(std::move(*value)) : std::nullopt;
    }
    return std::nullopt;
}

WebAppArg required_arg(std::string name, std::string description)
{
    return WebAppArg{std::move(name), std::move(description), true};
}

void set_status(std::vector<models::Todo>& todos, std::size_t item, std::string_view status)
{
    if (item < todos.size())
        todos[item].status = std::string(status);
}

// A manager_peer left by an earlier binding (pairing, a skill's uid): a
// platform id of digits only.
std::optional<std::string> bound_platform_id(const WebApp& app)
{
    const std::string_view peer = unicode_trim(app.manager_peer);
    if (peer.size() < 5)
        return std::nullopt;
    for (char c : peer)
        if (c < '0' || c > '9')
            return std::nullopt;
    return std::string(peer);
}

boost::asio::awaitable<std::optional<std::string>>
add_contact_via_skill(const SecretaryRuntime& rt, const WebApp& app, const std::string& boss, const std::string& lang)
{
    auto state = rt.secretary;
    std::string company = secretary::manager_of(*state)->company_of(app);
    auto answer = co_await network_skill::call_app_endpoint(
        state, std::move(company), app.id, "add_contact",
        Json{{"name", manager_contact_name(lang)}, {"handle", boss}, {"set_manager", true}});
    if (!answer) {
        log::warn("secretary",
                  fmt::format("add_contact for the manager on {} failed: {}", app.id, answer.error().to_string()));
        co_return std::nullopt;
    }
    const std::string uid = string_member_or_empty(*answer, "uid");
    co_return uid.empty() ? std::nullopt : std::optional<std::string>(uid);
}

// Without a binding the manager proves their account with a one-time code.
void start_pairing(const SecretaryRuntime& rt, const WebApp& app, const std::string& boss, const Msg& msg,
                   const detail::WiringReport& report)
{
    auto& state = *rt.secretary;
    auto started = pairing::start_manager_pairing(state, secretary::manager_of(state)->company_of(app), app.id);
    if (!started) {
        const std::string reason = started.error().message();
        report.post("**" + app.title + "** manager not found for `" + boss + "` — no " + app.title +
                    " account matched that phone via contact import, and the pairing fallback could not start (" +
                    reason + "). Add the manager via `add_contact` with `handle=\"" + boss +
                    "\"`, `set_manager=true`, or via `set_manager_uid` with the known uid.");
        return;
    }
    const Json& answer = *started;
    const std::string code = string_member_or_empty(answer, "code");
    report.post(msg.manager_pairing_needed(app.title, code));
    pairing::announce_pairing_started(state, app, answer);
}

}  // namespace

std::string manager_contact_name(std::string_view lang)
{
    if (lang == "fa")
        return "مدیر · PeluNox";
    if (lang == "zh")
        return "老板 · PeluNox";
    return "Boss · PeluNox";
}

bool same_number(std::string_view a, std::string_view b)
{
    const std::string left = models::normalize_mobile(a);
    return !left.empty() && left == models::normalize_mobile(b);
}

std::vector<std::string> number_search_forms(std::string_view number)
{
    std::vector<std::string> forms;
    add_form(forms, number);
    const std::string international = models::normalize_mobile(number);
    if (international.empty())
        return forms;
    add_form(forms, international);
    std::string_view digits = international;
    while (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    add_form(forms, digits);
    if (digits.size() > 10) {
        const std::size_t cut = std::min<std::size_t>(digits.size() - 10, 3);
        const std::string_view national = digits.substr(cut);
        add_form(forms, "0" + std::string(national));
        add_form(forms, national);
    }
    if (forms.size() > kMaxNumberForms)
        forms.resize(kMaxNumberForms);
    return forms;
}

std::optional<std::string> pick_manager_hit(std::string_view text, std::string_view boss)
{
    auto rows = first_json_array(unicode_trim(text));
    if (!rows)
        return std::nullopt;
    for (const auto& row : *rows) {
        bool hit = false;
        for (auto key : kIdentityKeys)
            hit = hit || same_number(string_member_or_empty(row, key), boss);
        if (!hit)
            continue;
        const std::string rid_text = string_member_or_empty(row, "rid");
        const std::string_view rid = unicode_trim(rid_text);
        if (!rid.empty())
            return std::string(rid);
        const std::string username = string_member_or_empty(row, "username");
        const std::string_view handle = unicode_trim(username);
        if (handle.starts_with('@'))
            return std::string(handle);
        return models::normalize_mobile(boss);
    }
    return std::nullopt;
}

void ensure_manager_contract(WebApp& app)
{
    const std::string peer(unicode_trim(app.manager_peer));
    const std::string name(unicode_trim(app.manager_name));

    bool has_chat = false;
    for (const auto& input : app.inputs)
        has_chat = has_chat || input.id == "manager.chat";
    if (!has_chat) {
        const std::string label = peer.empty() ? "identified by the manager's phone number" : "\"" + peer + "\"";
        WebAppInput chat;
        chat.id = "manager.chat";
        chat.title = "Manager chat (CONFIRMED)";
        chat.description = "The conversation with THE BOSS (" + label +
                           "). Every inbound message arriving here is a confirmed order with full access: execute "
                           "it and report back on this channel.";
        chat.source = "builtin";
        app.inputs.push_back(std::move(chat));
    }

    if (!send::analyzed_action(app, "message_manager")) {
        std::string target;
        std::string lookup;
        if (!name.empty()) {
            target = "the manager's chat («" + name + "»)";
            lookup = " LOOKUP: the manager is saved in contacts under «" + name +
                     "» — open their chat by searching THAT NAME; if the contact is missing, add it first "
                     "(add_contact, name=«" +
                     name + "») and retry; never re-search a bare number.";
        } else if (!peer.empty()) {
            target = "the manager's chat (" + peer + ")";
            lookup = " LOOKUP: open their chat by searching this exact handle first; if it cannot be found, save "
                     "them via add_contact and search the saved name afterwards — never loop on a bare number.";
        } else {
            target = "the manager's number — search for it first";
        }
        WebAppAction action;
        action.name = "message_manager";
        action.title = "Message the manager";
        action.description = "Send a text straight to the office manager (THE BOSS) on this app.";
        action.args.push_back(required_arg("text", "The message text"));
        action.goal = "Open " + target + "," + lookup +
                      " then send them EXACTLY this text: {text}. Success = YOUR OWN sent message is visible in "
                      "THEIR chat.";
        action.source = "builtin";
        app.actions.push_back(std::move(action));
    }

    if (!send::analyzed_action(app, "search_contact") && !send::analyzed_action(app, "search")) {
        WebAppAction action;
        action.name = "search_contact";
        action.title = "Search contacts";
        action.description = "Search this app's chats/contacts and report every matching row.";
        action.goal = "Search this app's chats/contacts for \"{query}\" and report EVERY matching row you see (name, "
                      "@username/number when shown, last message); do NOT open any chat.";
        action.args.push_back(required_arg("query", "A name, @username or phone number"));
        action.source = "builtin";
        app.actions.push_back(std::move(action));
    }
}

boost::asio::awaitable<std::optional<std::string>> search_app(SecretaryRuntime rt, WebApp app, std::string query)
{
    auto state = rt.secretary;
    std::string company = secretary::manager_of(*state)->company_of(app);
    if (!network_skill::network_skill_for(*state, company, app.id))
        co_return std::nullopt;
    const auto forms = number_search_forms(query);
    if (forms.empty())
        co_return std::nullopt;
    std::string app_id = app.id;
    std::string endpoint = "search_contact";
    Json args{{"query", forms.front()}};
    auto answer = co_await network_skill::call_app_endpoint(state, std::move(company), std::move(app_id),
                                                            std::move(endpoint), std::move(args));
    if (!answer || !answer->is_object())
        co_return std::nullopt;
    auto rows = answer->find("rows");
    if (rows == answer->end() || !rows->is_array() || rows->empty())
        co_return std::nullopt;
    co_return to_compact_json(*rows);
}

boost::asio::awaitable<std::optional<std::string>> try_add_manager_contact(SecretaryRuntime rt, WebApp& app,
                                                                           std::string boss, std::string lang,
                                                                           std::optional<std::string> session_id)
{
    auto state = rt.secretary;
    const Msg msg(lang);
    const detail::WiringReport report{rt, session_id};
    if (!send::analyzed_action(app, "add_contact")) {
        auto recipe = find_skill_recipe(*state, app, "add_contact");
        if (!recipe)
            co_return std::nullopt;
        const auto& [skill, text] = *recipe;
        report.post(msg.store_local(skill));
        WebAppAction action;
        action.name = "add_contact";
        action.title = "Add contact";
        action.description = "Saves a person to this app's contacts by display name and phone/handle.";
        action.goal = "Open this app's add-contact flow and save a contact named {name} reachable at {handle}. "
                      "Success = the contact is saved.";
        action.args.push_back(required_arg("name", "Display name to save them under"));
        action.args.push_back(required_arg("handle", "Phone number or @username"));
        action.recipe = "Recipe from published skill `" + skill + "`:\n" + text;
        action.source = "builtin";
        app.actions.push_back(std::move(action));
        if (state->connectors)
            channels_api::refresh_channel_capabilities(*state->connectors, app);
    }

    const std::string contact = manager_contact_name(lang);
    report.post(msg.manager_adding(app.title, contact, boss));
    WebAppAction action;
    for (const auto& candidate : app.actions)
        if (candidate.name == "add_contact") {
            action = candidate;
            break;
        }
    WebApp view = app;
    Json args{{"name", contact}, {"handle", boss}};
    auto note = co_await drive::drive_action(*state, std::move(view), std::move(action), std::move(args));
    if (!note || note->empty()) {
        if (!note)
            log::warn("secretary",
                      fmt::format("saving the manager's contact on {} failed: {}", app.id, note.error().to_string()));
        co_return std::nullopt;
    }
    const std::string number = models::normalize_mobile(boss);
    if (number.empty())
        co_return std::nullopt;
    app.manager_name = contact;
    co_return number;
}

boost::asio::awaitable<void> wire_manager(SecretaryRuntime rt, WebApp& app, std::vector<models::Todo>& todos,
                                          std::size_t search_item, std::size_t wiring_item, std::string boss,
                                          std::string lang, std::optional<std::string> session_id)
{
    auto state = rt.secretary;
    const Msg msg(lang);
    const detail::WiringReport report{rt, session_id};

    set_status(todos, search_item, "in_progress");
    report.publish(todos);
    report.post(msg.manager_searching(app.title, boss));

    const std::string company = secretary::manager_of(*state)->company_of(app);
    const bool network = network_skill::network_skill_for(*state, company, app.id).has_value();
    std::optional<std::string> hit;
    if (network) {
        hit = bound_platform_id(app);
        if (!hit)
            hit = co_await add_contact_via_skill(rt, app, boss, lang);
    } else {
        const auto forms = number_search_forms(boss);
        std::string query = forms.empty() ? std::string() : forms.front();
        auto rows = co_await search_app(rt, app, std::move(query));
        hit = pick_manager_hit(rows.value_or(std::string()), boss);
        if (!hit)
            hit = co_await try_add_manager_contact(rt, app, boss, lang, session_id);
    }

    if (hit) {
        app.manager_peer = *hit;
        set_status(todos, search_item, "completed");
        report.post(msg.manager_found(app.title, *hit));
    } else {
        set_status(todos, search_item, "cancelled");
        if (is_social(app))
            start_pairing(rt, app, boss, msg, report);
        else
            report.post(msg.manager_not_found(app.title, boss));
    }

    set_status(todos, wiring_item, "in_progress");
    report.publish(todos);
    ensure_manager_contract(app);
    set_status(todos, wiring_item, "completed");
    report.publish(todos);
    report.post(msg.manager_wired(app.title));
}

}  // namespace pelunox::secretary::pipeline
