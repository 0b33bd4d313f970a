/*
 * Turns a contact search or a new contact into a goal written in plain words and lets the page
 * driver pursue it. Both operations share one path: acquire the app's browser, load the app's
 * address, then run drive_goal, with the first error ending the operation. No completion check is
 * passed, so the driver's final note is the result as the model wrote it.
 */
#include "secretary/drive/lookup.hpp"

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "secretary/drive/driver.hpp"
#include "secretary/pool/browser_pool.hpp"

namespace pelunox::secretary::drive {

// The query is inserted three times, the last time into the fixed sentence for an empty result:
// for "Ann" the note should read "no match for Ann". That wording is an instruction to the model;
// nothing here verifies the note.
std::string lookup_goal(std::string_view query, bool open)
{
    std::string goal = fmt::format(
        "Search the messenger's chat list or contacts for \"{0}\" (use the search box with the full text \"{0}\"). "
        "In the done note list every matching row that you saw: the contact name, the phone number or @username "
        "when visible, and the last message text. When nothing matches, the done note is exactly \"no match for "
        "{0}\".",
        query);
    // Whether a chat gets opened depends on this sentence alone, as the driver may click in either
    // case.
    if (open)
        goal += " When exactly one row matches, open that chat (click it) before you finish; when several rows "
                "match, open none and list them.";
    else
        goal += " Do not open any chat: only report what you found.";
    return goal;
}

// Trimming serves only the test for a blank name; a name that is kept goes in with its spaces.
// "555" and "Ann" give "555 — Ann", while "555" and "  " give "555".
std::string saved_contact_name(std::string_view number, std::string_view name)
{
    if (unicode_trim(name).empty())
        return std::string(number);
    return fmt::format("{} \u2014 {}", number, name);
}

std::string create_contact_goal(std::string_view number, std::string_view name)
{
    return fmt::format(
        "Create/add a NEW contact in the messenger with phone number \"{0}\". Use the new-chat / new-contact / "
        "add-contact entry (hamburger menu, pencil or + icon) and fill the form: save the contact NAME as \"{1}\", "
        "phone as \"{0}\". Submit/save the form. The task is complete when the new contact is saved (its chat or a "
        "confirmation is visible). State the saved name and number in the done note.",
        number, saved_contact_name(number, name));
}

namespace {

// The app's browser on its own page, then the driver towards the goal.
asio::awaitable<Result<std::string>> drive_on_home(SecretaryHandle state, std::string company_id, std::string app_id,
                                                   WebAppProfile web_app, std::string goal)
{
    // The order matters: the page must be loaded before the driver takes its first snapshot. The
    // ids and the profile are moved only in the last call, because both steps before it still read
    // from them.
    auto browser = co_await pool::acquire_browser(state, company_id, app_id, web_app);
    if (!browser)
        co_return tl::unexpected(browser.error());
    auto opened = co_await pool::navigate_retry(*browser, web_app.url);
    if (!opened)
        co_return tl::unexpected(opened.error());
    co_return co_await drive_goal(std::move(goal), state, *browser, std::move(company_id), std::move(app_id),
                                  std::move(web_app), kContactBudget);
}

}  // namespace

asio::awaitable<Result<std::string>> drive_lookup(SecretaryHandle state, WebAppProfile web_app, std::string company_id,
                                                  std::string app_id, std::string query, bool open)
{
    std::string goal = lookup_goal(query, open);
    co_return co_await drive_on_home(state, std::move(company_id), std::move(app_id), std::move(web_app),
                                     std::move(goal));
}

// Here the profile follows the two ids, whereas drive_lookup takes it before them. The ids, number
// and name are all plain strings, so the compiler does not notice if two are swapped.
asio::awaitable<Result<std::string>> drive_create_contact(SecretaryHandle state, std::string company_id,
                                                          std::string app_id, WebAppProfile web_app, std::string number,
                                                          std::string name)
{
    std::string goal = create_contact_goal(number, name);
    co_return co_await drive_on_home(state, std::move(company_id), std::move(app_id), std::move(web_app),
                                     std::move(goal));
}

}  // namespace pelunox::secretary::drive
