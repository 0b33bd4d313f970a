// The desktop shell as a library of its own: the executable maps no toolkit
// library, the desktop role loads the shell with every symbol bound, and a
// shell that cannot be had is reported instead of crashing.

#include <gtest/gtest.h>

#include "desktop/xvfb_support.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::desktop_test;

namespace {

// A private HOME and runtime folder, and no display.
std::vector<std::pair<std::string, std::string>> headless_env(const fs::path& root)
{
    for (const char* d : {"home", "runtime", "pelunox"})
        fs::create_directories(root / d);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    return {{"DISPLAY", ""},
            {"GDK_BACKEND", "x11"},
            {"HOME", (root / "home").string()},
            {"XDG_DATA_HOME", (root / "home" / "data").string()},
            {"XDG_RUNTIME_DIR", (root / "runtime").string()},
            {"PELUNOX_DATA_DIR", (root / "pelunox").string()}};
}

// Waits for the end of the child and for `expected` in its output (the
// reader threads may still be draining the pipes when it has ended).
std::string run_to_end(Child& child, int* code, std::string_view expected)
{
    auto status = child.wait(30s);
    EXPECT_TRUE(status) << "the process did not end:\n" << child.output();
    *code = status ? status->code : -1;
    (void)eventually([&] { return child.output().find(expected) != std::string::npos; }, 5s, 10ms);
    return child.output();
}

}  // namespace

TEST(DesktopShellModule, TheExecutableMapsNoToolkitLibrary)
{
    Child trace(PELUNOX_BIN, {"--help"}, {{"LD_TRACE_LOADED_OBJECTS", "1"}});
    int code = 0;
    auto libraries = run_to_end(trace, &code, "libc.so");
    ASSERT_EQ(code, 0) << libraries;
    ASSERT_NE(libraries.find("libc.so"), std::string::npos) << libraries;
    for (const char* heavy : {"gtk", "webkit", "javascriptcore", "appindicator", "libnotify", "flite", "gstreamer"})
        EXPECT_EQ(libraries.find(heavy), std::string::npos) << heavy << " is linked:\n" << libraries;
}

TEST(DesktopShellModule, WithoutADisplayTheLoadedShellSaysWhatIsMissing)
{
    test::TempDir root;
    Child desktop(PELUNOX_BIN, {}, headless_env(root.path()));
    int code = 0;
    auto output = run_to_end(desktop, &code, "no graphical display");
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("no graphical display is available"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(root.path() / "pelunox" / "manager.lock")) << "a manager was started";
}

TEST(DesktopShellModule, AMissingShellIsNamed)
{
    test::TempDir root;
    auto alone = root.path() / "bin" / "pelunox";
    fs::create_directories(alone.parent_path());
    fs::copy_file(PELUNOX_BIN, alone);
    fs::permissions(alone, fs::perms::owner_all);
    Child desktop(alone.string(), {}, headless_env(root.path()));
    int code = 0;
    auto output = run_to_end(desktop, &code, "is missing");
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("pelunox: the desktop window is missing: libpelunox-desktop.so is in none of " +
                          alone.parent_path().string()),
              std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(root.path() / "pelunox" / "manager.lock")) << "a manager was started";
}
