// Where the model's web_fetch may connect: public addresses only, unless
// private ones are allowed; the check holds for names and redirects, and
// every request is marked so that this system's own API refuses it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <string>
#include <vector>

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
    const bool before = tools::private_web_fetch_allowed();
    tools::allow_private_web_fetch(private_allowed);
    std::string answer = block_on(tools::web_fetch(url));
    tools::allow_private_web_fetch(before);
    return answer;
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
                                     "reached from here while the guard's setting allow_private_network is off "
                                     "(Settings \u2192 Guard)" +
                                     hint))
            << answer;
    }
    EXPECT_EQ(server.request_count(), 0u) << "nothing was sent";

    // Allowed, the pages arrive, marked on every hop.
    EXPECT_EQ(model_fetch(server.url("/hop"), true), "URL: " + server.url("/hop") + "\n\n1");
    EXPECT_EQ(server.request_count(), 2u);
}

// Where the model may open a page: the host read as a browser reads it,
// every address it stands for checked; this process's own API never, the
// rest of this machine and private networks only where allowed.
TEST(ModelReach, AddressesAPageMayBeOpenedAt)
{
    const std::uint16_t own_port = 47913;
    http::OwnPort registered(own_port);
    const std::string p = std::to_string(own_port);
    const std::string own = "127.0.0.1:" + p + " is this manager's own address, which the model's tools never reach";
    auto unreachable = [](const std::string& address) {
        return address + " is an address on this machine or a private network, which may not be reached from here "
                         "while the guard's setting allow_private_network is off (Settings \u2192 Guard)";
    };
    // Never, whatever the setting: where cloud machines hand out their
    // credentials.
    auto metadata = [](const std::string& address) {
        return address + " is a link-local address (where cloud machines answer with their credentials), which the "
                         "model's tools never reach";
    };
    const std::string invalid = "it is not a valid web address";
    // Any interface address of this machine with the own port is the API too.
    std::string interface_address;
    {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (ifaddrs* i = list; i && interface_address.empty(); i = i->ifa_next)
                if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
                    std::string text = http::address_text(i->ifa_addr);
                    if (!text.starts_with("127."))
                        interface_address = text;
                }
            freeifaddrs(list);
        }
    }
    struct Case {
        std::string url;
        std::string refused;  // with private addresses refused
        std::string allowed;  // with them allowed
    };
    std::vector<Case> cases = {
        {"http://127.0.0.1:" + p + "/api/providers", own, own},
        {"HTTP://LOCALHOST:" + p + "/", own, own},
        {"http://app.localhost:" + p + "/", own, own},
        {"http://[::1]:" + p + "/",
         "[::1]:" + p + " is this manager's own address, which the model's tools never reach",
         "[::1]:" + p + " is this manager's own address, which the model's tools never reach"},
        {"http://[::ffff:127.0.0.1]:" + p + "/",
         "[::ffff:127.0.0.1]:" + p + " is this manager's own address, which the model's tools never reach",
         "[::ffff:127.0.0.1]:" + p + " is this manager's own address, which the model's tools never reach"},
        {"http://0.0.0.0:" + p + "/",
         "0.0.0.0:" + p + " is this manager's own address, which the model's tools never reach",
         "0.0.0.0:" + p + " is this manager's own address, which the model's tools never reach"},
        // Spellings of 127.0.0.1 a browser accepts.
        {"http://2130706433:" + p + "/", own, own},
        {"http://0177.0.0.1:" + p + "/", own, own},
        {"http://0x7f.1:" + p + "/", own, own},
        {"http://127.1:" + p + "/", own, own},
        {"http://127.0.0.1.:" + p + "/", own, own},
        {"http://%31%32%37.0.0.1:" + p + "/", own, own},
        {" \thttp://127.0.\n0.1:" + p + "/ ", own, own},
        {"http://example.com@127.0.0.1:" + p + "/", own, own},
        {"http://127.0.0.1:" + p + "\\@example.com/", own, own},
        // Read as a browser reads it the host is a.test; libcurl (and git on
        // it) would connect to 127.0.0.1, so that is checked too.
        {"http://a.test\\@127.0.0.1:" + p + "/", own, own},
        {"http://a@b@127.0.0.1:" + p + "/", own, own},
        {"http://b\xC3\xBC" "cher.localhost:" + p + "/", own, own},  // its ASCII form is under localhost
        {"http://a.test\\@10.1.2.3/", unreachable("10.1.2.3"), ""},
        {"http:\\\\127.0.0.1:" + p + "/", own, own},
        {"ws://127.0.0.1:" + p + "/api/events", own, own},
        // The rest of this machine and private networks.
        {"http://127.0.0.1:" + std::to_string(own_port + 1) + "/", unreachable("127.0.0.1"), ""},
        {"http://localhost/", unreachable("127.0.0.1"), ""},
        {"http://[::1]/", unreachable("::1"), ""},
        {"https://10.1.2.3/", unreachable("10.1.2.3"), ""},
        {"http://192.168.0.10:8080/", unreachable("192.168.0.10"), ""},
        {"http://[fe80::1]/", unreachable("fe80::1"), ""},
        // Metadata services, in the forms a browser reads as them.
        {"http://169.254.169.254/latest/meta-data/", metadata("169.254.169.254"), metadata("169.254.169.254")},
        {"http://169.254.0.1/", metadata("169.254.0.1"), metadata("169.254.0.1")},
        {"http://2852039166/", metadata("169.254.169.254"), metadata("169.254.169.254")},
        {"http://0xa9.0xfe.0xa9.0xfe/", metadata("169.254.169.254"), metadata("169.254.169.254")},
        {"http://[fd00:ec2::254]/", metadata("fd00:ec2::254"), metadata("fd00:ec2::254")},
        {"http://[::ffff:169.254.169.254]/", metadata("::ffff:169.254.169.254"), metadata("::ffff:169.254.169.254")},
        {"http://[64:ff9b::a9fe:a9fe]/", metadata("64:ff9b::a9fe:a9fe"), metadata("64:ff9b::a9fe:a9fe")},
        {"http://[2002:a9fe:a9fe::]/", metadata("2002:a9fe:a9fe::"), metadata("2002:a9fe:a9fe::")},
        // Public addresses, and what is not a network address at all.
        {"https://8.8.8.8/", "", ""},
        {"http://[2606:4700::1111]/", "", ""},
        {"about:blank", "", ""},
        {"data:text/html,<p>x</p>", "", ""},
        {"http://a.test/", "", ""},  // resolves nowhere, so leads nowhere
        // Addresses no browser would open.
        {"http://1.2.3.4.5/", invalid, invalid},
        {"http://256.0.0.1/", invalid, invalid},
        {"http://127.0.0.1:99999/", invalid, invalid},
        {"http://[::1/", invalid, invalid},
        {"http:///", invalid, invalid},
        {"http://exa mple.test/", invalid, invalid},
        {"http://a%2Fb.test/", invalid, invalid},
    };
    if (!interface_address.empty()) {
        std::string reason =
            interface_address + ":" + p + " is this manager's own address, which the model's tools never reach";
        cases.push_back({"http://" + interface_address + ":" + p + "/", reason, reason});
    }
    for (const auto& c : cases) {
        EXPECT_EQ(http::url_refusal(c.url, {.private_addresses = false}).value_or(""), c.refused) << c.url;
        EXPECT_EQ(http::url_refusal(c.url, {.private_addresses = true}).value_or(""), c.allowed) << c.url;
    }
}
