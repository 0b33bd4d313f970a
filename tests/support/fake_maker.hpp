#pragma once
// A fake of the maker's web service and web site on 127.0.0.1, on top of
// ScriptedServer: the sign-in page (which sends the browser back to its
// redirect URI with a code and the state), the code exchange, the profile
// (GET and PATCH /api/auth/me), the gateway's model catalogue, the relay
// grant and the reports endpoint. Each answers a default until the test
// gives its path a reply of its own; every request is recorded.
//
//   FakeMaker maker;
//   ScopedEnv service("PELUNOX_MAKER_URL", maker.base());
//   ScopedEnv site("PELUNOX_MAKER_SITE_URL", maker.base());
//   maker.reply("GET", "/v1/models", Reply::json(200, R"({"data": [...]})"));

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/scripted_server.hpp"

namespace pelunox::test {

class FakeMaker {
public:
    // The code the sign-in page hands out.
    static constexpr const char* kCode = "code-1";

    FakeMaker();

    // "http://127.0.0.1:<port>": the service base URL and the site URL alike.
    std::string base() const { return server_.url(); }

    // Every request to METHOD and path (query not counted) gets this reply.
    void reply(const std::string& method, const std::string& path, Reply reply);

    std::vector<Received> requests() const { return server_.requests(); }
    std::vector<Received> requests_to(const std::string& method, const std::string& path) const;
    // Waits until `n` requests to METHOD and path have arrived.
    bool wait_for(const std::string& method, const std::string& path, size_t n = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    Reply answer(const Received& request);

    ScriptedServer server_;
    mutable std::mutex mu_;
    std::map<std::pair<std::string, std::string>, Reply> fixed_;
};

// The value of a query parameter of a URL or target, percent-decoded.
std::string url_query_value(const std::string& target, const std::string& key);

}  // namespace pelunox::test
