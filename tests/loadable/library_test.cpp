// Opening our own libraries at run time and the errors a user sees.

#include <gtest/gtest.h>

#include "loadable/library.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using loadable::Library;

TEST(PackageFor, DebianNamesFromSonames)
{
    constexpr loadable::Provider known[] = {{"libgdk-3.so.0", "libgtk-3-0"}};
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
    EXPECT_EQ(reinterpret_cast<int (*)()>(*entry)(), 42);

    auto missing = lib->symbol("pelunox_fixture_nothing");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("has no entry point pelunox_fixture_nothing"), std::string::npos)
        << missing.error().message();
}

TEST(Library, MissingSystemLibraryNamesItsPackage)
{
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
    auto libc = Library::system("the C library", "libc.so.6");
    ASSERT_TRUE(libc) << libc.error().message();
    EXPECT_TRUE(libc->symbol("malloc"));
}

TEST(Library, MissingOrBrokenFilesAreNamed)
{
    auto absent = Library::find("the fixture", "libpelunox-nowhere.so");
    ASSERT_FALSE(absent);
    auto folder = loadable::search_folders().front().string();
    EXPECT_NE(absent.error().message().find("the fixture is missing: libpelunox-nowhere.so is in neither " + folder),
              std::string::npos)
        << absent.error().message();

    test::TempDir dir;
    test::write_text(dir.path() / "libpelunox-text.so", "not a library\n");
    auto broken = Library::open("the fixture", dir.path() / "libpelunox-text.so");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().message().find("does not load"), std::string::npos) << broken.error().message();
}
