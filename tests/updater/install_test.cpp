/*
 * Checks how an update is fetched, verified and installed on Linux, using loopback servers for the
 * feed and the package and logging shell scripts in place of the system's package tools. A test
 * scripts the feed, narrows PATH with Stubs, then drives one of two entries: install_update inside
 * this process, through InstallRun, or the built executable's upgrade command, through
 * upgrade_role. Afterwards it compares the logged command lines, the server's request counts, and
 * the events or printed text with a table. Packages are built before Stubs exists, since PATH and
 * the tool settings are process-wide environment that child processes inherit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/text/sha256.hpp"
#include "platform/process.hpp"
#include "support/ports.hpp"
#include "update_fixture.hpp"
#include "updater/elevate.hpp"
#include "updater/install.hpp"
#include "updater/state.hpp"
#include "upgrade/upgrade.hpp"

namespace pelunox::updater {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using test::Reply;
using test::ScriptedServer;

// Stand-ins for the system's tools on a private PATH (nothing else is on
// it but sh): each logs "name args..." to a file, then exits with
// STUB_EXIT_<name> (0 by default). pkexec, sudo and doas run the command
// they were given unless told to fail; id prints STUB_UID (1000 by
// default); dpkg -i also logs the Version field of the package it got.
class Stubs {
public:
    // PATH is replaced, not extended, so a tool left out of `present` cannot be found by name even
    // when the machine has it. That is how a case says "no dnf or zypper here".
    explicit Stubs(std::vector<std::string> present)
        : path_env_("PATH", (dir_.path() / "bin").string()), log_env_("STUB_LOG", (dir_.path() / "log").string())
    {
        fs::create_directories(dir_.path() / "bin");
        fs::create_symlink("/bin/sh", dir_.path() / "bin" / "sh");
        for (const auto& name : present)
            add(name);
    }
    void add(const std::string& name)
    {
        std::string var = "STUB_EXIT_" + name;
        // A shell variable name cannot hold a hyphen, so the exit code of apt-get is read from
        // STUB_EXIT_apt_get.
        std::replace(var.begin(), var.end(), '-', '_');
        // The echo comes first in the script, so a call is logged even when the stub then fails,
        // and a wrapper's line precedes that of the command it runs.
        std::string body = "#!/bin/sh\necho \"" + name + " $*\" >> \"$STUB_LOG\"\n";
        // With no exit code set, "sudo -n dpkg -i p" logs itself, shifts -n away and execs dpkg
        // from the private PATH, which logs "dpkg -i p": one attempt, two lines. With
        // STUB_EXIT_sudo=1 the wrapper leaves before exec, so one line. Setting a wrapper's
        // variable to 0 would also skip the command, because the script tests for non-empty. The
        // dpkg stub widens PATH just for the real dpkg-deb, which needs helpers that the private
        // folder lacks.
        if (name == "id")
            body += "echo ${STUB_UID:-1000}\nexit 0\n";
        else if (name == "pkexec" || name == "sudo" || name == "doas")
            body += "if [ -n \"$" + var + "\" ]; then exit $" + var + "; fi\n[ \"$1\" = -n ] && shift\nexec \"$@\"\n";
        else if (name == "dpkg")
            body += "[ \"$1\" = -i ] && PATH=/usr/bin:/bin /usr/bin/dpkg-deb -f \"$2\" Version >> \"$STUB_LOG\"\nexit ${" + var + ":-0}\n";
        else
            body += "exit ${" + var + ":-0}\n";
        auto p = dir_.path() / "bin" / name;
        test::write_text(p, body);
        // The scripts are started by path lookup, which needs an execute bit; the owner's is
        // enough for the user running the tests.
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    // The logged lines, without id's.
    std::vector<std::string> calls() const
    {
        // If no stub ran, the log does not exist, the stream fails to open and the result is
        // empty, which is what the "reaches no tool" checks rely on.
        std::vector<std::string> out;
        std::ifstream in(dir_.path() / "log");
        for (std::string line; std::getline(in, line);)
            if (!line.starts_with("id "))
                out.push_back(line);
        return out;
    }
    fs::path bin() const { return dir_.path() / "bin"; }
    fs::path root() const { return dir_.path(); }

private:
    // Must stay the first member: the two environment settings are initialised from its path, and
    // being declared later they are destroyed before the folder is.
    test::TempDir dir_;
    test::ScopedEnv path_env_;
    test::ScopedEnv log_env_;
};

// A real Debian package of the given version, built with dpkg-deb.
std::string tiny_deb(const fs::path& work, const std::string& version)
{
    // The folder tree dpkg-deb expects: DEBIAN/control holds the metadata, and the rest is laid
    // out as it would be installed. The Version field written here is what the dpkg stub later
    // logs, which proves that the downloaded bytes are this package.
    auto root = work / "pkg";
    test::write_text(root / "DEBIAN" / "control", "Package: pelunox-test\nVersion: " + version +
                                                      "\nArchitecture: all\nMaintainer: t <t@t>\nDescription: t\n");
    test::write_text(root / "usr" / "share" / "pelunox-test" / "marker", "x\n");
    platform::SpawnOptions o;
    // An absolute path finds dpkg-deb itself, but it starts tar through PATH, so call this before
    // a Stubs object narrows PATH.
    o.program = "/usr/bin/dpkg-deb";
    o.args = {"--build", "--root-owner-group", root.string(), (work / "p.deb").string()};
    auto r = platform::run_captured(o, {});
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns a string.
    EXPECT_TRUE(r && r->status && r->status->success()) << (r ? r->err.text() : r.error().message());
    return test::read_text(work / "p.deb");
}

// Builds either shape of feed answer. With kind "deb" the address and checksum sit in maps keyed
// by kind: {"assets":{"deb":url},"sha256s":{"deb":sum}}. With an empty kind they are the plain
// fields "url" and "sha256", and the updater has to take the kind from the address. Passing
// nullopt leaves the checksum out altogether.
std::string feed_json(const std::string& kind, const std::string& url, std::optional<std::string> sha256,
                      std::string version = "1.5.0")
{
    Json j = {{"update_available", true}, {"version", version}};
    if (kind.empty())
        j["url"] = url;
    else
        j["assets"] = {{kind, url}};
    if (sha256)
        j[kind.empty() ? "sha256" : "sha256s"] = kind.empty() ? Json(*sha256) : Json{{kind, *sha256}};
    return j.dump();
}

TEST(Escalation, MethodsAndTheirOutcomes)
{
    struct Case {
        const char* name;
        std::vector<std::string> tools;
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> calls;
        // Empty means success. Other texts are compared as prefixes, since a message may end in
        // the system's own wording.
        std::optional<std::string> error;  // "cancelled" for the prompt dismissed
    };
    // The call lists tell a wrapped run from a retry. In "pkexec" the second line is the wrapper
    // running dpkg; in "sudo -n, then directly" sudo exits 1 without running anything, so the same
    // second line is a separate, direct attempt. A failing pkexec ends the matter, while a failing
    // sudo falls through to the direct run, whose exit code 2 is then the one reported.
    std::vector<Case> cases = {
        {"root runs directly", {"id", "pkexec", "sudo", "dpkg"}, {{"STUB_UID", "0"}}, {"dpkg -i p"}, {}},
        {"pkexec", {"id", "pkexec", "sudo", "dpkg"}, {}, {"pkexec dpkg -i p", "dpkg -i p"}, {}},
        {"pkexec dismissed", {"id", "pkexec", "sudo", "dpkg"}, {{"STUB_EXIT_pkexec", "126"}}, {"pkexec dpkg -i p"},
         "cancelled"},
        {"pkexec fails, nothing else tried", {"id", "pkexec", "sudo", "dpkg"}, {{"STUB_EXIT_pkexec", "127"}},
         {"pkexec dpkg -i p"}, "dpkg via pkexec exited with 127"},
        {"sudo -n, then directly", {"id", "sudo", "dpkg"}, {{"STUB_EXIT_sudo", "1"}},
         {"sudo -n dpkg -i p", "dpkg -i p"}, {}},
        {"both fail: the direct run is named", {"id", "sudo", "dpkg"}, {{"STUB_EXIT_sudo", "1"}, {"STUB_EXIT_dpkg", "2"}},
         {"sudo -n dpkg -i p", "dpkg -i p"}, "dpkg via direct exited with 2"},
        {"id missing: not root", {"sudo", "dpkg"}, {}, {"sudo -n dpkg -i p", "dpkg -i p"}, {}},
        {"program missing", {"id"}, {}, {}, "dpkg via direct: "},
    };
    for (const auto& c : cases) {
        // A new folder for each case means an empty log, so calls of an earlier case cannot leak
        // into this one.
        Stubs stubs(c.tools);
        // Held until the end of the iteration, so the settings are in place while the tools run.
        // The pointers keep the objects where they are when the vector grows.
        std::vector<std::unique_ptr<test::ScopedEnv>> env;
        for (const auto& [k, v] : c.env)
            env.push_back(std::make_unique<test::ScopedEnv>(k, v));
        // The result reads the other way round from a Result: empty is success, and a value
        // describes the failure.
        auto got = elevated_install("dpkg", {"-i", "p"});
        std::vector<std::string> calls;
        for (auto& line : stubs.calls())
            if (!line.starts_with("dpkg-deb"))
                calls.push_back(line);
        EXPECT_EQ(calls, c.calls) << c.name;
        if (!c.error) {
            EXPECT_FALSE(got) << c.name << ": " << got->message;
        } else if (*c.error == "cancelled") {
            ASSERT_TRUE(got) << c.name;
            EXPECT_TRUE(got->cancelled) << c.name;
        } else {
            ASSERT_TRUE(got) << c.name;
            EXPECT_FALSE(got->cancelled);
            EXPECT_TRUE(got->message.starts_with(*c.error)) << c.name << ": " << got->message;
        }
    }
}

// A feed and a package server in one scripted server; the feed answers
// `feed`, "/pkg/..." answers the package bytes.
struct Peers {
    // The server is declared before the MakerAt that takes its address, so it is running when the
    // variable is set and outlives that setting.
    ScriptedServer server;
    MakerAt maker{server};
    std::string feed;
    std::string package;
    explicit Peers(std::string package_bytes) : package(std::move(package_bytes))
    {
        // The handler keeps `this`, so a Peers object must stay where it was built. It reads
        // `feed` at each request, which lets a test fill it in after construction, once the
        // server's port is known, and change it between cases.
        server.on_request([this](const test::Received& r) {
            if (r.target.starts_with("/api/desktop/update/latest"))
                return Reply::json(200, feed);
            if (r.target.starts_with("/pkg/"))
                return Reply::text(200, package, "application/octet-stream").content_length().split_every(4096);
            return Reply::text(404, "no");
        });
    }
    // Counts over the server's whole life. A test that runs several cases against one Peers has to
    // compare the counts before and after.
    size_t package_requests() const
    {
        size_t n = 0;
        for (const auto& r : server.requests())
            n += r.target.starts_with("/pkg/");
        return n;
    }
};

// Member order matters: the App is built from the recorder and the data folder, so both must exist
// first. The App reports version 1.4.0 by default, which makes a feed offering 1.5.0 an update.
struct InstallRun {
    test::TempDir data;
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    App app = recording_app(rec, data.path());
    // Drives the coroutine to its end on an event loop of its own, so the events and restarts are
    // complete when this returns.
    Result<Json> install(bool download = true) { return run(install_update(app, "en", download)); }
    // Keeps one entry per event, so an index into the result is also an index into rec->events.
    std::vector<std::string> phases()
    {
        std::vector<std::string> out;
        for (const auto& [name, payload] : rec->events) {
            EXPECT_EQ(name, "update://progress");
            out.push_back(payload["phase"].get<std::string>());
        }
        return out;
    }
};

TEST(LinuxInstall, DebThroughThePackageToolThenRestart)
{
    test::TempDir work;
    Peers peers(tiny_deb(work.path(), "1.5.0"));
    peers.feed = feed_json("deb", peers.server.url("/pkg/pelunox.deb"), sha256_hex(peers.package));
    Stubs stubs({"id", "pkexec", "sudo", "dpkg", "apt-get"});
    InstallRun r;
    auto got = r.install();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(r.rec->restarts, 1);
    auto calls = stubs.calls();
    // One attempt leaves three lines: the pkexec call, the dpkg call it makes, and the version
    // read from the package. More would mean that sudo or apt-get, both present, had been tried as
    // well.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].starts_with("pkexec dpkg -i /")) << calls[0];
    EXPECT_TRUE(calls[0].ends_with("/pelunox-update-1.5.0.deb")) << calls[0];
    EXPECT_EQ(calls[2], "1.5.0");  // dpkg got the real package
    // The package and its private folder are gone after the install.
    fs::path pkg = calls[0].substr(std::string("pkexec dpkg -i ").size());
    EXPECT_FALSE(fs::exists(pkg.parent_path()));
    auto phases = r.phases();
    ASSERT_GE(phases.size(), 4u);
    EXPECT_EQ(phases.back(), "restarting");
    EXPECT_EQ(phases[phases.size() - 2], "installing");
    // The last two events are "installing" and "restarting", so the third from the end is the
    // final download report: with four events, index 1. The size check above keeps the subtraction
    // in range.
    const Json& last_download = r.rec->events[phases.size() - 3].second;
    EXPECT_EQ(last_download["downloaded"], peers.package.size());
    EXPECT_EQ(last_download["total"], peers.package.size());
    EXPECT_EQ(last_download["percent"], 1.0);
    EXPECT_EQ(r.rec->events.back().second, (Json{{"phase", "restarting"}, {"downloaded", 1}, {"total", 1}, {"percent", 1.0}}));
    // The fresh check is the stored last result.
    EXPECT_EQ(load_state(state_path(r.app))["last_result"]["version"], "1.5.0");
}

TEST(LinuxInstall, ToolFallbacksAndRefusals)
{
    test::TempDir work;
    Peers peers(tiny_deb(work.path(), "1.5.0"));
    const std::string good = sha256_hex(peers.package);
    struct Case {
        const char* name;
        std::string feed;
        std::vector<std::string> tools;
        std::vector<std::pair<std::string, std::string>> env;
        std::optional<std::string> error;
        // Prefixes, because the package lies in a temporary folder whose name differs from run to
        // run. The number of lines must still match exactly.
        std::vector<std::string> calls;  // prefixes, in order
        bool downloads = true;
    };
    // In the first case dpkg exits 1 under sudo and again directly, each try logging its call and
    // the version; with sudo's own line that makes five. Then apt-get repairs the install through
    // sudo, adding two more, seven in all. A dismissed prompt, by contrast, stops everything:
    // apt-get is present but is not called.
    std::vector<Case> cases = {
        {"dpkg fails, apt-get completes", feed_json("deb", peers.server.url("/pkg/p.deb"), good),
         {"id", "sudo", "dpkg", "apt-get"}, {{"STUB_EXIT_dpkg", "1"}}, {},
         {"sudo -n dpkg -i ", "dpkg -i ", "1.5.0", "dpkg -i ", "1.5.0", "sudo -n apt-get -f install -y",
          "apt-get -f install -y"}},
        {"pkexec dismissed", feed_json("deb", peers.server.url("/pkg/p.deb"), std::nullopt),
         {"id", "pkexec", "dpkg", "apt-get"}, {{"STUB_EXIT_pkexec", "126"}}, "install failed: update cancelled",
         {"pkexec dpkg -i "}},
        {"wrong checksum reaches no tool", feed_json("deb", peers.server.url("/pkg/p.deb"), std::string(64, 'a')),
         {"id", "pkexec", "sudo", "dpkg", "apt-get"}, {}, "install failed: checksum mismatch", {}},
        {"rpm: dnf only, though zypper is there", feed_json("", peers.server.url("/pkg/p.rpm"), good),
         {"id", "dnf", "zypper", "rpm"}, {}, {}, {"dnf install -y /"}},
        {"rpm: rpm -U without dnf or zypper", feed_json("", peers.server.url("/pkg/p.rpm?x=1"), good),
         {"id", "rpm"}, {}, {}, {"rpm -U --replacepkgs /"}},
        {"unsupported kind", feed_json("", peers.server.url("/pkg/p.zip"), std::nullopt), {"id", "dpkg"}, {},
         "install failed: unsupported package kind: zip", {}},
        {"nothing usable: the download page", R"({"update_available":true,"version":"1.5.0"})", {"id", "dpkg"}, {},
         {}, {}, false},
    };
    for (const auto& c : cases) {
        peers.feed = c.feed;
        // All cases share one server, so the check below uses the growth since this point: one
        // request for a package, none when the browser is opened instead. The wrong checksum also
        // counts one, as it can be found only after the download.
        size_t before = peers.package_requests();
        Stubs stubs(c.tools);
        std::vector<std::unique_ptr<test::ScopedEnv>> env;
        for (const auto& [k, v] : c.env)
            env.push_back(std::make_unique<test::ScopedEnv>(k, v));
        InstallRun r;
        auto got = r.install();
        if (c.error) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().message(), *c.error) << c.name;
            EXPECT_EQ(r.rec->restarts, 0) << c.name;
        } else {
            ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        }
        auto calls = stubs.calls();
        ASSERT_EQ(calls.size(), c.calls.size()) << c.name;
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_TRUE(calls[i].starts_with(c.calls[i])) << c.name << ": " << calls[i];
        EXPECT_EQ(peers.package_requests() - before, c.downloads ? 1u : 0u) << c.name;
        // With no address to download from, the call still succeeds, but it hands the user over to
        // the download page and says so in its result.
        if (!c.downloads) {
            EXPECT_EQ(*got, (Json{{"redirected", true}, {"url", download_url("en")}}));
            EXPECT_EQ(r.rec->opened, std::vector<std::string>{download_url("en")});
        }
    }
}

TEST(LinuxInstall, OnlyLookingInstallsNothing)
{
    test::TempDir work;
    Peers peers(tiny_deb(work.path(), "1.5.0"));
    peers.feed = feed_json("deb", peers.server.url("/pkg/p.deb"), std::nullopt);
    Stubs stubs({"id", "pkexec", "sudo", "dpkg", "apt-get"});
    InstallRun r;
    // Passing false stops after the check: the feed is asked, but there is no package request, no
    // tool call and no progress event.
    auto got = r.install(false);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Json{{"status", "available"}}));
    EXPECT_EQ(peers.package_requests(), 0u);
    EXPECT_TRUE(stubs.calls().empty());
    EXPECT_TRUE(r.rec->events.empty());
}

TEST(LinuxInstall, AppImageSwapStaysExecutable)
{
    // An AppImage is replaced as a file and not handed to a package tool, so any bytes can serve
    // as the package.
    Peers peers("#!/bin/sh\necho new\n");
    peers.feed = feed_json("appimage", peers.server.url("/pkg/PeluNox.AppImage"), sha256_hex(peers.package));
    Stubs stubs({"id"});
    test::TempDir apps;
    auto image = apps.path() / "PeluNox.AppImage";
    test::write_text(image, "old");
    // An unusual mode, so that the check below can tell a copied mode from a fixed 0755.
    fs::permissions(image, fs::perms(0750));
    // APPIMAGE names the running image file, and this is the file the update has to replace.
    test::ScopedEnv appimage("APPIMAGE", image.string());
    InstallRun r;
    auto got = r.install();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(test::read_text(image), peers.package);
    EXPECT_EQ(fs::status(image).permissions(), fs::perms(0750));
    // One entry left in the folder means that the swap cleaned up whatever it wrote beside the
    // image.
    EXPECT_EQ(std::distance(fs::directory_iterator(apps.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(r.rec->restarts, 1);
    EXPECT_TRUE(stubs.calls().empty());
}

// ---- the upgrade role, as the executable runs it ----

struct RoleRun {
    // Stays -1 when the process could not be run or ended without a status, so it matches neither
    // the 0 nor the 1 that the tests expect.
    int status = -1;
    std::string out, err;
};

RoleRun upgrade_role(const Stubs& stubs, const std::string& maker_url,
                     std::vector<std::pair<std::string, std::string>> env = {})
{
    platform::SpawnOptions o;
    o.program = PELUNOX_EXE;
    o.args = {"upgrade"};
    // An APPIMAGE inherited from the test's surroundings would name a real file to replace. A test
    // that wants the swap passes its own through `env`.
    o.env_remove = {"APPIMAGE"};
    o.env_set = {{"PATH", stubs.bin().string()},
                 {"STUB_LOG", (stubs.root() / "log").string()},
                 {"PELUNOX_MAKER_URL", maker_url}};
    // Added after the fixed settings, so that a case can supply its STUB_EXIT values, TMPDIR or
    // APPIMAGE.
    o.env_set.insert(o.env_set.end(), env.begin(), env.end());
    auto r = platform::run_captured(o, {.timeout = std::chrono::seconds(60)});
    RoleRun out;
    if (!r || !r->status)
        return out;
    out.status = r->status->code;
    out.out = r->out.text();
    out.err = r->err.text();
    return out;
}

RoleRun upgrade_role(const Stubs& stubs, const ScriptedServer& server,
                     std::vector<std::pair<std::string, std::string>> env = {})
{
    return upgrade_role(stubs, server.url(), std::move(env));
}

TEST(UpgradeRole, ChecksDownloadsAndInstalls)
{
    test::TempDir work;
    Peers peers(tiny_deb(work.path(), "1.5.0"));
    const std::string good = sha256_hex(peers.package);
    struct Case {
        const char* name;
        std::string feed;
        std::vector<std::string> tools;
        std::vector<std::pair<std::string, std::string>> env;
        int status;
        std::string out;
        std::string err;
        std::vector<std::string> calls;  // prefixes
    };
    // The query after the file name checks that the kind is taken from the path alone:
    // "app_1.5.0_amd64.deb?sig=1" must give "deb".
    const std::string deb_url = peers.server.url("/pkg/app_1.5.0_amd64.deb?sig=1");
    // Here sudo is called without -n, unlike the in-app install, and with no wrapper on PATH the
    // tool is run directly. An empty version is printed as it is, which explains the two spaces in
    // "PeluNox  (bin)"; "bin" is the kind reported when the path has no extension.
    std::vector<Case> cases = {
        {"deb behind sudo, kind from the path", feed_json("", deb_url, good), {"sudo", "dpkg", "apt-get"}, {}, 0,
         "Downloading PeluNox 1.5.0 (deb) \u2026\nPeluNox 1.5.0 installed.\n", "", {"sudo dpkg -i /", "dpkg -i /", "1.5.0"}},
        {"dpkg fails, apt-get completes", feed_json("", deb_url, std::nullopt), {"dpkg", "apt-get"},
         {{"STUB_EXIT_dpkg", "1"}}, 0, "Downloading PeluNox 1.5.0 (deb) \u2026\nPeluNox 1.5.0 installed.\n", "",
         {"dpkg -i /", "1.5.0", "apt-get -f install -y"}},
        {"rpm -U behind doas", feed_json("", peers.server.url("/pkg/p.rpm"), std::nullopt), {"doas", "rpm"}, {}, 0,
         "Downloading PeluNox 1.5.0 (rpm) \u2026\nPeluNox 1.5.0 installed.\n", "", {"doas rpm -U /", "rpm -U /"}},
        {"wrong checksum reaches no tool", feed_json("", deb_url, std::string(64, 'b')), {"sudo", "dpkg"}, {}, 1,
         "Downloading PeluNox 1.5.0 (deb) \u2026\n", "pelunox upgrade: install failed: checksum mismatch\n", {}},
        {"no download URL", R"({"update_available":true,"version":"1.5.0"})", {"sudo", "dpkg"}, {}, 1, "",
         "pelunox upgrade: the server reported an update but no download URL\n", {}},
        {"rpm that cannot start: the system's reason", feed_json("", peers.server.url("/pkg/p.rpm"), std::nullopt),
         {}, {}, 1, "Downloading PeluNox 1.5.0 (rpm) \u2026\n", "pelunox upgrade: install failed: cannot start rpm", {}},
        {"version-less, no extension", feed_json("", peers.server.url("/pkg/latest"), std::nullopt, ""), {"dpkg"}, {},
         1, "Downloading PeluNox  (bin) \u2026\n", "pelunox upgrade: install failed: unsupported package kind: bin\n",
         {}},
    };
    // A feed that offers nothing: this build's version is up to date.
    const std::string up_to_date = "PeluNox " + std::string(program_version()) + " is already up to date.\n";
    // The string "true" is not the boolean true, so an update is not offered even though an
    // address is given.
    cases.push_back(
        {"not offered", R"({"update_available":"true","url":"x"})", {"sudo", "dpkg"}, {}, 0, up_to_date, "", {}});
    for (const auto& c : cases) {
        peers.feed = c.feed;
        Stubs stubs(c.tools);
        // The private download folder is gone afterwards, whatever happened.
        test::TempDir tmp;
        // A copy, because the case is const and the temporary folder is new for each run.
        auto env = c.env;
        env.emplace_back("TMPDIR", tmp.path().string());
        auto r = upgrade_role(stubs, peers.server, env);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_TRUE(fs::is_empty(tmp.path())) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        // A failure may end in text from the system, so its start is compared. On success the
        // error output must match in full, which here means empty.
        if (c.status == 1)
            EXPECT_TRUE(r.err.starts_with(c.err)) << c.name << ": " << r.err;
        else
            EXPECT_EQ(r.err, c.err) << c.name;
        auto calls = stubs.calls();
        ASSERT_EQ(calls.size(), c.calls.size()) << c.name;
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_TRUE(calls[i].starts_with(c.calls[i])) << c.name << ": " << calls[i];
    }
    EXPECT_TRUE(peers.server.requests().front().target.starts_with(
        "/api/desktop/update/latest?os=linux&arch=x86_64&channel=stable&version="));
}

TEST(UpgradeRole, FeedFailuresAndTheAppImageSwap)
{
    ScriptedServer server;
    Stubs stubs({"sudo"});
    // Replies are queued one at a time before each run: a 500 makes the check fail with status 1,
    // while the 204 further down counts as "no update" and exits with 0.
    server.push(Reply::json(500, "{}"));
    auto failed = upgrade_role(stubs, server);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "pelunox upgrade: update check failed: HTTP 500 Internal Server Error\n");
    server.push(Reply::text(204, ""));
    auto none = upgrade_role(stubs, server);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "PeluNox " + std::string(program_version()) + " is already up to date.\n");

    Peers peers("#!/bin/sh\necho new\n");
    peers.feed = feed_json("", peers.server.url("/pkg/PeluNox-1.5.0.AppImage"), sha256_hex(peers.package));
    test::TempDir apps;
    auto image = apps.path() / "PeluNox.AppImage";
    test::write_text(image, "old");
    fs::permissions(image, fs::perms(0755));
    auto r = upgrade_role(stubs, peers.server, {{"APPIMAGE", image.string()}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::read_text(image), peers.package);
    EXPECT_EQ(fs::status(image).permissions(), fs::perms(0755));
    // The name the new image has while it is being written; after the swap it must not remain
    // beside the real one.
    EXPECT_FALSE(fs::exists(apps.path() / "PeluNox.update"));
    EXPECT_TRUE(stubs.calls().empty());
}

// "http://other\@127.0.0.1/..." names the other host, as the HTTP client
// connects: plain http there is refused for the feed and the package, given
// directly or by a 302 from the maker's own loopback address, and nothing
// is asked of the other host.
TEST(UpgradeRole, BackslashAddressesAreTheOtherHosts)
{
    test::TempDir work;
    const std::string package = tiny_deb(work.path(), "1.5.0");
    // Stands for a host elsewhere: 127.0.0.2 is not one of the loopback
    // names plain http is allowed to.
    ScriptedServer other("127.0.0.2");
    ScriptedServer maker;
    const std::string behind = "http://" + other.url().substr(7) + "\\@" + maker.url().substr(7);
    std::string feed;
    // Either host answers the feed and the package wherever its path holds them.
    auto serve = [&](const test::Received& r) {
        // Searches the whole path instead of its start: when the backslash is read as a slash, the
        // path begins with "/@" and the maker's host before the part looked for.
        if (r.target.find("/api/desktop/update/latest") != std::string::npos)
            return Reply::json(200, feed);
        if (r.target.find("/pkg/") != std::string::npos)
            return Reply::text(200, package, "application/octet-stream").content_length();
        return Reply::text(404, "no");
    };
    other.on_request(serve);
    // The redirects are tested before `serve`, which would otherwise answer a feed request below
    // /moved/feed itself, as it matches that path anywhere.
    maker.on_request([&](const test::Received& r) {
        if (r.target.starts_with("/moved/feed"))
            return Reply::redirect(302, behind + "/api/desktop/update/latest");
        if (r.target.starts_with("/moved/pkg"))
            return Reply::redirect(302, behind + "/pkg/p.deb");
        return serve(r);
    });
    struct Case {
        const char* name;
        std::string maker_url;
        std::string feed;
        std::string out;
        std::string err;
    };
    const std::string downloading = "Downloading PeluNox 1.5.0 (deb) \u2026\n";
    // A directly given address is refused with its text unchanged, while one from a redirect is
    // reported with the backslash already turned into a slash. The package cases print the
    // download line first, since their feed came from the maker and was accepted.
    const Case cases[] = {
        {"feed, directly", behind, "", "", "pelunox upgrade: update check failed: refused address: " + behind},
        {"feed, by 302", maker.url("/moved/feed"), "", "",
         "pelunox upgrade: update check failed: refused address: http://" + other.url().substr(7) + "/@"},
        {"package, directly", maker.url(), feed_json("", behind + "/pkg/p.deb", std::nullopt), downloading,
         "pelunox upgrade: download failed: refused address: " + behind + "/pkg/p.deb"},
        {"package, by 302", maker.url(), feed_json("", maker.url("/moved/pkg.deb"), std::nullopt), downloading,
         "pelunox upgrade: download failed: refused address: http://" + other.url().substr(7) + "/@"},
    };
    for (const auto& c : cases) {
        // An empty feed marks the cases in which the feed itself must be refused. They still get a
        // valid offer, so a feed that was wrongly read would show up in the output and in the
        // other host's count.
        feed = c.feed.empty() ? feed_json("", other.url("/pkg/p.deb"), std::nullopt) : c.feed;
        Stubs stubs({"sudo", "dpkg"});
        test::TempDir tmp;
        auto r = upgrade_role(stubs, c.maker_url, {{"TMPDIR", tmp.path().string()}});
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.out << r.err;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_TRUE(r.err.starts_with(c.err)) << c.name << ": " << r.err;
        // The count runs over all cases so far and has to stay zero: the refusal must come before
        // a connection is used, not after an answer.
        EXPECT_EQ(other.request_count(), 0u) << c.name;
        EXPECT_TRUE(stubs.calls().empty()) << c.name;
    }
}

}  // namespace
}  // namespace pelunox::updater
