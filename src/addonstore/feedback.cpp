/*
 * Sends a user's rating, comment, comment deletion or report to the store. Each coroutine appends
 * its action to the addon's item URL and leaves the token, the sending and the mapping of failures
 * to store_json_call, whose answer is returned unchanged.
 */
#include "addonstore/feedback.hpp"

namespace pelunox::addonstore {

asio::awaitable<StoreAnswer> store_rate(std::filesystem::path data_dir, std::string name, std::uint8_t stars)
{
    Json body = Json::object();
    // Written as a JSON number, so five stars become {"stars": 5}. The value is passed on as
    // given.
    body["stars"] = stars;
    std::string url = item_url(name) + "/rate";
    std::string method = "POST";
    std::optional<Json> payload(std::move(body));
    auto answer = co_await store_json_call(std::move(data_dir), std::move(method), std::move(url), std::move(payload));
    co_return answer;
}

asio::awaitable<StoreAnswer> store_comment(std::filesystem::path data_dir, std::string name, std::string text)
{
    Json body = Json::object();
    body["text"] = std::move(text);
    std::string url = item_url(name) + "/comment";
    std::string method = "POST";
    std::optional<Json> payload(std::move(body));
    auto answer = co_await store_json_call(std::move(data_dir), std::move(method), std::move(url), std::move(payload));
    co_return answer;
}

asio::awaitable<StoreAnswer> store_comment_delete(std::filesystem::path data_dir, std::string name,
                                                  std::int64_t comment_id)
{
    std::string url = item_url(name) + "/comments/" + std::to_string(comment_id);
    std::string method = "DELETE";
    // The comment is named by the URL alone, as in "/comments/42". The empty optional makes
    // store_json_call send neither a body nor a Content-Type.
    std::optional<Json> payload;
    auto answer = co_await store_json_call(std::move(data_dir), std::move(method), std::move(url), std::move(payload));
    co_return answer;
}

asio::awaitable<StoreAnswer> store_report(std::filesystem::path data_dir, std::string name, std::string reason,
                                          std::string description)
{
    Json body = Json::object();
    body["reason"] = std::move(reason);
    // Both keys are sent in every report; an empty description goes out as "".
    body["description"] = std::move(description);
    std::string url = item_url(name) + "/report";
    std::string method = "POST";
    std::optional<Json> payload(std::move(body));
    auto answer = co_await store_json_call(std::move(data_dir), std::move(method), std::move(url), std::move(payload));
    co_return answer;
}

}  // namespace pelunox::addonstore
