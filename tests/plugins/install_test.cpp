// Installing plugins from a folder, a .zip, a .tar.gz and a URL served by
// python3's http.server; hostile archives made with python3's zipfile and
// tarfile are refused without writing anything outside their folder.

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "plugin_fixture.hpp"
#include "plugins/install.hpp"
#include "plugins/ports.hpp"
#include "support/path_under_table.hpp"
#include "support/ports.hpp"

namespace pelunox::plugins::test {
namespace {

// Runs `code` as a python3 script inside `cwd`, so the relative names in the scripts resolve
// against the test's temporary folder. An ASSERT in a void helper returns from the helper alone: a
// script that fails marks the test as failed, but the caller goes on to its next line.
void python(const std::string& code, const fs::path& cwd)
{
    platform::SpawnOptions o;
    o.program = "python3";
    o.args = {"-c", code};
    o.cwd = cwd;
    auto r = platform::run_captured(o, {.timeout = std::chrono::seconds(30)});
    // The checks go from outside in: the run itself, then an exit status, then success. The
    // message follows the same split, since the script's stderr can be read only when there is a
    // result.
    ASSERT_TRUE(r && r->status && r->status->success()) << (r ? r->err.text() : r.error().message());
}

// Drives the install coroutine to its end, so the tests can treat it as a plain call.
Result<std::string> install(PluginManager& mgr, const std::string& source) { return run_co(mgr.install(source)); }

// The installed name, or the error text (so a failure shows why).
std::string installed(PluginManager& mgr, const std::string& source)
{
    // The "error: " prefix keeps a failed install from ever comparing equal to the plugin name a
    // test expects.
    auto r = install(mgr, source);
    return r ? *r : "error: " + r.error().message();
}

// A plugin tree "src/weather" with files a plugin makes while it runs.
fs::path make_source(const fs::path& root, const std::string& name = "weather", const std::string& alias = "")
{
    // The extra "src" level lets an archive be made of "src" as a whole, with the plugin as its
    // single top folder.
    const fs::path dir = root / "src" / name;
    write_plugin(dir, {.name = name, .runtime = "none", .alias = alias});
    write_text(dir / "lib" / "main.txt", "code");
    // From here on come the files an install must leave out. They sit both at the top and below
    // "lib", so a filter that looks only at the plugin's first level would be caught.
    write_text(dir / "node_modules" / "x" / "index.js", "");
    write_text(dir / "lib" / "__pycache__" / "c.pyc", "");
    write_text(dir / "lib" / "env" / "bin" / "python", "");
    write_text(dir / "service.log", "old");
    write_text(dir / "lib" / "setup.log", "old");
    return dir;
}

// The counterpart of make_source: the manifest and "lib/main.txt" must have arrived, the run-time
// leftovers must not.
void expect_installed(const PluginHome& home, const std::string& name)
{
    const fs::path d = home.plugins() / name;
    EXPECT_TRUE(fs::is_regular_file(d / ".claude-plugin" / "plugin.json"));
    EXPECT_EQ(read_text(d / "lib" / "main.txt"), "code");
    // "lib/__pycache__" and "lib/env" are checked as folders, so even an empty one left behind
    // fails.
    for (const char* left_out : {"node_modules", "lib/__pycache__", "lib/env", "service.log", "lib/setup.log"})
        EXPECT_FALSE(fs::exists(d / left_out)) << left_out;
}

// Installs one tree in three forms. The uninstall between them matters: without it, files from the
// previous form could satisfy expect_installed for the next.
TEST(PluginInstall, FromFolderZipAndTarball)
{
    PluginHome home;
    auto mgr = home.open();
    pelunox::test::TempDir t;
    make_source(t.path());
    fs::create_directories(t.path() / "src" / "weather" / "lib" / "link-target");
    // A copy that followed this link would pull the machine's /etc into the plugin folder.
    fs::create_directory_symlink("/etc", t.path() / "src" / "weather" / "lib" / "etc-link");

    // The blanks around the path show that the source is trimmed before it is looked up.
    EXPECT_EQ(installed(*mgr, "  " + (t.path() / "src" / "weather").string() + " "), "weather");
    expect_installed(home, "weather");
    EXPECT_FALSE(fs::exists(home.plugins() / "weather" / "lib" / "etc-link"));  // links are not copied
    ASSERT_TRUE(mgr->uninstall("weather").has_value());
    fs::remove(t.path() / "src" / "weather" / "lib" / "etc-link");  // archives with links are refused

    // make_archive adds ".zip" to the name itself and takes "src" as the root, so the entries
    // start at "weather/" and the manifest lies one folder deep.
    python("import shutil; shutil.make_archive('w', 'zip', 'src')", t.path());
    // The upper-case name shows that the archive's ending is matched whatever its case.
    fs::rename(t.path() / "w.zip", t.path() / "W.ZIP");
    EXPECT_EQ(installed(*mgr, (t.path() / "W.ZIP").string()), "weather");
    expect_installed(home, "weather");
    ASSERT_TRUE(mgr->uninstall("weather").has_value());

    // The second argument of add() is the name inside the archive; it drops the "src/" part, which
    // gives the same layout as the zip.
    python("import tarfile\nwith tarfile.open('w.tgz', 'w:gz') as t: t.add('src/weather', 'weather')", t.path());
    EXPECT_EQ(installed(*mgr, (t.path() / "w.tgz").string()), "weather");
    expect_installed(home, "weather");
    // The work folders are gone.
    EXPECT_TRUE(fs::is_empty(home.data() / "tmp"));
}

TEST(PluginInstall, SourceErrors)
{
    PluginHome home;
    // Takes the alias "shop" so that "clash", which asks for "/shop/", meets it. Both spellings
    // stand for "/shop", the form the error names.
    home.add({.name = "owner", .runtime = "none", .alias = "shop"});
    auto mgr = home.open();
    pelunox::test::TempDir t;
    write_plugin(t.path() / "two" / "a", {.name = "a", .runtime = "none"});
    write_plugin(t.path() / "two" / "b", {.name = "b", .runtime = "none"});
    write_plugin(t.path() / "unsafe", {.name = "bad.name", .runtime = "none"});
    // The letters are all harmless here, so it is the length of 64 alone that makes the name
    // unsafe.
    write_plugin(t.path() / "long", {.name = std::string(64, 'x'), .runtime = "none"});
    write_plugin(t.path() / "clash", {.name = "clash", .runtime = "none", .alias = "/shop/"});
    // A name that is a number instead of a string counts as missing.
    write_text(t.path() / "broken" / ".claude-plugin" / "plugin.json", "{\"name\": 1}");
    write_text(t.path() / "notes.rar", "x");
    fs::create_directories(t.path() / "empty");

    const std::pair<std::string, std::string> cases[] = {
        {"   ", "source is required (URL, archive path or plugin folder)"},
        {"/no/such/thing", "'/no/such/thing' is not a folder, archive, or URL"},
        {"HTTP://example.org/p.zip", "'HTTP://example.org/p.zip' is not a folder, archive, or URL"},
        {(t.path() / "two").string(), "source contains multiple plugins \u2014 install them one at a time"},
        {(t.path() / "empty").string(), "no .claude-plugin/plugin.json found in the source"},
        {(t.path() / "broken").string(), "invalid plugin.json (missing name)"},
        {(t.path() / "unsafe").string(), "unsafe plugin name 'bad.name'"},
        {(t.path() / "long").string(), "unsafe plugin name '" + std::string(64, 'x') + "'"},
        {(t.path() / "notes.rar").string(), "archive must be a .zip or .tar.gz"},
        {(t.path() / "clash").string(),
         "plugin 'owner' already owns the API alias '/shop' \u2014 every addon needs a unique pelunox.apiAlias in its "
         ".claude-plugin/plugin.json"},
        {"http://example.org/p.zip", "download failed: only https:// URLs (or http:// on this machine) are accepted"},
    };
    for (const auto& [source, text] : cases)
        EXPECT_EQ(install(*mgr, source).error().message(), text) << source;
    // Only "owner" is listed, so none of the refused sources left a plugin registered.
    EXPECT_EQ(mgr->list().size(), 1u);
}

TEST(PluginInstall, HostileArchivesWriteNothingOutside)
{
    PluginHome home;
    auto mgr = home.open();
    pelunox::test::TempDir t;
    make_source(t.path());
    // Each archive also carries a valid manifest, so the refusal has to come from the bad entry
    // and not from a missing plugin.json. In the zip link, the upper 16 bits of external_attr hold
    // the Unix mode: S_IFLNK | 0o777 is 0xA1FF, stored as 0xA1FF0000.
    const char* makers[] = {
        // zip: a "../evil" entry, an absolute path, a symlink entry
        "import zipfile\nwith zipfile.ZipFile('dotdot.zip', 'w') as z:\n"
        "  z.write('src/weather/.claude-plugin/plugin.json', 'weather/.claude-plugin/plugin.json')\n"
        "  z.writestr('../evil', 'x')\n",
        "import zipfile\nwith zipfile.ZipFile('abs.zip', 'w') as z:\n"
        "  z.write('src/weather/.claude-plugin/plugin.json', 'weather/.claude-plugin/plugin.json')\n"
        "  z.writestr(zipfile.ZipInfo('/tmp/evil-abs'), 'x')\n",
        "import zipfile, stat\nwith zipfile.ZipFile('link.zip', 'w') as z:\n"
        "  z.write('src/weather/.claude-plugin/plugin.json', 'weather/.claude-plugin/plugin.json')\n"
        "  i = zipfile.ZipInfo('weather/etc')\n  i.external_attr = (stat.S_IFLNK | 0o777) << 16\n"
        "  z.writestr(i, '/etc')\n",
        // tar.gz: the same three
        "import tarfile, io\nwith tarfile.open('dotdot.tar.gz', 'w:gz') as t:\n"
        "  t.add('src/weather', 'weather')\n  i = tarfile.TarInfo('../evil'); i.size = 1\n"
        "  t.addfile(i, io.BytesIO(b'x'))\n",
        "import tarfile, io\nwith tarfile.open('abs.tgz', 'w:gz') as t:\n"
        "  t.add('src/weather', 'weather')\n  i = tarfile.TarInfo('/tmp/evil-abs'); i.size = 1\n"
        "  t.addfile(i, io.BytesIO(b'x'))\n",
        "import tarfile\nwith tarfile.open('link.tgz', 'w:gz') as t:\n"
        "  t.add('src/weather', 'weather')\n  i = tarfile.TarInfo('weather/etc'); i.type = tarfile.SYMTYPE\n"
        "  i.linkname = '/etc'\n  t.addfile(i)\n",
    };
    for (const char* m : makers)
        python(m, t.path());
    for (const char* archive : {"dotdot.zip", "abs.zip", "link.zip", "dotdot.tar.gz", "abs.tgz", "link.tgz"}) {
        auto r = install(*mgr, (t.path() / archive).string());
        ASSERT_FALSE(r) << archive;
        const std::string& text = r.error().message();
        // Either text will do, because the loop mixes entries whose path leads outside with link
        // entries.
        EXPECT_TRUE(text.find("outside the plugin folder") != std::string::npos ||
                    text.find("link entry") != std::string::npos)
            << archive << ": " << text;
    }
    // "../evil" lands one level above wherever the archive is unpacked, so both the data folder
    // and its "tmp" are searched.
    EXPECT_FALSE(fs::exists(home.data() / "evil"));
    EXPECT_FALSE(fs::exists(home.data() / "tmp" / "evil"));
    EXPECT_FALSE(fs::exists("/tmp/evil-abs"));
    EXPECT_FALSE(fs::exists(home.plugins() / "weather"));
    // A refusal must clear its work folder just as a successful install does.
    EXPECT_TRUE(fs::is_empty(home.data() / "tmp"));
}

TEST(PluginInstall, ArchivesPastTheCapsAreRefusedWithNothingLeft)
{
    // Small archives that unpack to more than the (lowered) caps: a zip whose
    // one entry says it is small and inflates large, a tarball of one large
    // file, and archives with too many entries; also a device entry.
    PluginHome home;
    auto mgr = home.open();
    pelunox::test::TempDir t;
    make_source(t.path());
    // Each archive is meant to break one rule. The 200000 zero bytes deflate to very little, so
    // the size of the archive gives no hint of what it unpacks to. "many.zip" holds 51 entries, 50
    // of them empty, so the entry cap stops it long before the byte cap could.
    const char* makers[] = {
        "import zipfile\nwith zipfile.ZipFile('big.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "  z.write('src/weather/.claude-plugin/plugin.json', 'weather/.claude-plugin/plugin.json')\n"
        "  z.writestr('weather/zeros.bin', bytes(200000))\n",
        "import tarfile, io\nwith tarfile.open('big.tar.gz', 'w:gz') as t:\n"
        "  t.add('src/weather', 'weather')\n  i = tarfile.TarInfo('weather/zeros.bin'); i.size = 200000\n"
        "  t.addfile(i, io.BytesIO(bytes(200000)))\n",
        "import zipfile\nwith zipfile.ZipFile('many.zip', 'w') as z:\n"
        "  z.write('src/weather/.claude-plugin/plugin.json', 'weather/.claude-plugin/plugin.json')\n"
        "  [z.writestr('weather/f%d' % n, '') for n in range(50)]\n",
        "import tarfile, io\nwith tarfile.open('many.tgz', 'w:gz') as t:\n"
        "  t.add('src/weather/.claude-plugin', 'weather/.claude-plugin')\n"
        "  [t.addfile(tarfile.TarInfo('weather/f%d' % n), io.BytesIO(b'')) for n in range(50)]\n",
        "import tarfile\nwith tarfile.open('device.tgz', 'w:gz') as t:\n"
        "  t.add('src/weather/.claude-plugin', 'weather/.claude-plugin')\n"
        "  i = tarfile.TarInfo('weather/null'); i.type = tarfile.CHRTYPE; i.devmajor = 1; i.devminor = 3\n"
        "  t.addfile(i)\n",
    };
    for (const char* m : makers)
        python(m, t.path());
    // Kept so that the last install of this test can run under the usual limits again.
    const auto saved = mgr->archive_limits();
    mgr->set_archive_limits({.max_entries = 20, .max_bytes = 100'000});
    struct Case {
        const char* archive;
        const char* error;
    };
    for (const Case& c : {Case{"big.zip", "archive unpacks to more than 100000 bytes"},
                          Case{"big.tar.gz", "archive unpacks to more than 100000 bytes"},
                          Case{"many.zip", "archive holds more than 20 entries"},
                          Case{"many.tgz", "archive holds more than 20 entries"},
                          Case{"device.tgz", "archive holds an entry that is neither a file nor a folder"}}) {
        auto r = install(*mgr, (t.path() / c.archive).string());
        ASSERT_FALSE(r) << c.archive;
        // Looks for the reason within the message, so any text around it does not matter.
        EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.archive << ": " << r.error().message();
    }
    mgr->set_archive_limits(saved);
    // This has to come before the final install, which does create the "weather" folder.
    EXPECT_FALSE(fs::exists(home.plugins() / "weather"));
    EXPECT_TRUE(fs::is_empty(home.data() / "tmp"));
    // Within the caps the same plugin installs.
    EXPECT_EQ(installed(*mgr, (t.path() / "big.zip").string()), "weather");
}

TEST(PluginInstall, FromUrl)
{
    PluginHome home;
    auto mgr = home.open();
    pelunox::test::TempDir t;
    make_source(t.path());
    python("import tarfile\nwith tarfile.open('w.tar.gz', 'w:gz') as t: t.add('src/weather', 'weather')", t.path());
    python("import shutil; shutil.make_archive('w', 'zip', 'src')", t.path());
    const uint16_t port = pelunox::test::free_port();
    platform::SpawnOptions o;
    o.program = "python3";
    // Plain http is accepted only for this machine, hence the loopback address here and in `base`.
    o.args = {"-m", "http.server", "--bind", "127.0.0.1", std::to_string(port)};
    // http.server serves its working folder, which puts both archives directly under `base`.
    o.cwd = t.path();
    auto server = platform::Process::spawn(o).value();
    // Python needs a moment to start listening, and a download before that would find nobody on
    // the port. The wait lasts up to 100 × 50 ms = 5 s and ends as soon as the port is taken.
    for (int i = 0; i < 100 && port_is_free(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string base = fmt::format("http://127.0.0.1:{}/", port);

    // The query has to be cut off before the ending is read: with "?token=abc&x=1" still attached,
    // the name would not end in ".tar.gz".
    EXPECT_EQ(installed(*mgr, base + "w.tar.gz?token=abc&x=1"), "weather");
    expect_installed(home, "weather");
    // There is no uninstall before this one, so it also installs over the "weather" already there.
    EXPECT_EQ(installed(*mgr, base + "w.zip"), "weather");
    auto missing = install(*mgr, base + "nothing.zip");
    EXPECT_EQ(missing.error().message(), "download failed: HTTP status 404");
    // The last segment names no archive: nothing is unpacked.
    EXPECT_EQ(install(*mgr, base + "src").error().message(), "archive must be a .zip or .tar.gz");
    EXPECT_TRUE(fs::is_empty(home.data() / "tmp"));
}

// The shared rows as the source of an install whose plugin is the rows'
// folder: refused as its own folder exactly for a source folder that really
// is or lies in the installed one (the parent, holding two plugins, is
// refused for that first); the installed plugin loses nothing.
TEST(PluginInstall, TheRowsOfPathsUnderAFolderAsTheSource)
{
    PluginHome home;
    home.add({.name = "box", .runtime = "none"});
    pelunox::test::PathTree tree(home.plugins());
    fs::create_directories(home.plugins() / "box" / "sub" / ".claude-plugin");
    // The copied manifest makes "sub" a plugin source in its own right, and one that names "box",
    // the very plugin whose folder it lies in.
    fs::copy_file(home.plugins() / "box" / ".claude-plugin" / "plugin.json",
                  home.plugins() / "box" / "sub" / ".claude-plugin" / "plugin.json");
    auto mgr = home.open();
    // These labels must match the shared table's `what` texts exactly; a row whose label is not
    // listed here is expected to be refused for some other reason.
    const std::set<std::string> own = {"the folder itself", "the folder with a trailing separator",
                                       "a folder inside with a trailing separator"};
    for (const auto& row : pelunox::test::path_rows()) {
        SCOPED_TRACE(row.what);
        auto r = install(*mgr, tree.path(row).string());
        ASSERT_FALSE(r);
        // The two sides must agree in both directions: a listed row needs this reason, and any
        // other row must not have it.
        EXPECT_EQ(r.error().message().find("install from a copy") != std::string::npos, own.contains(row.what))
            << r.error().message();
    }
    // Replacing a plugin with its own folder could delete the source along with the old copy, so
    // the contents are checked after all the rows have run.
    EXPECT_EQ(read_text(home.plugins() / "box" / "in.txt"), "in\n");
    EXPECT_TRUE(fs::is_regular_file(home.plugins() / "box" / ".claude-plugin" / "plugin.json"));
}

TEST(PluginInstall, ReinstallKeepsThePluginAndRunsSetupAgain)
{
    PluginHome home;
    // Each setup run appends one line to a file in the data folder. That lies outside the plugin's
    // folder, so the count survives the replacement.
    home.add({.name = "svc", .runtime = "node", .alias = "svc", .setup = "echo again >> ../../../setup-runs\n"});
    auto mgr = home.open();
    // This start makes the first setup run, which writes the first "again".
    ASSERT_TRUE(run_co(mgr->ensure_started("svc")));
    ASSERT_TRUE(mgr->set_enabled("svc", false));

    // From its own installed folder: refused, and nothing is lost.
    auto self = install(*mgr, (home.plugins() / "svc").string());
    ASSERT_FALSE(self);
    EXPECT_NE(self.error().message().find("install from a copy"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(home.plugins() / "svc" / "service.js"));

    // From a copy: replaced in place, the running copy stopped first, the
    // enabled flag kept, setup run again at the next start.
    pelunox::test::TempDir t;
    // The alias "/svc/" equals the installed plugin's own "svc". A plugin does not clash with
    // itself, so the reinstall goes through.
    write_plugin(t.path() / "svc", {.name = "svc", .runtime = "node", .alias = "/svc/",
                                    .setup = "echo again >> ../../../setup-runs\n"});
    write_text(t.path() / "svc" / "new.txt", "new");
    EXPECT_EQ(installed(*mgr, (t.path() / "svc").string()), "svc");
    EXPECT_EQ(read_text(home.plugins() / "svc" / "new.txt"), "new");
    // Read before the next start, because that start runs setup.
    PersistedState s = mgr->get("svc")->state_copy();
    EXPECT_FALSE(s.enabled);
    EXPECT_FALSE(s.setup_done);
    EXPECT_FALSE(child_alive(mgr->get("svc")->child));
    // The plugin is still disabled here, yet an explicit start works and runs setup for the second
    // time.
    ASSERT_TRUE(run_co(mgr->ensure_started("svc")));
    // Two lines, one for each start: the refused install from its own folder added none.
    EXPECT_EQ(read_text(home.data() / "setup-runs"), "again\nagain\n");
}

}  // namespace
}  // namespace pelunox::plugins::test
