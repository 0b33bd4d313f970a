#include "api/addons_routes.hpp"

#include <charconv>

#include <fmt/format.h>

#include "addonstore/catalogue.hpp"
#include "addonstore/feedback.hpp"
#include "addonstore/install.hpp"
#include "addonstore/publish.hpp"
#include "api/extract.hpp"
#include "app/app_state.hpp"
#include "chat/model_choice.hpp"
#include "llm/endpoint.hpp"

namespace pelunox::api::addons {

namespace {

struct StoreListQuery {
    std::string type;  // ""
    static const RecordDesc<StoreListQuery>& record();
};
struct StoreRateRequest {
    std::uint8_t stars = 0;  // required
    static const RecordDesc<StoreRateRequest>& record();
};
struct StoreCommentRequest {
    std::string text;  // required
    static const RecordDesc<StoreCommentRequest>& record();
};
struct StoreReportRequest {
    std::string reason;       // ""
    std::string description;  // ""
    static const RecordDesc<StoreReportRequest>& record();
};
struct PublishSkillRequest {
    std::string name;  // required
    std::string type;  // ""
    static const RecordDesc<PublishSkillRequest>& record();
};
struct StoreInstallRequest {
    std::optional<std::string> model_id;
    std::optional<std::string> provider;
    std::optional<std::string> api_key;
    std::optional<std::string> api_base;
    static const RecordDesc<StoreInstallRequest>& record();
};

}  // namespace

}  // namespace pelunox::api::addons

#include "core/json/record_define.hpp"

namespace pelunox::api::addons {

namespace {

RECORD(StoreListQuery, defaulted(F(type)))
RECORD(StoreRateRequest, required(F(stars)))
RECORD(StoreCommentRequest, required(F(text)))
RECORD(StoreReportRequest, defaulted(F(reason)), defaulted(F(description)))
RECORD(PublishSkillRequest, required(F(name)), defaulted(F(type)))
RECORD(StoreInstallRequest, optional_field(F(model_id)), optional_field(F(provider)), optional_field(F(api_key)),
       optional_field(F(api_base)))

#undef RECORD
#undef F

Response answer(const addonstore::StoreAnswer& a) { return json_response(a.status, a.body); }

}  // namespace

asio::awaitable<Response> list_addons(ApiState state, Request& req)
{
    auto query = query_record<StoreListQuery>(req);
    if (!query)
        co_return std::move(query.error());
    std::string company = request_company(state, req.headers);
    std::string type = query->type;
    auto result = co_await addonstore::store_list(*state.app, std::move(company), std::move(type));
    co_return answer(result);
}

asio::awaitable<Response> addon_detail(ApiState state, Request& req)
{
    std::string name = req.param("name");
    auto result = co_await addonstore::store_detail(state.app->data_dir, std::move(name));
    co_return answer(result);
}

asio::awaitable<Response> install_addon(ApiState state, Request& req)
{
    auto body = json_body<StoreInstallRequest>(req);
    if (!body)
        co_return std::move(body.error());
    std::string company = request_company(state, req.headers);
    std::string name = req.param("name");
    auto config = chat::resolve_llm_config(state, body->model_id, body->provider, body->api_key, body->api_base);
    auto endpoint = llm::resolve_endpoint(config);
    auto result = co_await addonstore::store_install(share_handle<addonstore::AddonHandle>(state.app),
                                                     std::move(company), std::move(name), std::move(endpoint));
    co_return answer(result);
}

asio::awaitable<Response> publish_addon(ApiState state, Request& req)
{
    auto body = json_body<PublishSkillRequest>(req);
    if (!body)
        co_return std::move(body.error());
    std::string name = body->name;
    std::string type = body->type;
    auto result = co_await addonstore::store_publish(state.app->data_dir, std::move(name), std::move(type));
    co_return answer(result);
}

asio::awaitable<Response> rate_addon(ApiState state, Request& req)
{
    auto body = json_body<StoreRateRequest>(req);
    if (!body)
        co_return std::move(body.error());
    std::string name = req.param("name");
    auto result = co_await addonstore::store_rate(state.app->data_dir, std::move(name), body->stars);
    co_return answer(result);
}

asio::awaitable<Response> comment_addon(ApiState state, Request& req)
{
    auto body = json_body<StoreCommentRequest>(req);
    if (!body)
        co_return std::move(body.error());
    std::string name = req.param("name");
    std::string text = body->text;
    auto result = co_await addonstore::store_comment(state.app->data_dir, std::move(name), std::move(text));
    co_return answer(result);
}

asio::awaitable<Response> delete_addon_comment(ApiState state, Request& req)
{
    const std::string& raw = req.param("comment_id");
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), id);
    if (raw.empty() || ec != std::errc() || end != raw.data() + raw.size())
        co_return text_response(400, fmt::format("Invalid URL: Cannot parse `{}` to a `i64`", raw));
    std::string name = req.param("name");
    auto result = co_await addonstore::store_comment_delete(state.app->data_dir, std::move(name), id);
    co_return answer(result);
}

asio::awaitable<Response> report_addon(ApiState state, Request& req)
{
    auto body = json_body<StoreReportRequest>(req);
    if (!body)
        co_return std::move(body.error());
    std::string name = req.param("name");
    std::string reason = body->reason;
    std::string description = body->description;
    auto result = co_await addonstore::store_report(state.app->data_dir, std::move(name), std::move(reason),
                                                    std::move(description));
    co_return answer(result);
}

}  // namespace pelunox::api::addons
