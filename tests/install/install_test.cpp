// The install and the Debian package: what they put where, and the
// installed program started from a folder of its own, far from the build.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "core/json/json.hpp"
#include "core/version.hpp"
#include "install/sandbox.hpp"
#include "support/ports.hpp"

using namespace pelunox;
using namespace pelunox::install_test;

namespace {

// Installs the build into <stage><prefix> (DESTDIR; <root>/stage unless
// given), as a packager or `make install DESTDIR=...` would.
fs::path install_into(const Sandbox& box, const std::string& prefix, std::optional<fs::path> staged = std::nullopt)
{
    const fs::path stage = staged ? *staged : box.root() / "stage";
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

// Builds the Debian package of the build into <folder>/package; empty (and
// a failure recorded) when cpack did not make it.
fs::path build_package(const fs::path& folder)
{
    const fs::path out = folder / "package";
    auto packed = run_tool(PELUNOX_CPACK, {"-G", "DEB", "-B", out.string()}, fs::path(PELUNOX_BUILD_DIR));
    EXPECT_EQ(packed.code, 0) << packed.out << packed.err;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(out, ec))
        if (entry.path().extension() == ".deb")
            return entry.path();
    ADD_FAILURE() << "no package made: " << packed.out << packed.err;
    return {};
}

// The package of the build and the install under /usr it must hold. Both
// take a while to make: under CTest the tests of the package share the ones
// DebianPackage.IsMadeFromTheBuild made in PELUNOX_TEST_PACKAGE (a folder);
// run alone, a test makes its own in its sandbox.
struct Packaged {
    fs::path deb;
    fs::path usr;  // the install under /usr
};

const char* shared_package_folder()
{
    const char* folder = std::getenv("PELUNOX_TEST_PACKAGE");
    return folder && *folder ? folder : nullptr;
}

Packaged make_package(const Sandbox& box, const fs::path& folder)
{
    Packaged made;
    made.usr = install_into(box, "/usr", folder / "stage");
    if (!::testing::Test::HasFailure())
        made.deb = build_package(folder);
    return made;
}

Packaged package_of_build(const Sandbox& box)
{
    if (const char* shared = shared_package_folder()) {
        Packaged made{{}, fs::path(shared) / "stage" / "usr"};
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::path(shared) / "package", ec))
            if (entry.path().extension() == ".deb")
                made.deb = entry.path();
        if (made.deb.empty() || !fs::is_directory(made.usr))
            ADD_FAILURE() << "no package in " << shared << ": DebianPackage.IsMadeFromTheBuild makes it first";
        return made;
    }
    return make_package(box, box.root());
}

// A tree built with sanitizers packages its instrumented programs, which
// Debian would never ship: their runtimes linked in and the libraries they
// bring judged as the program's own. The library list and lintian judge
// the package a user installs, which only an uninstrumented tree makes.
#ifdef PELUNOX_SANITIZER
constexpr const char* kSanitizers = PELUNOX_SANITIZER;
#else
constexpr const char* kSanitizers = nullptr;
#endif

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
          "lib/pelunox/libpelunox-ui-runtime.so", "lib/pelunox/libpelunox-pdf.so", "share/pelunox-web/index.html",
          "share/applications/pelunox.desktop", "share/icons/hicolor/scalable/apps/pelunox.svg",
          "share/man/man1/pelunox.1.gz", "share/man/man1/pelunox-bridge.1.gz", "share/doc/pelunox/copyright",
          "share/doc/pelunox/changelog.gz", "share/bash-completion/completions/pelunox",
          "lib/systemd/user/pelunox.service"})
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
    // The manual pages, gzipped, hold the help texts the programs answer with.
    const std::string page = run_tool("gzip", {"-dc", (prefix / "share/man/man1/pelunox.1.gz").string()}).out;
    EXPECT_TRUE(page.starts_with(".TH PELUNOX 1 \"\" \"pelunox " + std::string(program_version()) + "\"")) << page;
    for (const char* help : {"Usage: pelunox manager", "Usage: pelunox stop", "pelunox cli [subcommand] [flags]"})
        EXPECT_NE(page.find(help), std::string::npos) << help;
    const std::string bridge_page =
        run_tool("gzip", {"-dc", (prefix / "share/man/man1/pelunox-bridge.1.gz").string()}).out;
    EXPECT_TRUE(bridge_page.starts_with(".TH PELUNOX-BRIDGE 1")) << bridge_page;
    EXPECT_NE(bridge_page.find("PNX_BRIDGE_MANAGER_TOKEN"), std::string::npos) << bridge_page;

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
        EXPECT_EQ(body, test::read_text(prefix / "share/pelunox-web/index.html"));
        end(manager);
    }

    // Without its interface, the manager says so at start and on every page;
    // the API still answers.
    fs::rename(prefix / "share/pelunox-web", prefix / "share/pelunox-web.gone");
    {
        const auto port = test::free_port();
        auto manager = box.start(bin, {"manager", "--port", std::to_string(port)}, box.root() / "data2",
                                 box.root() / "bare.out", elsewhere);
        ASSERT_TRUE(wait_until_up(port)) << test::read_text(box.root() / "bare.out");
        auto [status, body] = http_get(port, "/");
        EXPECT_EQ(status, 404u);
        EXPECT_NE(
            body.find("web interface is not installed: no index.html in " + (prefix / "share/pelunox-web").string()),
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

// What the tests of the package read, made once for them all (a fixture of
// the suite's): the install under /usr and its package.
TEST(DebianPackage, IsMadeFromTheBuild)
{
    const char* shared = shared_package_folder();
    if (!shared)
        GTEST_SKIP() << "makes the package the other tests share, in PELUNOX_TEST_PACKAGE; each makes its own without";
    Sandbox box;
    std::error_code ec;
    fs::remove_all(shared, ec);
    const Packaged made = make_package(box, shared);
    EXPECT_FALSE(made.deb.empty());
}

TEST(DebianPackage, HoldsWhatTheInstallInstallsAndRuns)
{
    Sandbox box;
    const auto [deb, prefix] = package_of_build(box);
    ASSERT_FALSE(deb.empty());
    ASSERT_TRUE(deb.filename().string().starts_with("pelunox_" + std::string(program_version()) + "_")) << deb;
    ASSERT_TRUE(deb.filename().string().starts_with("pelunox_" + std::string(program_version()) + "_")) << deb;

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
    for (const char* library : {"libc6", "libstdc++6", "libfmt9", "libcurl4", "libgit2", "libpoppler"})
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

// The names of shared libraries in an ELF file: those it links (its dynamic
// string table) and those its code opens by name (dlopen of a literal), both
// NUL-terminated strings of the file. Reading them from the binaries finds
// every library the program opens, whichever module opens it.
std::set<std::string> library_names_in(const fs::path& file)
{
    static const std::regex kName(R"((lib[A-Za-z0-9_+.-]+\.so(\.[0-9]+)*|ld-linux[A-Za-z0-9_.-]*\.so\.[0-9]+))");
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::set<std::string> out;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos)
            end = bytes.size();
        if (end - start >= 6 && end - start < 80) {
            const std::string text = bytes.substr(start, end - start);
            if ((text.starts_with("lib") || text.starts_with("ld-linux")) && text.find(".so") != std::string::npos &&
                std::regex_match(text, kName))
                out.insert(text);
        }
        start = end + 1;
    }
    return out;
}

// The packages of a field (Depends, Recommends), without versions.
std::set<std::string> package_names(const std::string& field)
{
    static const std::regex kEntry(R"(([a-z0-9][a-z0-9+.-]+)(\s*\([^)]*\))?)");
    std::set<std::string> out;
    for (std::sregex_iterator it(field.begin(), field.end(), kEntry), end; it != end; ++it)
        out.insert((*it)[1]);
    return out;
}

// Which package of this machine holds each of the libraries, where the
// dynamic loader looks for them (dpkg -S); missing when none does.
std::map<std::string, std::string> packages_holding(const std::set<std::string>& names)
{
    auto multiarch = run_tool("dpkg-architecture", {"-qDEB_HOST_MULTIARCH"});
    EXPECT_EQ(multiarch.code, 0) << multiarch.err;
    std::string triplet = multiarch.out.substr(0, multiarch.out.find('\n'));
    const std::set<std::string> folders = {"/lib/" + triplet, "/usr/lib/" + triplet, "/lib64", "/usr/lib64", "/lib",
                                           "/usr/lib"};
    std::vector<std::string> args = {"-S"};
    args.insert(args.end(), names.begin(), names.end());
    auto found = run_tool("dpkg", args);
    std::map<std::string, std::string> out;
    std::stringstream lines(found.out);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        const fs::path path = line.substr(colon + 2);
        if (!names.contains(path.filename().string()) || !folders.contains(path.parent_path().string()))
            continue;
        std::string package = line.substr(0, line.find_first_of(":,"));
        out.emplace(path.filename().string(), package);
    }
    return out;
}

// Every library the package's programs and libraries link or open by name is
// held by a package the package depends on or recommends: one the programs
// link or a feature opens (libgit2, libcurl, poppler) is a Depends, one only
// the desktop window's libraries link may be a Recommends.
TEST(DebianPackage, NamesThePackageOfEveryLibraryTheProgramOpens)
{
    if (kSanitizers)
        GTEST_SKIP() << "the package of a tree built with the " << kSanitizers
                     << " sanitizers holds instrumented programs; the suite's tree checks the package";
    Sandbox box;
    const auto [deb, usr] = package_of_build(box);
    ASSERT_FALSE(deb.empty());
    auto control = run_tool("dpkg-deb", {"-f", deb.string(), "Depends"});
    ASSERT_EQ(control.code, 0) << control.err;
    const auto depends = package_names(control.out);
    control = run_tool("dpkg-deb", {"-f", deb.string(), "Recommends"});
    ASSERT_EQ(control.code, 0) << control.err;
    const auto recommends = package_names(control.out);

    // The desktop window's libraries, which the executable opens only for
    // the desktop role; everything else the package holds runs in every role.
    const std::set<std::string> desktop_only = {"libpelunox-desktop.so", "libpelunox-ui-runtime.so"};
    // GDK, which the executable opens before it opens the desktop window.
    const std::set<std::string> opened_for_the_desktop = {"libgdk-3.so.0"};
    std::set<std::string> own;
    std::map<std::string, std::set<std::string>> needed_by;  // library -> files naming it
    for (const auto& folder : {usr / "bin", usr / "lib" / "pelunox"})
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            char magic[4] = {};
            in.read(magic, 4);
            if (std::string_view(magic, 4) != "\x7f"
                                              "ELF")
                continue;
            own.insert(entry.path().filename().string());
            for (const auto& name : library_names_in(entry.path()))
                needed_by[name].insert(entry.path().filename().string());
        }
    for (const auto& name : own)
        needed_by.erase(name);
    // The names the test must find whatever the build: the git engine, the
    // HTTP client, the PDF reader's poppler, ICU.
    for (const auto* name : {"libgit2.so.", "libcurl.so.", "libpoppler.so.", "libicuuc.so."})
        EXPECT_TRUE(
            std::any_of(needed_by.begin(), needed_by.end(), [&](const auto& n) { return n.first.starts_with(name); }))
            << name << " among the libraries the binaries name";

    std::set<std::string> names;
    for (const auto& [name, files] : needed_by)
        names.insert(name);
    const auto holders = packages_holding(names);
    for (const auto& [name, files] : needed_by) {
        std::string by;
        for (const auto& f : files)
            by += " " + f;
        const auto held = holders.find(name);
        if (held == holders.end()) {
            ADD_FAILURE() << name << " (named by" << by << ") is in no package of this machine: "
                          << "scripts/install-deps.sh installs what the program opens";
            continue;
        }
        const std::string& package = held->second;
        const bool desktop_alone =
            std::all_of(files.begin(), files.end(), [&](const auto& f) { return desktop_only.contains(f); });
        if (desktop_alone)
            EXPECT_TRUE(depends.contains(package) || recommends.contains(package))
                << name << " of " << package << " (named by" << by << ") is neither a Depends nor a Recommends";
        else
            EXPECT_TRUE(depends.contains(package) ||
                        (recommends.contains(package) && opened_for_the_desktop.contains(name)))
                << name << " of " << package << " (named by" << by << ") is no Depends";
    }
    // A manager on a server needs no desktop: WebKitGTK is recommended.
    EXPECT_TRUE(recommends.contains("libwebkit2gtk-4.1-0")) << control.out;
    EXPECT_FALSE(depends.contains("libwebkit2gtk-4.1-0"));
}

// Debian's policy check finds no error and no warning in the package.
TEST(DebianPackage, PassesLintian)
{
    if (kSanitizers)
        GTEST_SKIP() << "the package of a tree built with the " << kSanitizers
                     << " sanitizers holds instrumented programs; the suite's tree checks the package";
    if (std::system("lintian --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "lintian is not installed (scripts/install-deps.sh --test installs it)";
    Sandbox box;
    const auto [deb, usr] = package_of_build(box);
    ASSERT_FALSE(deb.empty());
    auto checked = run_tool("lintian", {"--fail-on", "error,warning", deb.string()});
    EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out.find("E: "), std::string::npos) << checked.out;
    EXPECT_EQ(checked.out.find("W: "), std::string::npos) << checked.out;
}

// Installed by dpkg into a throwaway root (an administrative folder of its
// own, no other package known there, so its dependencies are the machine's),
// the program answers --version and --help from where dpkg put it; dpkg
// lists what it put there, and removing the package leaves no file behind.
// An ordinary user runs dpkg as the root of a user namespace, so that the
// files get their owners; without one the test cannot run.
TEST(DebianPackage, InstallsWithDpkgAndLeavesNothingWhenRemoved)
{
    std::vector<std::string> as_root;
    if (::geteuid() != 0) {
        if (std::system("unshare -r true > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "dpkg needs root to give the files their owners, and no user namespace (unshare -r) "
                            "can be made here";
        as_root = {"unshare", "-r"};
    }
    if (std::system("dpkg --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "dpkg is not installed";
    Sandbox box;
    const fs::path deb = package_of_build(box).deb;
    ASSERT_FALSE(deb.empty());

    const fs::path root = box.root() / "root";
    const fs::path admin = root / "var" / "lib" / "dpkg";
    for (const char* folder : {"info", "updates", "triggers"})
        fs::create_directories(admin / folder);
    test::write_text(admin / "status", "");
    // The package's scripts call ldconfig, which run here would rebuild the
    // machine's own cache: a stand-in answers for it.
    const fs::path tools = box.root() / "tools";
    test::write_text(tools / "ldconfig", "#!/bin/sh\nexit 0\n");
    fs::permissions(tools / "ldconfig", fs::perms::owner_all);
    auto dpkg = [&](std::vector<std::string> args) {
        std::vector<std::string> all = as_root;
        all.insert(all.end(), {"env", "PATH=" + tools.string() + ":/usr/sbin:/usr/bin:/sbin:/bin", "dpkg",
                               "--root=" + root.string(), "--admindir=" + admin.string(), "--force-not-root",
                               "--force-depends", "--force-script-chrootless", "--log=/dev/null"});
        all.insert(all.end(), args.begin(), args.end());
        const std::string program = all.front();
        all.erase(all.begin());
        return run_tool(program, all);
    };

    auto installed = dpkg({"-i", deb.string()});
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    auto version = box.run(root / "usr/bin/pelunox", {"--version"}, box.root() / "data");
    EXPECT_EQ(version.code, 0) << version.err;
    EXPECT_EQ(version.out, "pelunox " + std::string(program_version()) + "\n");
    auto help = box.run(root / "usr/bin/pelunox", {"--help"}, box.root() / "data");
    EXPECT_EQ(help.code, 0) << help.err;
    EXPECT_NE(help.out.find("pelunox"), std::string::npos) << help.out;
    EXPECT_FALSE(fs::exists(box.root() / "data")) << "--help made a data folder";

    // What dpkg says it installed is what is there.
    auto listed = dpkg({"-L", "pelunox"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    std::set<std::string> said;
    std::stringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("/usr/") && !fs::is_directory(root / line.substr(1)))
            said.insert(line.substr(5));
    EXPECT_EQ(said, files_under(root / "usr"));
    EXPECT_TRUE(said.contains("bin/pelunox"));

    auto removed = dpkg({"-r", "pelunox"});
    ASSERT_EQ(removed.code, 0) << removed.out << removed.err;
    std::vector<std::string> left;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == admin) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink() || !it->is_directory())
            left.push_back(it->path().lexically_relative(root).string());
    }
    EXPECT_TRUE(left.empty()) << "left behind: " << ::testing::PrintToString(left);
    EXPECT_FALSE(fs::exists(root / "usr")) << "the folders it made are gone too";
}

// The road the README gives a user: `make install PREFIX=~/.local` (over
// an earlier install of the older layout, whose interface lay inside the
// data folder, and then once more), the program used and reset from its
// Settings, then `make uninstall PREFIX=~/.local`. The interface is apart
// from the data folder ~/.local/share/pelunox, so the reset leaves it
// served; the unit goes where systemd reads a user's own units; the
// uninstall takes away every file and folder the installs made and leaves
// the user's data and the folders that were there before.
TEST(InstalledProgram, AnInstallUnderTheHomeFolderKeepsApartFromTheDataAndIsUndoneByItsRecord)
{
    Sandbox box;
    const fs::path home = box.home();
    const fs::path prefix = home / ".local";
    box.set_data_home(prefix / "share");
    const fs::path data = box.user_data();
    fs::create_directories(prefix / "share" / "applications");
    std::ofstream(prefix / "share" / "applications" / "other.desktop") << "[Desktop Entry]\n";
    // What an earlier install of the older layout left: the interface in the
    // data folder, listed by its record.
    test::write_text(data / "web" / "index.html", "old");
    test::write_text(data / "web" / "assets" / "old.js", "old");
    test::write_text(prefix / "lib" / "pelunox" / "installed-files",
                     "file " + (data / "web/index.html").string() + "\nfile " + (data / "web/assets/old.js").string() +
                         "\nfolder " + (data / "web/assets").string() + "\nfolder " + (data / "web").string() +
                         "\nfolder " + data.string() + "\nfolder " + (prefix / "lib/pelunox").string() + "\nfolder " +
                         (prefix / "lib").string() + "\n");
    test::write_text(data / "sessions" / "before.json", "{}");

    auto install = [&] {
        platform::SpawnOptions o;
        o.program = PELUNOX_CMAKE;
        o.args = {"--install", PELUNOX_BUILD_DIR, "--prefix", prefix.string()};
        o.env_set = {{"HOME", home.string()}};
        o.env_remove = {"DESTDIR"};
        platform::CaptureOptions capture;
        capture.timeout = std::chrono::minutes(3);
        auto ran = platform::run_captured(o, capture);
        ASSERT_TRUE(ran && ran->status && ran->status->success())
            << (ran ? ran->out.text() + ran->err.text() : ran.error().message());
    };
    install();
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_FALSE(fs::exists(data / "web")) << "the older layout's interface stays in the data folder";
    EXPECT_TRUE(fs::is_regular_file(data / "sessions" / "before.json"));
    install();
    ASSERT_FALSE(::testing::Test::HasFailure());
    const fs::path web = prefix / "share" / "pelunox-web";
    ASSERT_TRUE(fs::is_regular_file(web / "index.html"));
    const auto interface_files = files_under(web);
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/systemd/user/pelunox.service"));
    EXPECT_FALSE(fs::exists(prefix / "lib/systemd"));
    ASSERT_TRUE(fs::is_regular_file(prefix / "lib/pelunox/installed-files"));

    // The installed manager serves its interface; the Settings' reset clears
    // the data folder and the fresh manager serves the same interface.
    const fs::path bin = prefix / "bin" / "pelunox";
    const auto port = test::free_port();
    auto manager =
        box.start(bin, {"manager", "--port", std::to_string(port)}, std::nullopt, box.root() / "manager.out");
    ASSERT_TRUE(wait_until_up(port)) << test::read_text(box.root() / "manager.out");
    EXPECT_EQ(http_get(port, "/").first, 200u);
    auto [status, answer] = http_post(port, "/api/reset", R"({"confirm":true})");
    EXPECT_EQ(status, 200u) << answer;
    EXPECT_TRUE(manager.wait_exit(std::chrono::seconds(30)).value_or(std::nullopt).has_value());
    end(manager);
    ASSERT_TRUE(wait_until_up(port)) << test::read_text(data / "manager.log");
    auto [served, body] = http_get(port, "/");
    EXPECT_EQ(served, 200u) << body;
    EXPECT_EQ(body, test::read_text(web / "index.html"));
    EXPECT_EQ(files_under(web), interface_files);
    EXPECT_FALSE(fs::exists(data / "sessions" / "before.json"));
    auto stopped = box.run(bin, {"stop"}, std::nullopt, std::nullopt, std::chrono::seconds(40));
    EXPECT_EQ(stopped.code, 0) << stopped.out << stopped.err;
    EXPECT_NE(stopped.out.find("PeluNox manager stopped"), std::string::npos) << stopped.out << stopped.err;
    test::write_text(data / "sessions" / "kept.json", "{}");

    auto removed = run_tool("make", {"-s", "-C", PELUNOX_SOURCE_DIR, "uninstall", "PREFIX=" + prefix.string()});
    EXPECT_EQ(removed.code, 0) << removed.out << removed.err;
    std::set<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
        const std::string path = entry.path().lexically_relative(home).string();
        if (!path.starts_with(".local/share/pelunox/"))
            left.insert(path);
    }
    EXPECT_EQ(left, (std::set<std::string>{".local/share", ".local/share/pelunox", ".local/share/applications",
                                           ".local/share/applications/other.desktop"}));
    EXPECT_TRUE(fs::is_regular_file(data / "sessions" / "kept.json"));

    auto again = run_tool("make", {"-s", "-C", PELUNOX_SOURCE_DIR, "uninstall", "PREFIX=" + prefix.string()});
    EXPECT_NE(again.code, 0);
    EXPECT_NE(again.err.find("nothing was installed under"), std::string::npos) << again.err;
}

// The package's copyright file against what the programs are built from: a
// paragraph with the notices and licence text of every system archive the
// shipped programs link (as the build's link steps name them), of the
// header-only JSON library, and of every package of the web interface's
// bundle, with the version and licence its package.json gives.
TEST(InstalledProgram, TheCopyrightFileNamesEveryComponentItHolds)
{
    const std::string copyright = test::read_text(fs::path(PELUNOX_BUILD_DIR) / "copyright");
    ASSERT_TRUE(copyright.starts_with("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    // Its paragraphs, each with the Comment that names the component.
    std::map<std::string, std::string> paragraph_of;  // comment line -> paragraph
    for (std::size_t at = 0; at < copyright.size();) {
        std::size_t end = copyright.find("\n\n", at);
        if (end == std::string::npos)
            end = copyright.size();
        const std::string paragraph = copyright.substr(at, end - at);
        const auto comment = paragraph.rfind("\nComment: ");
        if (paragraph.starts_with("Files: ") && comment != std::string::npos)
            paragraph_of[paragraph.substr(comment + 10)] = paragraph;
        at = end + 2;
    }
    auto find = [&](const std::string& part) -> std::string {
        for (const auto& [comment, paragraph] : paragraph_of)
            if (comment.find(part) != std::string::npos)
                return paragraph;
        return {};
    };

    // The system's archives in the link steps of what the package ships.
    std::set<std::string> archives;
    std::ifstream ninja(fs::path(PELUNOX_BUILD_DIR) / "build.ninja");
    const std::set<std::string> shipped = {"pelunox",           "pelunox-bridge",        "pelunox-convert",
                                           "libpelunox-pdf.so", "libpelunox-desktop.so", "libpelunox-ui-runtime.so"};
    for (std::string line; std::getline(ninja, line);) {
        if (!line.starts_with("build "))
            continue;
        const auto colon = line.find(": ");
        if (colon == std::string::npos || !shipped.contains(line.substr(6, colon - 6)))
            continue;
        std::stringstream words(line.substr(colon + 2));
        for (std::string word; words >> word && word != "||";)
            if (word.starts_with("/usr/") && word.ends_with(".a"))
                archives.insert(word);
    }
    EXPECT_FALSE(archives.empty()) << "no system archive linked: the build links the shared libraries";
    for (const auto& archive : archives) {
        auto owner = run_tool("dpkg", {"-S", archive});
        ASSERT_EQ(owner.code, 0) << archive << ": " << owner.err;
        const std::string package = owner.out.substr(0, owner.out.find_first_of(":,"));
        const std::string paragraph = find("from Debian's package " + package + ".");
        ASSERT_FALSE(paragraph.empty()) << archive << " of " << package << " is not in the copyright file";
        EXPECT_TRUE(paragraph.starts_with("Files: usr/bin/* usr/lib/pelunox/*\nCopyright:")) << paragraph;
        // Its licence's text (or where every Debian system keeps it), not a
        // pointer to a -dev package's file the user does not have.
        const auto licence = paragraph.find("\nLicense: ");
        ASSERT_NE(licence, std::string::npos) << paragraph;
        const std::smatch common = [&] {
            std::smatch m;
            std::regex_search(paragraph, m, std::regex("is in (/usr/share/common-licenses/[A-Za-z0-9.+-]+)\\."));
            return m;
        }();
        if (common.empty())
            EXPECT_GT(std::count(paragraph.begin() + static_cast<std::ptrdiff_t>(licence), paragraph.end(), '\n'), 5)
                << paragraph;
        else
            EXPECT_TRUE(fs::is_regular_file(common[1].str())) << common[1];
        EXPECT_EQ(paragraph.find("/usr/share/doc/"), std::string::npos) << paragraph;
    }
    // RE2's licence asks for its notice to be reproduced.
    if (archives.contains("/usr/lib/x86_64-linux-gnu/libre2.a"))
        EXPECT_NE(find("RE2 ").find("Google Inc."), std::string::npos);
    EXPECT_NE(find("nlohmann-json ").find("Niels Lohmann"), std::string::npos);

    // The web bundle's packages: those frontend/package.json depends on.
    auto manifest = parse_json(test::read_text(fs::path(PELUNOX_SOURCE_DIR) / "frontend/package.json"));
    ASSERT_TRUE(manifest && manifest->contains("dependencies"));
    for (const auto& [name, version] : (*manifest)["dependencies"].items()) {
        const std::string paragraph = find(name + " " + version.get<std::string>() + ", from npm");
        ASSERT_FALSE(paragraph.empty()) << name << " " << version << " is not in the copyright file";
        EXPECT_TRUE(paragraph.starts_with("Files: usr/share/pelunox-web/*\n")) << paragraph;
        auto own =
            parse_json(test::read_text(fs::path(PELUNOX_SOURCE_DIR) / "frontend/node_modules" / name / "package.json"));
        ASSERT_TRUE(own && own->contains("license")) << name;
        std::string licence = (*own)["license"].get<std::string>();
        licence = std::regex_replace(licence, std::regex(R"(^\(|\)$)"), "");
        licence = std::regex_replace(licence, std::regex(" OR "), " or ");
        EXPECT_NE(paragraph.find("\nLicense: " + licence + "\n"), std::string::npos) << paragraph;
    }
}

namespace {

// The paths a section of the manual page names with ".I", in order.
std::vector<std::string> manual_paths(const std::string& page, const std::string& section)
{
    std::vector<std::string> out;
    const auto from = page.find("\n.SH " + section + "\n");
    if (from == std::string::npos)
        return out;
    const auto to = page.find("\n.SH ", from + 1);
    std::stringstream lines(page.substr(from, to - from));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(".I "))
            out.push_back(line.substr(3));
    return out;
}

}  // namespace

// The manual's FILES against the program: a manager started in the
// background for a user of its own, and an install, make every file and
// folder the section names where it says. The cli's own manual names the
// same data folder.
TEST(InstalledProgram, TheManualNamesTheFilesTheProgramMakes)
{
    Sandbox box;
    const std::string page = run_tool("gzip", {"-dc", PELUNOX_BUILD_DIR "/pelunox.1.gz"}).out;
    const auto paths = manual_paths(page, "FILES");
    ASSERT_GE(paths.size(), 5u) << page;

    // A detached manager, as the cli starts one, writing manager.log; a
    // secret stored, which makes the key.
    const auto port = test::free_port();
    auto listed = box.run(PELUNOX_BIN, {"cli", "--port", std::to_string(port), "sessions"}, std::nullopt);
    EXPECT_EQ(listed.code, 0) << listed.out << listed.err;
    box.trust(port);
    auto [stored, answer] = http_post(port, "/api/secrets/manual-test", R"({"value":"s3cret"})", "PUT");
    EXPECT_EQ(stored, 200u) << answer;
    const fs::path prefix = install_into(box, "/opt/pelunox-manual");
    for (const auto& named : paths) {
        SCOPED_TRACE(named);
        std::string path = named;
        for (const auto& [variable, value] : {std::pair<std::string, fs::path>{"$XDG_DATA_HOME", box.data_home()},
                                              {"$XDG_CONFIG_HOME", box.home() / "config"},
                                              {"bin/../", prefix}})
            if (path.starts_with(variable))
                path = (value / path.substr(variable.size() + (variable.ends_with('/') ? 0 : 1))).string();
        ASSERT_TRUE(fs::path(path).is_absolute()) << "a path of the manual that names no folder it starts in";
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    auto stopped = box.run(PELUNOX_BIN, {"stop"}, std::nullopt, std::nullopt, std::chrono::seconds(40));
    EXPECT_EQ(stopped.code, 0) << stopped.out << stopped.err;
    EXPECT_NE(stopped.out.find("PeluNox manager stopped"), std::string::npos) << stopped.out;

    // No path of the manual names a folder the program does not use.
    EXPECT_EQ(page.find("~/.pelunox"), std::string::npos) << page;
    EXPECT_NE(page.find("<data>/activity/sessions/"), std::string::npos);
    EXPECT_NE(page.find("api.token"), std::string::npos);
}

// One list of the environment: every PELUNOX_ variable the sources name is
// in the README's list, the manual page's ENVIRONMENT holds each, and the
// suite's switches are the list's test-build item, which the program a user
// installs does not read (core/test_hooks.hpp).
TEST(InstalledProgram, TheManualAndTheReadmeListEveryVariableTheProgramReads)
{
    std::set<std::string> named;
    const std::regex literal("\"(PELUNOX_[A-Z0-9_]+)[=\"]");
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(PELUNOX_SOURCE_DIR) / "src")) {
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".hpp")
            continue;
        const std::string text = test::read_text(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it)
            named.insert((*it)[1]);
    }
    ASSERT_GT(named.size(), 30u);
    const std::string readme = test::read_text(fs::path(PELUNOX_SOURCE_DIR) / "README.md");
    const auto from = readme.find("<!-- environment -->\n"), to = readme.find("<!-- /environment -->");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
    const std::string list = readme.substr(from, to - from);
    const std::string page = run_tool("gzip", {"-dc", PELUNOX_BUILD_DIR "/pelunox.1.gz"}).out;
    const auto environment = page.find("\n.SH ENVIRONMENT\n");
    ASSERT_NE(environment, std::string::npos);
    for (const auto& name : named) {
        EXPECT_NE(list.find("`" + name + "`"), std::string::npos) << name << " is not in the README's list";
        EXPECT_NE(page.find("\\fB" + name + "\\fR", environment), std::string::npos) << name << " is not in the manual";
    }
    std::string hooks;
    std::stringstream lines(list);
    for (std::string line; std::getline(lines, line);)
        if (line.find("read only by a test build") != std::string::npos)
            hooks = line;
    for (const char* hook : {"PELUNOX_CRASH_AFTER_WRITE", "PELUNOX_TEST_CONFINE_NO_USERNS"})
        EXPECT_NE(hooks.find(hook), std::string::npos) << hook;
}
