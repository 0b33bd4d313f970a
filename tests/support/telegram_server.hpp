#pragma once
// A scripted Telegram Bot API on 127.0.0.1, for tests of the "native"
// channel runtime. It serves the two methods the runtime uses under any bot
// token: getUpdates answers with the next scripted reply (an update batch,
// a refusal, any raw reply) and, once the script is spent, with an empty
// batch; sendMessage records the message and answers ok, or with the next
// scripted sendMessage reply.
//
//   TelegramServer bot;
//   bot.push_updates(TelegramServer::batch({TelegramServer::text_update(10, 42, "hi")}));
//   channel.config["base_url"] = bot.base_url();
//   ... bot.wait_for_polls(2) ... bot.offsets() == {1, 11} ...

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scripted_server.hpp"

namespace pelunox::test {

class TelegramServer {
public:
    TelegramServer();
    ~TelegramServer();

    // "http://127.0.0.1:<port>", the channel's "base_url".
    std::string base_url() const;

    // {"ok":true,"result":[...]}.
    static Reply batch(const std::vector<nlohmann::ordered_json>& updates);
    // {"update_id": id, "message": {"message_id": id, "from": {"id": from},
    // "chat": {"id": from, "type": "private"}, "text": text}}.
    static nlohmann::ordered_json text_update(int64_t update_id, int64_t from, std::string text);
    // {"ok":false,"error_code":status,"description":...} with that status,
    // and "parameters": {"retry_after": n} when n > 0.
    static Reply refusal(int status, int retry_after = 0);

    void push_updates(Reply reply);
    void push_send_reply(Reply reply);

    // Every getUpdates seen so far: the path (token included) and offset.
    struct Poll {
        std::string target;
        int64_t offset = -1;
        std::string timeout;
    };
    std::vector<Poll> polls() const;
    std::vector<int64_t> offsets() const;
    // The JSON bodies of every sendMessage, in order.
    std::vector<nlohmann::ordered_json> sent() const;

    bool wait_for_polls(size_t n, std::chrono::milliseconds timeout = 10s) const;
    bool wait_for_sent(size_t n, std::chrono::milliseconds timeout = 10s) const;

private:
    struct State;
    std::shared_ptr<State> state_;
    ScriptedServer server_;
};

}  // namespace pelunox::test
