// The user's folders: HOME before the password database, XDG variables
// only when absolute.

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/paths.hpp"

namespace fs = std::filesystem;
namespace paths = pelunox::paths;

namespace {

// Sets (or unsets, for nullptr) a variable for the test's length.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        // The old value is copied before the variable changes, since the pointer getenv returns
        // may not survive a setenv or unsetenv of the same name.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Puts back what the constructor found. A variable that was not set is removed again, not left
    // as an empty string.
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept and the destructor reads it again, so the name must outlive the
    // object; string literals do.
    const char* name_;
    // nullopt when the variable was not set, which is distinct from set but empty.
    std::optional<std::string> old_;
};

}  // namespace

TEST(Paths, HomeFromHomeElseThePasswordDatabase)
{
    {
        ScopedEnv home("HOME", "/srv/someone");
        EXPECT_EQ(paths::home_folder(), fs::path("/srv/someone"));
    }
    struct passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    // An unset HOME and an empty one both fall back to the password database. The cast gives both
    // list items the type const char*, without which the loop's list would not compile.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv home("HOME", unset);
        EXPECT_EQ(paths::home_folder(), fs::path(pw->pw_dir));
    }
}

TEST(Paths, XdgFoldersIgnoreRelativeValues)
{
    // HOME is fixed so that the fallbacks in the table are known paths.
    ScopedEnv home("HOME", "/h");
    struct Case {
        const char* variable;
        std::optional<fs::path> (*folder)();
        const char* under_home;  // nullptr: none without the variable
    };
    const Case cases[] = {
        {"XDG_DATA_HOME", paths::data_home, "/h/.local/share"},
        {"XDG_CONFIG_HOME", paths::config_home, "/h/.config"},
        {"XDG_CACHE_HOME", paths::cache_home, "/h/.cache"},
        {"XDG_STATE_HOME", paths::state_home, "/h/.local/state"},
        {"XDG_RUNTIME_DIR", paths::runtime_dir, nullptr},
    };
    for (const auto& c : cases) {
        // The runtime folder has no place under HOME, so its expected fallback is nullopt.
        auto fallback = c.under_home ? std::optional<fs::path>(c.under_home) : std::nullopt;
        for (const char* value : {static_cast<const char*>(nullptr), "", "relative/dir", "./x"}) {
            ScopedEnv env(c.variable, value);
            EXPECT_EQ(c.folder(), fallback) << c.variable << "=" << (value ? value : "(unset)");
        }
        // An absolute value wins over the fallback, and is taken as it is without "/abs/dir"
        // having to exist.
        ScopedEnv env(c.variable, "/abs/dir");
        EXPECT_EQ(c.folder(), fs::path("/abs/dir")) << c.variable;
    }
}
