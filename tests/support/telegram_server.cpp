#include "support/telegram_server.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace pelunox::test {

using ojson = nlohmann::ordered_json;

struct TelegramServer::State {
    mutable std::mutex mu;
    mutable std::condition_variable changed;
    std::deque<Reply> updates;
    std::deque<Reply> send_replies;
    std::vector<Poll> polls;
    std::vector<ojson> sent;
};

namespace {

// The value of one query parameter, or empty.
std::string query_value(const std::string& target, const std::string& name)
{
    auto q = target.find('?');
    if (q == std::string::npos)
        return {};
    std::string query = target.substr(q + 1);
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        std::string pair = query.substr(start, end - start);
        if (pair.starts_with(name + "="))
            return pair.substr(name.size() + 1);
        start = end + 1;
    }
    return {};
}

bool method_is(const std::string& target, std::string_view method)
{
    auto path = target.substr(0, target.find('?'));
    return path.ends_with("/" + std::string(method));
}

}  // namespace

TelegramServer::TelegramServer() : state_(std::make_shared<State>())
{
    server_.on_request([state = state_](const Received& r) {
        std::unique_lock lock(state->mu);
        Reply reply;
        if (method_is(r.target, "getUpdates")) {
            Poll poll{r.target, -1, query_value(r.target, "timeout")};
            auto offset = query_value(r.target, "offset");
            if (!offset.empty())
                poll.offset = std::stoll(offset);
            state->polls.push_back(std::move(poll));
            if (state->updates.empty()) {
                reply = batch({});
                // An idle long poll answers a little later, as the real one
                // would after its wait, so the client does not spin.
                reply.delay_head(50ms);
            } else {
                reply = std::move(state->updates.front());
                state->updates.pop_front();
            }
        } else if (method_is(r.target, "sendMessage")) {
            state->sent.push_back(ojson::parse(r.body, nullptr, false));
            if (state->send_replies.empty()) {
                reply = Reply::json(200, R"({"ok":true,"result":{"message_id":1}})");
            } else {
                reply = std::move(state->send_replies.front());
                state->send_replies.pop_front();
            }
        } else {
            reply = Reply::json(404, R"({"ok":false,"error_code":404,"description":"Not Found"})");
        }
        state->changed.notify_all();
        return reply;
    });
}

TelegramServer::~TelegramServer() = default;

std::string TelegramServer::base_url() const { return server_.url(); }

Reply TelegramServer::batch(const std::vector<ojson>& updates)
{
    ojson body = {{"ok", true}, {"result", ojson::array()}};
    for (const auto& u : updates)
        body["result"].push_back(u);
    return Reply::json(200, body.dump());
}

ojson TelegramServer::text_update(int64_t update_id, int64_t from, std::string text)
{
    return {{"update_id", update_id},
            {"message",
             {{"message_id", update_id},
              {"from", {{"id", from}, {"is_bot", false}}},
              {"chat", {{"id", from}, {"type", "private"}}},
              {"text", std::move(text)}}}};
}

Reply TelegramServer::refusal(int status, int retry_after)
{
    ojson body = {{"ok", false}, {"error_code", status}, {"description", "refused"}};
    if (retry_after > 0)
        body["parameters"] = {{"retry_after", retry_after}};
    return Reply::json(status, body.dump());
}

void TelegramServer::push_updates(Reply reply)
{
    std::lock_guard lock(state_->mu);
    state_->updates.push_back(std::move(reply));
}

void TelegramServer::push_send_reply(Reply reply)
{
    std::lock_guard lock(state_->mu);
    state_->send_replies.push_back(std::move(reply));
}

std::vector<TelegramServer::Poll> TelegramServer::polls() const
{
    std::lock_guard lock(state_->mu);
    return state_->polls;
}

std::vector<int64_t> TelegramServer::offsets() const
{
    std::vector<int64_t> out;
    for (const auto& p : polls())
        out.push_back(p.offset);
    return out;
}

std::vector<ojson> TelegramServer::sent() const
{
    std::lock_guard lock(state_->mu);
    return state_->sent;
}

bool TelegramServer::wait_for_polls(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_->mu);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->polls.size() >= n; });
}

bool TelegramServer::wait_for_sent(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_->mu);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->sent.size() >= n; });
}

}  // namespace pelunox::test
