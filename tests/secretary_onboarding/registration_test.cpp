// Registering web apps on a real application state in a temporary data
// directory: the id rule, normalisation, passwords in the secrets store,
// concurrent additions, and the removal of a removed app's browser profile.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "app/app_state.hpp"
#include "core/async.hpp"
#include "core/text/unicode.hpp"
#include "secretary/core/state.hpp"
#include "secrets/secrets_store.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/records.hpp"
#include "secretary/onboarding/registration.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_env.hpp"

namespace pelunox::secretary::login {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Registration : public ::testing::Test {
protected:
    Result<WebApp> add(std::string name, std::string url, std::string company = "default")
    {
        return add_app(*app, company, NewApp{.name = std::move(name), .url = std::move(url)});
    }

    test::TempDataDir dir;
    std::shared_ptr<app::AppState> app = ::pelunox::test::plugged_app(dir.path);
};

TEST_F(Registration, IdsAndAddressesFromWhatWasEntered)
{
    struct Case {
        const char* name;
        const char* url;
        const char* id;
        const char* stored_url;
    } cases[] = {
        {"  My Mail!  ", "mail.example.com", "my-mail", "https://mail.example.com"},
        {"Chat 2 Go", "https://chat.example.com", "chat-2-go", "https://chat.example.com"},
        {"---Inbox", "https://a.example.com", "inbox", "https://a.example.com"},
        {"Inbox---", "https://b.example.com", "inbox-2", "https://b.example.com"},
        // A name with no ASCII letter or digit: the host's label before its last dot.
        {"پیام‌رسان", "https://web.Talky.io/app/inbox", "talky", "https://web.Talky.io/app/inbox"},
        // A single label (its port attached) gives no label: "app".
        {"!!!", "localhost:8080", "app", "https://localhost:8080"},
        {"Up", "HTTP://up.example.com", "up", "HTTP://up.example.com"},
    };
    for (const auto& c : cases) {
        auto saved = add(c.name, c.url);
        ASSERT_TRUE(saved) << c.name << ": " << saved.error().message();
        EXPECT_EQ(saved->id, c.id);
        EXPECT_EQ(saved->url, c.stored_url);
        auto stored = secretary::manager_of(*app)->webapp_for("default", c.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->title, std::string(unicode_trim(c.name)));
        EXPECT_EQ(stored->status, "none");
        EXPECT_EQ(stored->pipeline, "");
    }
}

TEST_F(Registration, RefusesWhatCannotBeAnApp)
{
    struct Case {
        const char* name;
        const char* url;
        const char* error;
    } cases[] = {
        {"   ", "https://x.example.com", "the app name is required"},
        {"Mail", " \t ", "the app URL is required"},
        // Only web addresses: the Secretary's browser opens it and reads the
        // page back (a fix: any scheme used to be kept).
        {"Files", "file:///etc/passwd", "the app URL must be an http:// or https:// address"},
        {"Ftp", "ftp://files.example.com", "the app URL must be an http:// or https:// address"},
        {"Page", "chrome://settings", "the app URL must be an http:// or https:// address"},
    };
    for (const auto& c : cases) {
        auto saved = add(c.name, c.url);
        ASSERT_FALSE(saved) << c.name;
        EXPECT_EQ(saved.error().message(), c.error);
    }
    EXPECT_TRUE(secretary::manager_of(*app)->load_for("default").webapps.empty());
}

TEST_F(Registration, NormalisesModesAndKeepsPasswordsInTheSecretsStore)
{
    auto loose = add_app(*app, "default",
                         {.name = "A", .url = "a.example.com", .auth = "Public", .login_mode = "OTP", .usage = "Social"});
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->auth, "protected");
    EXPECT_EQ(loose->login_mode, "user");
    EXPECT_EQ(loose->usage, "work");

    // A public app ignores the user name and the password, even an empty name.
    auto open = add_app(*app, "default",
                        {.name = "B", .url = "b.example.com", .auth = "public", .login_mode = "credentials",
                         .password = "ignored"});
    ASSERT_TRUE(open);
    EXPECT_EQ(open->username, "");
    EXPECT_EQ(open->password_ref, "");

    auto no_user = add_app(*app, "default", {.name = "C", .url = "c.example.com", .login_mode = "credentials"});
    ASSERT_FALSE(no_user);
    EXPECT_EQ(no_user.error().message(), "credentials login needs a username (phone/email/username)");
    EXPECT_FALSE(secretary::manager_of(*app)->webapp_for("default", "c"));

    auto no_password = add_app(*app, "default",
                               {.name = "D", .url = "d.example.com", .login_mode = "credentials",
                                .username = "  +15550100  "});
    ASSERT_TRUE(no_password);
    EXPECT_EQ(no_password->username, "+15550100");
    EXPECT_EQ(no_password->password_ref, "");
    EXPECT_FALSE(app->secrets().lock()->get("secretary-app-d"));

    auto with_password = add_app(*app, "acme",
                                 {.name = "E", .url = "e.example.com", .login_mode = "credentials",
                                  .username = "eve", .password = " s3cret "});
    ASSERT_TRUE(with_password);
    EXPECT_EQ(with_password->password_ref, "secret:secretary-app-acme-e");
    EXPECT_EQ(app->secrets().lock()->get("secretary-app-acme-e"), " s3cret ");
    // The configuration file holds the reference only.
    std::ifstream in(manager::config_path_for(dir.path, "acme"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("secret:secretary-app-acme-e"), std::string::npos);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

// A password the secrets store cannot keep used to pass unnoticed, leaving
// an app whose reference leads nowhere (a fix: the addition fails whole).
TEST_F(Registration, APasswordThatCannotBeStoredKeepsNoApp)
{
    const fs::path file = secrets::secrets_path(dir.path);
    fs::remove(file);
    fs::create_directories(file / "in-the-way");
    auto saved = add_app(*app, "default",
                         {.name = "Mail", .url = "m.example.com", .login_mode = "credentials", .username = "eve",
                          .password = "pw"});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message().starts_with("the app password could not be stored")) << saved.error().message();
    EXPECT_TRUE(secretary::manager_of(*app)->load_for("default").webapps.empty());
}

TEST_F(Registration, IdsAreUniqueWithinACompanyOnly)
{
    for (const char* expected : {"my-mail", "my-mail-2", "my-mail-3"})
        EXPECT_EQ(add("My Mail", "https://m.example.com")->id, expected);
    EXPECT_EQ(add("My Mail", "https://m.example.com", "acme")->id, "my-mail");
}

// Two additions at once used to be able to pick the same id, the second
// replacing the first (a fix: the id is chosen and inserted in one step).
TEST_F(Registration, ConcurrentAdditionsKeepEveryApp)
{
    constexpr int kAdders = 8;
    std::vector<std::string> ids(kAdders);
    std::vector<std::thread> adders;
    for (int i = 0; i < kAdders; ++i)
        adders.emplace_back([&, i] {
            auto saved = add("Team Chat", "https://t.example.com");
            ids[i] = saved ? saved->id : saved.error().message();
        });
    for (auto& t : adders)
        t.join();
    std::set<std::string> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kAdders));
    EXPECT_EQ(secretary::manager_of(*app)->load_for("default").webapps.size(), static_cast<std::size_t>(kAdders));
}

// Past "-99" the time is used, in the id alphabet, and never an id that is
// taken (the time repeats within a second).
TEST(AppIds, PastTheCounterTheTimeKeepsIdsValidAndFree)
{
    std::set<std::string> refused;
    auto taken = [&](const std::string& id) {
        if (refused.size() >= 100)  // the seed, -2..-99 and the bare time
            return false;
        refused.insert(id);
        return true;
    };
    const std::string id = unique_app_id("chat", taken);
    EXPECT_EQ(refused.size(), 100u);
    EXPECT_FALSE(refused.contains(id));
    EXPECT_TRUE(valid_app_id(id)) << id;
    EXPECT_TRUE(id.starts_with("chat-20")) << id;
    EXPECT_TRUE(id.ends_with("-2")) << id;
    // A name long enough to pass the id length still gives a valid id.
    EXPECT_TRUE(valid_app_id(unique_app_id(std::string(200, 'a').substr(0, 88), [](auto&) { return false; })));
}

// A removed app's profile folder goes only once no browser holds it, and
// only inside the data directory's profile folders.
TEST_F(Registration, ProfileFolderGoesOnlyWhenFreeAndInsideTheProfiles)
{
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    auto make_profile = [&](const fs::path& folder, int holder) {
        fs::create_directories(folder / "Default");
        std::ofstream(folder / "Default" / "Cookies") << "session";
        fs::create_symlink(std::string(host) + "-" + std::to_string(holder), folder / "SingletonLock");
    };
    const fs::path held = *secretary::manager_of(*app)->profile_dir_for("default", "held");
    make_profile(held, ::getpid());  // this test process: alive, and never ended by the removal
    EXPECT_FALSE(block_on(remove_profile_folder(dir.path, held, 300ms)));
    EXPECT_TRUE(fs::exists(held / "Default" / "Cookies"));

    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const fs::path freed = *secretary::manager_of(*app)->profile_dir_for("acme", "freed");
    make_profile(freed, child);
    EXPECT_TRUE(block_on(remove_profile_folder(dir.path, freed, 300ms)));
    EXPECT_FALSE(fs::exists(freed));

    for (const fs::path& outside : {dir.path / "config" / "freed", dir.path / "secretary" / "..", dir.path / "x"}) {
        fs::create_directories(outside);
        EXPECT_FALSE(block_on(remove_profile_folder(dir.path, outside, 300ms))) << outside;
        EXPECT_TRUE(fs::exists(outside)) << outside;
    }
}

}  // namespace
}  // namespace pelunox::secretary::login
