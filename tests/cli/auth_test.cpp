// `pelunox cli auth` run as a program against a fake device-authorization
// service on 127.0.0.1 (given with --api): the codes it hands out, the
// answers of its token endpoint poll by poll, and the time between polls.
// The browser is a stub xdg-open, first on a private PATH, that records its
// argument. The sign-ins that poll wait the real five seconds between
// requests, so they run side by side.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "auth_pelunox/account.hpp"
#include "core/json/json.hpp"
#include "run_program.hpp"
#include "support/ports.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::cli::testing {
namespace {

namespace fs = std::filesystem;
using pelunox::test::Reply;
using pelunox::test::ScriptedServer;
using W = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Sign-in tests script a DeviceService on a loopback port, build an AuthCli with its own data
// directory and environment, run the driver as a child process and compare standard output,
// standard error and exit status. Afterwards they read back the requests the service received, the
// record file, and the file left by the stub browser. The answers of the service are fixed at
// construction and used up in order. Changes to an AuthCli's env must come before the run that
// needs them, because the child gets its environment at start.
const std::string kInstructions =
    "To authenticate, open the following URL in your browser:\n\n    {uri}\n\nAnd enter the code: WDJB-MJHT\n\n";
// This line goes to standard error, so standard output holds just the instructions and the result
// of a successful sign-in.
const std::string kWaiting = "Waiting for authorization...\n";
// Printed on standard output although it comes with status 1; the status checks expect standard
// error to stay empty.
const std::string kNotLoggedIn = "Not logged in. Run `pelunox cli auth login`.\n";

std::string instructions(const std::string& uri)
{
    // The 5 is the length of the "{uri}" placeholder. The user code is fixed in the text, so this
    // helper fits only a service that hands out WDJB-MJHT.
    std::string s = kInstructions;
    return s.replace(s.find("{uri}"), 5, uri);
}

// Status 400 carries both the answers that keep the polling going and those that end it, so the
// client has to decide by the code in the body, not by the status.
Reply oauth_error(const std::string& code) { return Reply::json(400, Json{{"error", code}}.dump()); }

// The maker's service: one device-authorization answer, then the token
// answers in order, the arrival time of each request kept.
class DeviceService {
public:
    // An empty token list suits tests that must end before the first poll. The request handler
    // captures this, so the object has to stay at one address while its server runs.
    explicit DeviceService(std::vector<Reply> tokens, std::optional<Reply> authorize = std::nullopt)
        : tokens_(std::move(tokens))
    {
        // Built in the body rather than the initializer list because the default answer contains
        // the server's own URL. Its expires_in of 1 second would be over before the first poll,
        // yet the sign-in that polls for about 20 seconds must still succeed.
        authorize_ = authorize ? std::move(*authorize)
                               : Reply::json(200, Json{{"device_code", "dev-1"},
                                                       {"user_code", "WDJB-MJHT"},
                                                       {"verification_uri", server_.url("/device")},
                                                       // Not read: the client keeps its own pace.
                                                       {"interval", 1},
                                                       {"expires_in", 1}}
                                                      .dump());
        // The lock guards the answer index and the arrival times, which gap() reads from the
        // test's thread.
        server_.on_request([this](const test::Received& r) {
            std::lock_guard lock(mu_);
            // Recorded before the answer is chosen, so the authorization request counts too. In a
            // sign-in, index 0 is the authorization and index 1 the first poll, the same numbering
            // as requests().
            arrivals_.push_back(Clock::now());
            // Matching the end of the target lets a base with a trailing slash, whose target
            // begins with a double slash, still reach the authorization answer.
            if (r.target.ends_with("/api/auth/device/authorize"))
                return authorize_;
            // When the script runs out, one poll too many gets a 500 instead of a repeat of the
            // last answer, so it does not pass unnoticed.
            if (next_ < tokens_.size())
                return tokens_[next_++];
            return Reply::text(500, "no scripted token answer");
        });
    }

    std::string base() const { return server_.url(); }
    std::vector<test::Received> requests() const { return server_.requests(); }
    // Seconds between request i-1 and request i.
    double gap(size_t i) const
    {
        std::lock_guard lock(mu_);
        // Needs i of at least 1. With 0 the subtraction wraps to a huge index and at() throws, as
        // it does for a request that did not arrive, instead of reading outside the vector.
        return std::chrono::duration<double>(arrivals_.at(i) - arrivals_.at(i - 1)).count();
    }

private:
    // Declared before the other members so that it exists when the constructor body asks it for
    // its URL.
    ScriptedServer server_;
    Reply authorize_;
    std::vector<Reply> tokens_;
    size_t next_ = 0;
    std::vector<Clock::time_point> arrivals_;
    // Mutable so that the const gap() can lock it.
    mutable std::mutex mu_;
};

struct AuthCli {
    AuthCli()
    {
        fs::create_directories(bin());
        fs::path stub = bin() / "xdg-open";
        // The stub writes to a temporary name and then renames it, so opened(), which waits for
        // the file to exist, cannot read a half-written one. The printf adds the line feed that
        // the expected browser argument ends with.
        test::write_text(stub, "#!/bin/sh\nprintf '%s\\n' \"$*\" > \"$0.tmp\" && mv \"$0.tmp\" \"" +
                                   opened_file().string() + "\"\n");
        // Without the execute bit the search along PATH would pass over the stub and could reach a
        // real xdg-open in /usr/bin.
        fs::permissions(stub, fs::perms::owner_all);
        // The system directories stay on PATH behind the stub because its script needs mv. The
        // member maker has its value by now, since default member initializers run before the
        // constructor body.
        env = {{"PELUNOX_DATA_DIR", data.path().string()},
               {"PATH", bin().string() + ":/usr/bin:/bin"},
               {"BROWSER", ""},
               // The maker's own service, for what the sign-in stores and
               // the catalogue refresh it starts: a closed local port.
               {"PELUNOX_MAKER_URL", maker}};
    }
    fs::path bin() const { return data.path() / "bin"; }
    fs::path opened_file() const { return data.path() / "opened.txt"; }
    // The path comes from the product's own function, so the tests follow if the record's place in
    // the data directory changes.
    fs::path record_file() const { return auth_pelunox::auth_path(data.path()); }

    // Each call starts a new process, so one run can affect the next only through files such as
    // those in the data directory.
    Ran run(const W& args) const { return run_program(CLI_DRIVER, args, env); }

    // What the stub browser was given; empty when it has not run.
    std::string opened(std::chrono::milliseconds wait = 10s) const
    {
        // The command may end before the browser stub has written its file, hence the wait of up
        // to 10 seconds in 20 ms steps. Tests that expect no browser pass 0ms and look once.
        auto until = Clock::now() + wait;
        while (!fs::exists(opened_file()) && Clock::now() < until)
            std::this_thread::sleep_for(20ms);
        return test::read_text(opened_file());
    }

    // Writes the JSON as given instead of going through the product's own saving code, so a test
    // can store incomplete records or fields of the wrong type, such as a user_id that is a
    // string.
    void store(const Json& record) const { test::write_text(record_file(), record.dump()); }
    auth_pelunox::PelunoxAuth stored() const { return auth_pelunox::load_auth(data.path()); }

    test::TempDir data;
    // The constructor copies this value into env, so a test that changes it later has to set
    // PELUNOX_MAKER_URL as well.
    std::string maker = "http://127.0.0.1:" + std::to_string(test::free_port());
    std::map<std::string, std::string> env;
};

// Its token differs from those the services hand out, which lets a test tell an untouched record
// from a replaced one.
const Json kOldRecord{{"base_url", "https://old.example/v1"}, {"api_token", "old-token"}, {"display_name", "Old"}};

TEST(CliAuth, StatusWhoamiAndLogout)
{
    struct Row {
        std::optional<Json> record;
        std::string out;
        int status;
    };
    // The rows fix the order in which a name is chosen: display_name, then email, then phone, then
    // nothing. An empty token counts as not logged in even when a name is present. The user_id
    // line appears for integers, negative ones included, but not for the string "7".
    for (const auto& row : {
             Row{std::nullopt, kNotLoggedIn, 1},
             Row{Json{{"api_token", ""}, {"display_name", "Nobody"}}, kNotLoggedIn, 1},
             Row{Json{{"api_token", "t"}, {"display_name", "Dana"}, {"email", "d@x"}, {"user_id", 12}},
                 "Logged in as: Dana\nuser_id: 12\n", 0},
             Row{Json{{"api_token", "t"}, {"email", "d@x"}, {"phone", "+98"}, {"user_id", -3}},
                 "Logged in as: d@x\nuser_id: -3\n", 0},
             Row{Json{{"api_token", "t"}, {"phone", "+98"}, {"user_id", "7"}}, "Logged in as: +98\n", 0},
             Row{Json{{"api_token", "t"}}, "Logged in as: \n", 0},
         }) {
        AuthCli cli;
        if (row.record)
            cli.store(*row.record);
        std::string label = row.record ? row.record->dump() : "(no record)";
        for (const char* word : {"status", "whoami"}) {
            // The value "ignored" is no usable address; both words answer from the stored record
            // and must accept the flag without using it.
            auto r = cli.run({"auth", word, "--api", "ignored"});
            EXPECT_EQ(r.out, row.out) << word << " " << label;
            EXPECT_EQ(r.err, "") << word << " " << label;
            EXPECT_EQ(r.status, row.status) << word << " " << label;
        }
    }

    AuthCli cli;
    cli.store(kOldRecord);
    // A neighbour in the same folder shows that logout removes the record file alone and not the
    // directory around it.
    test::write_text(cli.record_file().parent_path() / "other.json", "{}");
    for (int i = 0; i < 2; ++i) {  // the second time there is nothing to remove
        auto r = cli.run({"auth", "logout"});
        EXPECT_EQ(r.out, "Logged out.\n");
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_FALSE(fs::exists(cli.record_file()));
    EXPECT_TRUE(fs::exists(cli.record_file().parent_path() / "other.json"));
    EXPECT_EQ(cli.run({"auth", "status"}).status, 1);
}

// Failures before the first poll: nothing is shown, stored or opened.
TEST(CliAuth, DeviceAuthorizationFailures)
{
    struct Row {
        std::optional<Reply> authorize;
        std::string err;
    };
    // Status 299 is still in the success range, so that row fails on its empty body and not on its
    // status. In the next row user_code is a number, not a string, and the last row lacks
    // device_code.
    for (const auto& row : {
             Row{Reply::text(503, "busy right now"), "error: device authorize failed (HTTP 503 Service Unavailable): busy right now\n"},
             Row{Reply::text(299, ""), "error: server did not return a device code\n"},
             Row{Reply::json(200, R"({"device_code":"d","user_code":7})"), "error: server did not return a device code\n"},
             Row{Reply::json(200, R"({"user_code":"U","verification_uri":"http://x"})"),
                 "error: server did not return a device code\n"},
         }) {
        DeviceService service({}, row.authorize);
        AuthCli cli;
        cli.store(kOldRecord);
        auto r = cli.run({"auth", "login", "--api", service.base()});
        EXPECT_EQ(r.out, "") << row.err;
        // The exact comparison also shows that the waiting line was not printed.
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.status, 1) << row.err;
        EXPECT_EQ(cli.stored().api_token, "old-token") << row.err;
        EXPECT_EQ(cli.opened(0ms), "") << row.err;
    }

    // The request as sent: a bare POST, the base joined as text (a trailing
    // slash doubles); the later --api wins, a last bare --api is ignored.
    DeviceService service({}, Reply::text(500, ""));
    AuthCli cli;
    // There is no `login` word here: `auth` followed by flags alone starts a sign-in as well.
    auto r = cli.run({"auth", "--api", "http://127.0.0.1:1", "--api", service.base() + "/", "--api"});
    EXPECT_EQ(r.err, "error: device authorize failed (HTTP 500 Internal Server Error): \n");
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "//api/auth/device/authorize");
    EXPECT_EQ(sent.body, "");
    EXPECT_FALSE(sent.header("content-type"));

    std::string closed = "http://127.0.0.1:" + std::to_string(test::free_port());
    auto unreachable = cli.run({"auth", "login", "--api", closed});
    EXPECT_EQ(unreachable.status, 1);
    // Only the start is compared because the reason after the colon comes from the network layer.
    EXPECT_TRUE(unreachable.err.starts_with("error: could not reach " + closed + ": ")) << unreachable.err;
    // The first line feed must be the last character, so the error is one line. On an empty string
    // both sides would be npos; the check above rules that out.
    EXPECT_EQ(unreachable.err.find('\n'), unreachable.err.size() - 1) << unreachable.err;
}

// Whole sign-ins, side by side: each waits five seconds before every poll
// and five more after a slow_down.
TEST(CliAuth, PollingUntilTheServiceDecides)
{
    // The empty display_name must be stored as it is, while the greeting falls back to the email
    // address.
    const Json user{{"id", -42}, {"phone", "+98 912"}, {"language", "fa"}, {"display_name", ""}, {"email", "a@b.c"}};
    const Reply success = Reply::json(200, Json{{"api_token", "tok-new"}, {"refresh_token", "ref-new"}, {"user", user}}.dump());

    // slow_down, pending, success with the stub browser; an old record
    // is replaced whole.
    DeviceService happy({oauth_error("slow_down"), oauth_error("authorization_pending"), success});
    AuthCli happy_cli;
    happy_cli.store(kOldRecord);
    // A gateway that never answers the catalogue refresh: the command ends
    // without waiting for it.
    ScriptedServer gateway;
    gateway.on_request([](const test::Received&) { return Reply::text(200, "").hang(); });
    // Both have to change before the run starts on its own thread: env for the child process, and
    // maker for the expected base_url further down.
    happy_cli.env["PELUNOX_MAKER_URL"] = happy_cli.maker = gateway.url();
    // The launch policy matters: without std::launch::async the run could be put off until get()
    // and the sign-ins would follow one another. The future is declared after the objects the
    // lambda refers to, so its destructor waits for the run while they still exist.
    auto happy_run = std::async(std::launch::async, [&] {
        return happy_cli.run({"auth", "login", "--api", "http://127.0.0.1:1", "--api", happy.base()});
    });

    struct Row {
        std::string name;
        std::vector<Reply> tokens;
        std::string err;  // the whole line, or its start when it has no line feed
    };
    // Unexpected answers are reported from the parsed JSON, so the spaces in the invalid_grant
    // body disappear and a body that is not JSON shows as null. A 200 without a usable token is an
    // error of its own, and an unreadable Content-Length counts as a failed poll.
    const std::vector<Row> rows{
        {"denied", {oauth_error("access_denied")}, "error: authorization denied in the browser\n"},
        {"expired",
         {oauth_error("authorization_pending"), oauth_error("expired_token")},
         "error: the code expired before you approved it \xE2\x80\x94 run `pelunox cli auth login` again\n"},
        {"other error", {Reply::json(401, R"({"error": "invalid_grant", "n": 1})")},
         "error: unexpected response (HTTP 401 Unauthorized): {\"error\":\"invalid_grant\",\"n\":1}\n"},
        {"not JSON", {Reply::text(502, "<html>")}, "error: unexpected response (HTTP 502 Bad Gateway): null\n"},
        {"unknown status", {Reply::json(499, "{}")}, "error: unexpected response (HTTP 499 <unknown status code>): {}\n"},
        {"no token", {Reply::json(200, R"({"api_token": "", "user": {"display_name": "X"}})")},
         "error: login succeeded but no token returned\n"},
        {"success not JSON", {Reply::text(200, "ok")}, "error: login succeeded but no token returned\n"},
        {"broken answer", {Reply::text(200, "{}").header("Content-Length", "x")}, "error: poll failed: "},
    };
    // These vectors share the index of rows. The pointers keep services and clients at fixed
    // addresses while the vectors grow, and runs comes last so that its futures are waited for
    // before the rest is destroyed.
    std::vector<std::unique_ptr<DeviceService>> services;
    std::vector<std::string> bases;
    std::vector<std::unique_ptr<AuthCli>> clis;
    std::vector<std::future<Ran>> runs;
    for (const auto& row : rows) {
        services.push_back(std::make_unique<DeviceService>(row.tokens));
        bases.push_back(services.back()->base());
        clis.push_back(std::make_unique<AuthCli>());
        clis.back()->store(kOldRecord);
        // The base is copied into the lambda because bases may reallocate on a later push_back
        // while this run is still reading it.
        runs.push_back(std::async(std::launch::async, [cli = clis.back().get(), base = bases.back()] {
            return cli->run({"auth", "--no-browser", "--api", base});
        }));
    }

    // One after another these eight runs would take about 45 seconds, seven with one poll and one
    // with two; side by side the longest takes about 10.
    for (size_t i = 0; i < rows.size(); ++i) {
        Ran r = runs[i].get();
        const auto& row = rows[i];
        EXPECT_EQ(r.out, instructions(bases[i] + "/device")) << row.name;
        if (row.err.ends_with("\n"))
            EXPECT_EQ(r.err, kWaiting + row.err) << row.name;
        else
            EXPECT_TRUE(r.err.starts_with(kWaiting + row.err)) << row.name << ": " << r.err;
        EXPECT_EQ(r.status, 1) << row.name;
        EXPECT_EQ(clis[i]->stored().api_token, "old-token") << row.name;
        EXPECT_EQ(clis[i]->opened(0ms), "") << row.name;
    }

    Ran r = happy_run.get();
    EXPECT_EQ(r.out, instructions(happy.base() + "/device") + "Login successful.\nLogged in as: a@b.c\n");
    EXPECT_EQ(r.err, kWaiting);
    EXPECT_EQ(r.status, 0);
    // The browser gets the address with the user code appended, while the printed instructions
    // show the bare address.
    EXPECT_EQ(happy_cli.opened(), happy.base() + "/device?user_code=WDJB-MJHT\n");

    auto requests = happy.requests();
    // One authorization and three polls. The assertion stops the test before the indexing below
    // could go out of range.
    ASSERT_EQ(requests.size(), 4u);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(requests[i].target, "/api/auth/device/token");
        EXPECT_EQ(requests[i].body,
                  R"({"grant_type":"urn:ietf:params:oauth:grant-type:device_code","device_code":"dev-1"})");
        EXPECT_EQ(requests[i].header("content-type").value_or(""), "application/json");
    }
    // The bounds sit just under 5 and 10 seconds because arrival times at the server vary a
    // little. The upper bound of 9 for the last gap tells a normal wait of 5 from a repeated one
    // of 10.
    EXPECT_GE(happy.gap(1), 4.9);
    EXPECT_GE(happy.gap(2), 9.9) << "slow_down adds five seconds";
    EXPECT_GE(happy.gap(3), 4.9);
    EXPECT_LT(happy.gap(3), 9.0) << "the extra wait applies once";

    auto stored = happy_cli.stored();
    ASSERT_TRUE(stored.logged_in_at);
    EXPECT_TRUE(stored.logged_in_at->ends_with("+00:00")) << *stored.logged_in_at;
    // The base_url comes from the maker address, not from --api. The sign-in time cannot be known
    // beforehand, so it is taken over from the stored record after its UTC ending was checked. The
    // values are positional and must follow the field order of PelunoxAuth.
    auth_pelunox::PelunoxAuth expected{happy_cli.maker + "/v1",
                                       "tok-new", "ref-new", "+98 912", -42, stored.logged_in_at, "fa", "", "a@b.c"};
    EXPECT_EQ(stored, expected);
    struct stat st{};
    ASSERT_EQ(::stat(happy_cli.record_file().c_str(), &st), 0);
    // The record holds tokens, so its owner alone may read or write it, even though a file was
    // already there before the sign-in.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    auto status = happy_cli.run({"auth", "whoami"});
    EXPECT_EQ(status.out, "Logged in as: a@b.c\nuser_id: -42\n");
}

// A sign-in record that cannot be written is the result: reported, never
// announced as a success.
TEST(CliAuth, UnwritableRecordFailsTheSignIn)
{
    DeviceService service({Reply::json(200, R"({"api_token":"tok","user":{"display_name":"D"}})")});
    AuthCli cli;
    // This makes the record path itself a non-empty directory, which a file cannot replace. Unlike
    // removed permissions, it also stops a test run as root.
    fs::create_directories(cli.record_file() / "in-the-way");
    auto r = cli.run({"auth", "--no-browser", "--api", service.base()});
    EXPECT_EQ(r.out, instructions(service.base() + "/device"));
    EXPECT_TRUE(r.err.starts_with(kWaiting + "error: could not store the sign-in in " + cli.record_file().string() +
                                  ": "))
        << r.err;
    EXPECT_EQ(r.status, 1);
}

// On a terminal the service's texts cannot drive it: their control
// characters arrive as visible symbols.
TEST(CliAuth, ServiceTextOnATerminalIsShownNotObeyed)
{
    // The escape sequences would set the clipboard, clear the screen and move the cursor up if a
    // terminal received them raw.
    DeviceService service(
        {Reply::json(200, Json{{"api_token", "tok"}, {"user", {{"display_name", "Eve\x1b]52;c;aGk=\x07"}}}}.dump())},
        Reply::json(200, Json{{"device_code", "d"}, {"user_code", "AB\x1b[2JCD"}, {"verification_uri", "http://x/\x1b[1A"}}
                             .dump()));
    AuthCli cli;
    std::string command = std::string(CLI_DRIVER) + " auth --no-browser --api " + service.base();
    // script gives the command a pseudo-terminal, so its standard output is a terminal and not a
    // pipe. The -e flag passes on the command's exit status, and -q leaves out script's own
    // messages.
    auto r = run_program("/usr/bin/script", {"-q", "-e", "-c", command, "/dev/null"}, cli.env);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    // Each control character becomes the Unicode symbol at 0x2400 plus its value: 0x1B turns into
    // U+241B, the bytes E2 90 9B, and 0x07 into U+2407. The printable rest of the sequence stays
    // as text.
    EXPECT_NE(r.out.find("And enter the code: AB\xE2\x90\x9B[2JCD"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Logged in as: Eve\xE2\x90\x9B]52;c;aGk=\xE2\x90\x87"), std::string::npos) << r.out;
    // The record keeps what the service said.
    EXPECT_EQ(cli.stored().display_name, "Eve\x1b]52;c;aGk=\x07");
}

}  // namespace
}  // namespace pelunox::cli::testing
