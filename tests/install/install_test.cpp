// The install and the Debian package: what they put where, and the
// installed program started from a folder of its own, far from the build.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "core/version.hpp"
#include "install/sandbox.hpp"
#include "support/ports.hpp"

using namespace pelunox;
using namespace pelunox::install_test;

namespace {

// Installs the build into <root>/stage<prefix> (DESTDIR), as a packager
// or `make install DESTDIR=...` would.
fs::path install_into(const Sandbox& box, const std::string& prefix)
{
    const fs::path stage = box.root() / "stage";
    platform::SpawnOptions o;
    o.program = PELUNOX_CMAKE;
    o.args = {"--install", PELUNOX_BUILD_DIR, "--prefix", prefix};
    o.env_set = {{"DESTDIR", stage.string()}};
    platform::CaptureOptions capture;
    capture.timeout = std::chrono::minutes(3);
    auto ran = platform::run_captured(o, capture);
    EXPECT_TRUE(ran && ran->status && ran->status->success())
        << (ran ? ran->out.text() + ran->err.text() : ran.error().message());
    return stage / fs::path(prefix).relative_path();
}

// The regular files under the folder, relative to it.
std::set<std::string> files_under(const fs::path& root)
{
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            out.insert(entry.path().lexically_relative(root).string());
    return out;
}

Ran run_tool(const std::string& program, std::vector<std::string> args, std::optional<fs::path> cwd = std::nullopt)
{
    platform::SpawnOptions o;
    o.program = program;
    o.args = std::move(args);
    o.cwd = std::move(cwd);
    platform::CaptureOptions capture;
    capture.timeout = std::chrono::minutes(5);
    auto r = platform::run_captured(o, capture);
    if (!r)
        return {-1, "", r.error().message()};
    return {r->status ? r->status->code : -1, r->out.text(), r->err.text()};
}

}  // namespace

TEST(InstalledProgram, RunsFromItsPrefixAndServesItsInterfaceFromAnotherFolder)
{
    Sandbox box;
    const fs::path prefix = install_into(box, "/opt/pelunox-test");
    ASSERT_FALSE(::testing::Test::HasFailure());

    // What a desktop program installs, each where its kind goes.
    const auto files = files_under(prefix);
    for (const char* wanted :
         {"bin/pelunox", "bin/pelunox-bridge", "lib/pelunox/libpelunox-desktop.so",
          "lib/pelunox/libpelunox-ui-runtime.so", "lib/pelunox/libpelunox-pdf.so", "share/pelunox/web/index.html",
          "share/applications/pelunox.desktop", "share/icons/hicolor/scalable/apps/pelunox.svg",
          "share/man/man1/pelunox.1", "share/bash-completion/completions/pelunox", "lib/systemd/user/pelunox.service"})
        EXPECT_TRUE(files.contains(wanted)) << wanted;

    // The entry and the unit name the executable at its installed path;
    // the entry passes the desktop-entry check.
    const std::string entry = test::read_text(prefix / "share/applications/pelunox.desktop");
    EXPECT_NE(entry.find("Exec=\"/opt/pelunox-test/bin/pelunox\" %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Icon=pelunox\n"), std::string::npos) << entry;
    auto valid = run_tool("desktop-file-validate", {(prefix / "share/applications/pelunox.desktop").string()});
    EXPECT_EQ(valid.code, 0) << "desktop-file-validate (desktop-file-utils): " << valid.out << valid.err;
    EXPECT_EQ(valid.out, "") << valid.out;
    const std::string unit = test::read_text(prefix / "lib/systemd/user/pelunox.service");
    EXPECT_NE(unit.find("ExecStart=\"/opt/pelunox-test/bin/pelunox\" manager\n"), std::string::npos) << unit;
    // The manual page holds the help texts the program answers with.
    const std::string page = test::read_text(prefix / "share/man/man1/pelunox.1");
    EXPECT_TRUE(page.starts_with(".TH PELUNOX 1 \"\" \"pelunox " + std::string(program_version()) + "\"")) << page;
    for (const char* help : {"Usage: pelunox manager", "Usage: pelunox stop", "pelunox cli [subcommand] [flags]"})
        EXPECT_NE(page.find(help), std::string::npos) << help;

    // Started from a folder that holds no interface of its own.
    const fs::path elsewhere = box.root() / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path bin = prefix / "bin" / "pelunox";
    {
        const auto port = test::free_port();
        auto manager = box.start(bin, {"manager", "--port", std::to_string(port)}, box.root() / "data",
                                 box.root() / "manager.out", elsewhere);
        ASSERT_TRUE(wait_until_up(port)) << test::read_text(box.root() / "manager.out");
        auto [status, body] = http_get(port, "/");
        EXPECT_EQ(status, 200u) << body;
        EXPECT_EQ(body, test::read_text(prefix / "share/pelunox/web/index.html"));
        end(manager);
    }

    // Without its interface, the manager says so at start and on every page;
    // the API still answers.
    fs::rename(prefix / "share/pelunox/web", prefix / "share/pelunox/web.gone");
    {
        const auto port = test::free_port();
        auto manager = box.start(bin, {"manager", "--port", std::to_string(port)}, box.root() / "data2",
                                 box.root() / "bare.out", elsewhere);
        ASSERT_TRUE(wait_until_up(port)) << test::read_text(box.root() / "bare.out");
        auto [status, body] = http_get(port, "/");
        EXPECT_EQ(status, 404u);
        EXPECT_NE(
            body.find("web interface is not installed: no index.html in " + (prefix / "share/pelunox/web").string()),
            std::string::npos)
            << body;
        EXPECT_EQ(http_get(port, "/api/health").first, 200u);
        end(manager);
        // Its output is a log file, as manager.log is: every line carries its
        // time and level.
        const std::string log = test::read_text(box.root() / "bare.out");
        EXPECT_NE(log.find(" WARN PeluNox's web interface is not installed"), std::string::npos) << log;
        const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (INFO|WARN|ERROR) .+)");
        std::stringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    }

    // The desktop role finds its shell library under lib/pelunox: without a
    // display it gets as far as asking for one.
    auto desktop = box.run(bin, {}, box.root() / "data3", elsewhere);
    EXPECT_EQ(desktop.code, 1);
    EXPECT_NE(desktop.err.find("no graphical display is available"), std::string::npos) << desktop.err;
}

TEST(DebianPackage, HoldsWhatTheInstallInstallsAndRuns)
{
    Sandbox box;
    const fs::path prefix = install_into(box, "/usr");
    ASSERT_FALSE(::testing::Test::HasFailure());

    const fs::path out = box.root() / "package";
    auto packed = run_tool(PELUNOX_CPACK, {"-G", "DEB", "-B", out.string()}, fs::path(PELUNOX_BUILD_DIR));
    ASSERT_EQ(packed.code, 0) << packed.out << packed.err;
    fs::path deb;
    for (const auto& entry : fs::directory_iterator(out))
        if (entry.path().extension() == ".deb")
            deb = entry.path();
    ASSERT_TRUE(deb.filename().string().starts_with("pelunox_" + std::string(program_version()) + "_")) << packed.out;

    // dpkg-deb -c lists the install's files under /usr, no more, no fewer.
    auto listed = run_tool("dpkg-deb", {"-c", deb.string()});
    ASSERT_EQ(listed.code, 0) << listed.err;
    std::set<std::string> in_package;
    std::stringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("d"))
            continue;
        auto path = line.substr(line.rfind(' ') + 1);
        ASSERT_TRUE(path.starts_with("./usr/")) << line;
        in_package.insert(path.substr(6));
    }
    EXPECT_EQ(in_package, files_under(prefix));

    // Its dependencies name the run-time libraries' packages.
    auto control = run_tool("dpkg-deb", {"-f", deb.string(), "Package", "Version", "Depends"});
    ASSERT_EQ(control.code, 0) << control.err;
    EXPECT_NE(control.out.find("Version: " + std::string(program_version()) + "\n"), std::string::npos) << control.out;
    for (const char* library :
         {"libc6", "libstdc++6", "libfmt9", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4", "libpoppler"})
        EXPECT_NE(control.out.find(library), std::string::npos) << library << " in " << control.out;

    // Unpacked, the stripped program runs and tells its version.
    const fs::path unpacked = box.root() / "unpacked";
    ASSERT_EQ(run_tool("dpkg-deb", {"-x", deb.string(), unpacked.string()}).code, 0);
    auto version = box.run(unpacked / "usr/bin/pelunox", {"--version"}, box.root() / "data");
    EXPECT_EQ(version.code, 0) << version.err;
    EXPECT_EQ(version.out, "pelunox " + std::string(program_version()) + "\n");
    // Stripped, it still exports what its libraries bind to: the desktop
    // shell loads, and without a display asks for one.
    auto desktop = box.run(unpacked / "usr/bin/pelunox", {}, box.root() / "data");
    EXPECT_EQ(desktop.code, 1);
    EXPECT_NE(desktop.err.find("no graphical display is available"), std::string::npos) << desktop.err;
    // The menu entry and the unit name the program where the package puts it.
    EXPECT_NE(
        test::read_text(unpacked / "usr/share/applications/pelunox.desktop").find("Exec=\"/usr/bin/pelunox\" %u\n"),
        std::string::npos);
    EXPECT_NE(test::read_text(unpacked / "usr/lib/systemd/user/pelunox.service")
                  .find("ExecStart=\"/usr/bin/pelunox\" manager\n"),
              std::string::npos);
}
