#include "secretary/onboarding/login_fills.hpp"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text/utf8.hpp"
#include "secretary/onboarding/cdp_login.hpp"
#include "secretary/onboarding/page_scripts.hpp"

namespace pelunox::secretary::cdp_login {

namespace asio = boost::asio;

namespace {

constexpr auto kCodeWaitPause = std::chrono::seconds(2);
constexpr int kCodeWaitRefills = 45;
constexpr std::size_t kNoteChars = 48;

// Runs the fill only on a page of the app's own origin; any other page
// answers {"refused": true, "origin": ...} and nothing in it is touched.
// The test and the fill are one evaluation, so the page cannot change in
// between.
std::string on_own_origin(const std::string& fill, const std::vector<std::string>& own)
{
    std::string origins = "[]";
    try {
        origins = Json(own).dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
    }
    return fmt::format(
        "(function(own){{ const here = location.origin;"
        " const ours = here !== 'null' && own.some((u) => {{ try {{ return new URL(u).origin === here; }}"
        " catch (e) {{ return false; }} }});"
        " if (!ours) return JSON.stringify({{refused: true, origin: here}});"
        " return {}; }})({})",
        fill, origins);
}

// The report of one fill: the answer's compact JSON, or "<what> failed: ...".
asio::awaitable<std::string> fill_report(std::shared_ptr<CdpBackend> browser, std::string expression,
                                         std::string_view what)
{
    auto value = co_await browser->eval_raw(std::move(expression));
    if (!value)
        co_return fmt::format("{} failed: {}", what, value.error().message());
    co_return to_compact_json(*value);
}

asio::awaitable<void> pause(std::chrono::steady_clock::duration d)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

bool flag(const Json& report, const char* key)
{
    auto it = report.find(key);
    return it != report.end() && it->is_boolean() && it->get<bool>();
}

std::string text(const Json& report, const char* key)
{
    auto it = report.find(key);
    return it != report.end() && it->is_string() ? utf8_first_chars(it->get<std::string>(), kNoteChars) : "";
}

std::string digits_of(std::string_view s)
{
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9')
            out += c;
    return out;
}

// The note for a fill the page's origin refused, or nothing.
std::optional<FillNote> refused_note(const Json& report, std::string_view what)
{
    if (!flag(report, "refused"))
        return std::nullopt;
    return FillNote{fmt::format("SYSTEM: this page is on {}, which is not the app's own site — {} NOT filled there "
                                "and must never be typed into it. Go back to the app's own login page.",
                                text(report, "origin"), what),
                    false};
}

// The code went into the page: a field that took it, or the digit boxes.
bool code_went_in(std::string_view report)
{
    return report == "\"filled-single\"" || report.starts_with("\"filled-boxes:");
}

}  // namespace

asio::awaitable<std::string> login_fill_phone(std::shared_ptr<CdpBackend> browser, std::string phone,
                                              std::vector<std::string> own)
{
    co_return co_await fill_report(std::move(browser), on_own_origin(call_js(scripts::kPhoneFill, phone), own),
                                   "phone fill");
}

asio::awaitable<std::string> login_fill_credentials(std::shared_ptr<CdpBackend> browser, std::string username,
                                                    std::string password, std::vector<std::string> own)
{
    co_return co_await fill_report(std::move(browser),
                                   on_own_origin(call_js2(scripts::kCredentialsFill, username, password), own),
                                   "credentials fill");
}

asio::awaitable<std::string> code_fill_once(std::shared_ptr<CdpBackend> browser, std::string code)
{
    co_return co_await fill_report(std::move(browser), call_js(scripts::kCodeFill, code), "code fill");
}

asio::awaitable<std::string> submit_login_step(std::shared_ptr<CdpBackend> browser)
{
    auto value = co_await browser->eval_raw(call_js0(scripts::kSubmitStep));
    if (!value)
        co_return value.error().message();
    co_return value->is_string() ? value->get<std::string>() : "no-submit";
}

asio::awaitable<std::string> login_fill_and_submit_code(std::shared_ptr<CdpBackend> browser, std::string code)
{
    const std::string first = co_await code_fill_once(browser, code);
    std::string report = first;
    for (int refill = 0; code_fill_needs_wait(report); ++refill) {
        if (refill == kCodeWaitRefills)
            co_return first + " (still disabled after ~90s — the voice-call/timer wait did not finish)";
        co_await pause(kCodeWaitPause);
        report = co_await code_fill_once(browser, code);
    }
    // Only a code that went in is submitted: a rejected fill or a page
    // without a code box must not press whatever button is there.
    if (code_went_in(report))
        (void)co_await submit_login_step(browser);
    co_return report;
}

bool code_fill_needs_wait(std::string_view report) { return report.find("disabled-waiting") != std::string_view::npos; }

Json parse_fill_report(std::string_view report)
{
    auto parsed = parse_json(report);
    if (!parsed)
        return nullptr;
    if (!parsed->is_string())
        return *parsed;
    auto inner = parse_json(parsed->get<std::string>());
    return inner ? *inner : Json(nullptr);
}

std::optional<FillNote> phone_fill_status(std::string_view raw)
{
    const Json report = parse_fill_report(raw);
    if (!report.is_object())
        return std::nullopt;
    if (auto refused = refused_note(report, "the Secretary's number was"))
        return refused;
    if (!flag(report, "phone"))
        return std::nullopt;
    const std::string field = text(report, "field");
    const std::string field_part = field.empty() ? "" : fmt::format(" (field '{}')", field);
    std::string country_part;
    if (flag(report, "country")) {
        const std::string cc = text(report, "countryCurrent");
        const std::string dial = text(report, "countryMatched");
        if (flag(report, "countryClicked"))
            country_part = fmt::format(" The matching country (dial {}) was just selected in the dropdown.", dial);
        else if (digits_of(dial).empty() || digits_of(cc) == digits_of(dial))
            country_part = cc.empty() ? "" : fmt::format(" (country-code field shows '{}')", cc);
        else if (flag(report, "countryMenu"))
            country_part = fmt::format(" BUT the separate country-code field shows '{0}' while the number needs dial "
                                       "'{1}' — open the country dropdown and select the '{1}' country first, then "
                                       "submit.",
                                       cc, dial);
        else
            country_part = fmt::format(" BUT the separate country-code field shows '{}' while the number needs dial "
                                       "'{}' — fix the country selection, then submit.",
                                       cc, dial);
    }
    if (flag(report, "already"))
        return FillNote{fmt::format("SYSTEM: the phone field{} already holds the Secretary's number (current value "
                                    "verified) — do NOT refill or refocus it;{} click the send-code / continue / login "
                                    "button (or press Enter) now.",
                                    field_part, country_part),
                        true};
    if (flag(report, "filled") && flag(report, "verified"))
        return FillNote{fmt::format("SYSTEM: the phone field{} is now filled with the Secretary's number —{} click the "
                                    "send-code / continue / login button (or press Enter).",
                                    field_part, country_part),
                        true};
    if (flag(report, "filled"))
        return FillNote{fmt::format("SYSTEM: programmatic fill did NOT stick — the phone field{} still shows '{}' "
                                    "instead of the Secretary's number (the number is in your goal). Fill it yourself "
                                    "with the fill/type action, then submit.{}",
                                    field_part, text(report, "current"), country_part),
                        false};
    return std::nullopt;
}

std::optional<FillNote> credentials_fill_status(std::string_view raw)
{
    const Json report = parse_fill_report(raw);
    if (!report.is_object())
        return std::nullopt;
    if (auto refused = refused_note(report, "the stored username and password were"))
        return refused;
    const bool user = flag(report, "user");
    const bool pass = flag(report, "pass");
    if (!user && !pass)
        return std::nullopt;
    const bool user_ok = !user || flag(report, "userAlready") || flag(report, "userVerified");
    const bool pass_ok = !pass || flag(report, "passAlready") || flag(report, "passVerified");
    const std::string field = text(report, "userField");
    const std::string field_part = field.empty() ? "" : fmt::format(" (username field '{}')", field);
    if (user_ok && pass_ok) {
        std::string words;
        if (flag(report, "userFilled") || flag(report, "passFilled"))
            words = "just filled";
        if (flag(report, "userAlready") || flag(report, "passAlready"))
            words += words.empty() ? "already correct" : " + already correct";
        if (words.empty())
            words = "holds the stored values";
        return FillNote{fmt::format("SYSTEM: the sign-in form{} {} — do NOT refill it; click the sign-in / submit / "
                                    "continue button (or press Enter) now.",
                                    field_part, words),
                        true};
    }
    std::vector<std::string> problems;
    if (user && !user_ok)
        problems.push_back(fmt::format("username field{} still shows '{}'", field_part, text(report, "userCurrent")));
    if (pass && !pass_ok)
        problems.emplace_back("password field did not take the fill");
    return FillNote{fmt::format("SYSTEM: programmatic fill did NOT stick — {}. Fill the unsettled field(s) yourself "
                                "with the fill/type action (values are never shown to you; the username is in the "
                                "app record), then submit.",
                                fmt::join(problems, "; ")),
                    false};
}

}  // namespace pelunox::secretary::cdp_login
