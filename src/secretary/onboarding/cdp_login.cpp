#include "secretary/onboarding/cdp_login.hpp"

namespace pelunox::secretary::cdp_login {

boost::asio::awaitable<Result<Json>> eval_json(std::shared_ptr<browser_automation::backend::CdpBackend> browser,
                                               std::string script)
{
    auto value = co_await browser->eval_raw(std::move(script));
    if (!value)
        co_return tl::unexpected(value.error());
    if (!value->is_string())
        co_return fail("the page script gave no text");
    co_return parse_json(value->get<std::string>());
}

}  // namespace pelunox::secretary::cdp_login
