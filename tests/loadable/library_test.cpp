// Opening our own libraries at run time and the errors a user sees.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "loadable/library.hpp"
#include "loadable/once.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using loadable::Library;

// Turns sonames into Debian package names, opens small fixture libraries and compares the results
// and error texts with what a user should read. The fixture paths come in as macros that are
// string literals, so they can be joined into expected messages. Later tests fill a table of
// function pointers through the once helper, whose result lasts for the process and is handed out
// by reference.
TEST(PackageFor, DebianNamesFromSonames)
{
    // By the general rule libgdk-3.so.0 would give libgdk-3-0; this entry overrides it, because
    // that library ships in another package.
    constexpr loadable::Provider known[] = {{"libgdk-3.so.0", "libgtk-3-0"}};
    // The rows fix the rule: the first number after .so. is appended, with a hyphen when the name
    // already ends in a digit. So libnotify.so.4 gives libnotify4 but libgtk-3.so.0 gives
    // libgtk-3-0. Underscores become hyphens, capitals become lower case, and 12.0.0 counts as 12.
    // Without a version the bare name is left.
    struct Case {
        const char* soname;
        const char* package;
    } cases[] = {
        {"libnotify.so.4", "libnotify4"},
        {"libgtk-3.so.0", "libgtk-3-0"},
        {"libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.1-0"},
        {"libayatana-appindicator3.so.1", "libayatana-appindicator3-1"},
        {"libgdk_pixbuf-2.0.so.0", "libgdk-pixbuf-2.0-0"},
        {"libFLAC.so.12.0.0", "libflac12"},
        {"libplain.so", "libplain"},
        {"libgdk-3.so.0", "libgtk-3-0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loadable::package_for(c.soname, known), c.package) << c.soname;
}

TEST(Library, OpensAndFindsEntryPoints)
{
    auto lib = Library::open("the fixture", FIXTURE_LIB);
    ASSERT_TRUE(lib) << lib.error().message();
    auto entry = lib->symbol("pelunox_fixture_answer");
    ASSERT_TRUE(entry) << entry.error().message();
    // The symbol comes back untyped. The cast must match the fixture's real signature, since
    // nothing checks it.
    EXPECT_EQ(reinterpret_cast<int (*)()>(*entry)(), 42);

    auto missing = lib->symbol("pelunox_fixture_nothing");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("has no entry point pelunox_fixture_nothing"), std::string::npos)
        << missing.error().message();
}

// A library opened to look symbols up in its own tree first, as the PDF
// reader's is: it opens and its entry point answers, and since it is linked
// with -z now a function of its own that nothing defines still fails the
// open, not the first call.
TEST(Library, OwnTreeFirstOpensAndStillBindsItsOwnSymbolsAtOnce)
{
    auto lib = Library::open("the fixture", FIXTURE_BOUND_LIB, {}, loadable::Binding::OwnTreeFirst);
    ASSERT_TRUE(lib) << lib.error().message();
    auto entry = lib->symbol("pelunox_fixture_answer");
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_EQ(reinterpret_cast<int (*)()>(*entry)(), 42);

    // The fixture file itself exists and is readable; the load fails on the one function it calls
    // that nothing defines.
    auto unbound = Library::open("the fixture", FIXTURE_UNBOUND_LIB, {}, loadable::Binding::OwnTreeFirst);
    ASSERT_FALSE(unbound);
    const std::string message = unbound.error().message();
    EXPECT_NE(message.find("the fixture cannot start: " FIXTURE_UNBOUND_LIB " does not load: "), std::string::npos)
        << message;
    // This part is the dynamic loader's own wording, so it is searched for rather than compared as
    // a whole.
    EXPECT_NE(message.find("undefined symbol: pelunox_fixture_nowhere"), std::string::npos) << message;
}

TEST(Library, MissingSystemLibraryNamesItsPackage)
{
    // The file opened here is present, but a library it links is not. The message has to name that
    // dependency, and the package is derived from its soname: .so.3 after a name ending in a
    // letter gives the suffix 3.
    auto lib = Library::open("the fixture", FIXTURE_NEEDS_GONE_LIB);
    ASSERT_FALSE(lib);
    EXPECT_EQ(lib.error().message(),
              "the fixture cannot start: the system library libpelunox-fixture-gone.so.3 is missing; install the "
              "Debian package libpelunox-fixture-gone3 (apt-get install libpelunox-fixture-gone3)");

    // A system library opened by its soname on first use, and missing itself.
    auto system = Library::system("the HTTP client", "libpelunox-fixture-gone.so.3");
    ASSERT_FALSE(system);
    EXPECT_EQ(system.error().message(),
              "the HTTP client cannot start: the system library libpelunox-fixture-gone.so.3 is missing; install "
              "the Debian package libpelunox-fixture-gone3 (apt-get install libpelunox-fixture-gone3)");
    // The counterpart that must succeed: the C library is already loaded in this process.
    auto libc = Library::system("the C library", "libc.so.6");
    ASSERT_TRUE(libc) << libc.error().message();
    EXPECT_TRUE(libc->symbol("malloc"));
}

TEST(Library, MissingOrBrokenFilesAreNamed)
{
    auto absent = Library::find("the fixture", "libpelunox-nowhere.so");
    ASSERT_FALSE(absent);
    // The list of folders depends on the machine, so the check goes as far as the first one.
    auto folder = loadable::search_folders().front().string();
    EXPECT_NE(absent.error().message().find("the fixture is missing: libpelunox-nowhere.so is in none of " + folder),
              std::string::npos)
        << absent.error().message();

    test::TempDir dir;
    // The file exists, so this reaches the loader and fails there, unlike the search above that
    // finds nothing.
    test::write_text(dir.path() / "libpelunox-text.so", "not a library\n");
    auto broken = Library::open("the fixture", dir.path() / "libpelunox-text.so");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().message().find("does not load"), std::string::npos) << broken.error().message();
}

// A table bound once for the process from the fixture library.
struct FixtureTable {
    int (*answer)() = nullptr;
    // Stands for a symbol that the fixture library does not export.
    int (*nothing)() = nullptr;
};

TEST(Once, KeepsTheFirstCallsErrorForEveryCall)
{
    // Declared before the cases, which hold references to these counters and raise them from their
    // lambdas.
    int gone_binds = 0, missing_binds = 0, setup_fills = 0;
    struct Case {
        const char* name;
        // Returns a reference so that addresses can be compared below. The lambdas spell out their
        // return type because a deduced one would copy the result.
        std::function<const Result<const FixtureTable*>&()> load;
        std::string message;  // the whole message, or its start when it ends with '('
        // A reference, so the count is read after the calls; a copy would stay at 0.
        const int& runs;      // how often the symbols or the set-up ran
        int expected_runs;
    } cases[] = {
        {"library missing",
         [&]() -> const Result<const FixtureTable*>& {
             return loadable::once<FixtureTable>("the fixture", "libpelunox-fixture-gone.so.3", {},
                                                 [&](loadable::Binder& bind, FixtureTable& t) {
                                                     // Stays at 0, because the library fails to open
                                                     // before any symbol is asked for.
                                                     ++gone_binds;
                                                     bind(t.answer, "pelunox_fixture_answer");
                                                 });
         },
         "the fixture cannot start: the system library libpelunox-fixture-gone.so.3 is missing; install the "
         "Debian package libpelunox-fixture-gone3 (apt-get install libpelunox-fixture-gone3)",
         gone_binds, 0},
        {"entry point missing",
         [&]() -> const Result<const FixtureTable*>& {
             return loadable::once<FixtureTable>("the fixture", FIXTURE_LIB, {},
                                                 [&](loadable::Binder& bind, FixtureTable& t) {
                                                     ++missing_binds;
                                                     // The missing symbol is bound first and a good one
                                                     // after it, so the later success must not hide the
                                                     // error.
                                                     bind(t.nothing, "pelunox_fixture_nothing");
                                                     bind(t.answer, "pelunox_fixture_answer");
                                                 });
         },
         "the fixture cannot start: " FIXTURE_LIB " has no entry point pelunox_fixture_nothing (", missing_binds, 1},
        {"set-up after binding fails",
         [&]() -> const Result<const FixtureTable*>& {
             return loadable::once<FixtureTable>([&](FixtureTable& t) -> Result<void> {
                 ++setup_fills;
                 // Leaves with the binding error if there is one, so the pointer called next has
                 // been set.
                 TRY(loadable::bind_library("the fixture", FIXTURE_LIB, {},
                                            [&](loadable::Binder& bind) { bind(t.answer, "pelunox_fixture_answer"); }));
                 // The call returns 42, which shows the binding worked, and the set-up then fails
                 // on purpose. An error raised this late must be kept as well.
                 if (t.answer() == 42)
                     return fail("the fixture cannot start: its set-up failed");
                 return ok();
             });
         },
         "the fixture cannot start: its set-up failed", setup_fills, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& first = c.load();
        ASSERT_FALSE(first);
        if (c.message.ends_with('('))
            EXPECT_TRUE(first.error().message().starts_with(c.message)) << first.error().message();
        else
            EXPECT_EQ(first.error().message(), c.message);
        for (int call = 0; call < 3; ++call) {
            const auto& later = c.load();
            // The same address shows that the stored result is returned, not an equal one built
            // again.
            EXPECT_EQ(&later, &first);
            ASSERT_FALSE(later);
            EXPECT_EQ(later.error().message(), first.error().message());
        }
        // Checked after four calls, so a retry on failure would show up as a higher count.
        EXPECT_EQ(c.runs, c.expected_runs);
    }
}

TEST(Once, ConcurrentFirstCallsBuildTheTableOnce)
{
    std::atomic<int> fills = 0;
    // The threads and the later call below share this one lambda, and so the same once call.
    auto load = [&]() -> const Result<const FixtureTable*>& {
        return loadable::once<FixtureTable>([&](FixtureTable& t) -> Result<void> {
            ++fills;
            // Long enough for the other threads to arrive while this one fills.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return loadable::bind_library("the fixture", FIXTURE_LIB, {},
                                          [&](loadable::Binder& bind) { bind(t.answer, "pelunox_fixture_answer"); });
        });
    };
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    // Sized before the threads start. Each thread writes its own slot, so no lock is needed.
    std::vector<const FixtureTable*> seen(kThreads);
    {
        // These join when the block ends, so the checks below read the slots after the last write.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                // Holds the threads until all eight have arrived, so that their first calls
                // overlap.
                start.arrive_and_wait();
                const auto& table = load();
                seen[i] = table ? *table : nullptr;
            });
    }
    EXPECT_EQ(fills.load(), 1);
    // If loading failed everywhere the slots would be equal but null, so this comes before the
    // comparison and the call.
    ASSERT_NE(seen[0], nullptr);
    for (const auto* table : seen)
        EXPECT_EQ(table, seen[0]);
    EXPECT_EQ(seen[0]->answer(), 42);
    EXPECT_EQ(load().value(), seen[0]);
    EXPECT_EQ(fills.load(), 1);
}
