#include "secretary/onboarding/cdp_login.hpp"

#include <fmt/format.h>

namespace pelunox::secretary::cdp_login {

namespace asio = boost::asio;

std::string js_string(std::string_view text)
{
    try {
        return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return "\"\"";
    }
}

std::string call_js0(std::string_view body) { return fmt::format("(function(){{ {} }})()", body); }

std::string call_js(std::string_view body, std::string_view v)
{
    return fmt::format("(function(v){{ {} }})({})", body, js_string(v));
}

std::string call_js2(std::string_view body, std::string_view u, std::string_view p)
{
    return fmt::format("(function(u,p){{ {} }})({},{})", body, js_string(u), js_string(p));
}

asio::awaitable<Result<Json>> eval_json(std::shared_ptr<CdpBackend> browser, std::string script)
{
    auto value = co_await browser->eval_raw(std::move(script));
    if (!value || !value->is_string())
        co_return value;
    auto parsed = parse_json(value->get<std::string>());
    if (!parsed)
        co_return fail(fmt::format("page returned invalid JSON: {}", parsed.error().message()));
    co_return parsed;
}

asio::awaitable<Result<Json>> home_check_json(std::shared_ptr<CdpBackend> browser)
{
    co_return co_await eval_json(std::move(browser), call_js0(SIGNED_IN_PROBE));
}

asio::awaitable<bool> login_page_shows_code(std::shared_ptr<CdpBackend> browser)
{
    auto answer = co_await eval_json(std::move(browser), call_js0(CODE_STEP_PROBE));
    if (!answer || !answer->is_object())
        co_return false;
    auto shows = answer->find("showsCode");
    co_return shows != answer->end() && shows->is_boolean() && shows->get<bool>();
}

}  // namespace pelunox::secretary::cdp_login
