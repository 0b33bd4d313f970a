// Where the model's web_fetch may connect: public addresses only, unless
// private ones are allowed; the check holds for names and redirects, and
// every request is marked so that this system's own API refuses it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include "core/async.hpp"
#include "http/reach.hpp"
#include "support/scripted_server.hpp"
#include "tools/web.hpp"

using namespace pelunox;
using test::Received;
using test::Reply;
using test::ScriptedServer;

namespace {

bool public_text(const std::string& text)
{
    sockaddr_storage ss{};
    if (text.find(':') != std::string::npos) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
        in6->sin6_family = AF_INET6;
        EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr), 1) << text;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&ss);
        in->sin_family = AF_INET;
        EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &in->sin_addr), 1) << text;
    }
    return http::is_public_address(reinterpret_cast<const sockaddr*>(&ss));
}

std::string model_fetch(const std::string& url, bool private_allowed)
{
    tools::allow_private_web_fetch(private_allowed);
    return block_on(tools::web_fetch(url));
}

std::string host_swapped(std::string url, const std::string& host)
{
    return url.replace(url.find("127.0.0.1"), 9, host);
}

}  // namespace

TEST(ModelReach, AddressesThatArePublic)
{
    const std::pair<const char*, bool> cases[] = {
        {"8.8.8.8", true},          {"1.1.1.1", true},           {"172.32.0.1", true},
        {"127.0.0.1", false},       {"127.255.0.9", false},      {"10.1.2.3", false},
        {"172.16.0.1", false},      {"172.31.255.255", false},   {"192.168.1.1", false},
        {"169.254.169.254", false}, {"100.64.0.1", false},       {"0.0.0.0", false},
        {"224.0.0.1", false},       {"255.255.255.255", false},  {"198.18.0.1", false},
        {"2606:4700::1111", true},  {"::ffff:8.8.8.8", true},    {"::1", false},
        {"::", false},              {"fe80::1", false},          {"fc00::1", false},
        {"fd12:3456::1", false},    {"ff02::1", false},          {"::ffff:127.0.0.1", false},
        {"::ffff:10.0.0.1", false}, {"64:ff9b::7f00:1", false},  {"2002:7f00:1::", false},
        {"2002:808:808::", true},   {"2001:db8::1", false},      {"2001::1", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(public_text(text), expected) << text;
}

TEST(ModelReach, WebFetchRefusesThisMachineUnlessAllowed)
{
    ScriptedServer server;
    server.on_request([&server](const Received& r) {
        if (r.target == "/hop")
            return Reply::redirect(302, server.url("/land"));
        return Reply::text(200, r.header(http::kModelFetchHeader).value_or("unmarked"));
    });
    const std::string hint =
        ". The site may block plain requests \u2014 use search_web to find the content instead.";
    for (const std::string& url : {server.url("/land"), host_swapped(server.url("/land"), "localhost")}) {
        SCOPED_TRACE(url);
        // "localhost" may resolve to ::1 as well; the last address tried is named.
        std::string answer = model_fetch(url, false);
        EXPECT_TRUE(answer.starts_with("Could not fetch " + url + " over HTTP: 127.0.0.1 is an address") ||
                    answer.starts_with("Could not fetch " + url + " over HTTP: ::1 is an address"))
            << answer;
        EXPECT_TRUE(answer.ends_with(" is an address on this machine or a private network, which may not be "
                                     "reached from here" + hint))
            << answer;
    }
    EXPECT_EQ(server.request_count(), 0u) << "nothing was sent";

    // Allowed, the pages arrive, marked on every hop.
    EXPECT_EQ(model_fetch(server.url("/hop"), true), "URL: " + server.url("/hop") + "\n\n1");
    EXPECT_EQ(server.request_count(), 2u);
    tools::allow_private_web_fetch(false);
}
