// The company store on real files: the default company, the checks of
// create, rename and delete, resolution of ids, bad files set aside and two
// processes writing one file.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "companies/company_store.hpp"
#include "core/json/json.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::companies;
using namespace pelunox::test;
namespace fs = std::filesystem;

namespace {

// Repeats whole strings, not bytes: 64 copies of a two-byte UTF-8 letter are 64 characters but 128
// bytes, the difference the name limit test relies on.
std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

struct CompanyStoreTest : ::testing::Test {
    TempDir tmp;
    // Initialised from tmp, so it has to stay declared after it.
    fs::path file = tmp.path() / "config" / "companies.json";
};

}  // namespace

TEST_F(CompanyStoreTest, FirstStartWritesTheDefaultCompany)
{
    CompanyStore store(tmp.path());
    auto d = store.get("default");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, "Default");
    EXPECT_EQ(d->created_at, d->updated_at);
    // The whole text is compared, which fixes the key order, the two-space indent and the absence
    // of a final newline.
    EXPECT_EQ(read_text(file), "{\n  \"default\": {\n    \"id\": \"default\",\n    \"name\": \"Default\",\n"
                               "    \"created_at\": \"" + d->created_at + "\",\n    \"updated_at\": \"" +
                                   d->updated_at + "\"\n  }\n}");

    // A second start with the default present writes nothing.
    auto before = fs::last_write_time(file);
    // Equal text alone would also pass if the store rewrote the same content, so the modification
    // time is compared as well.
    std::string text = read_text(file);
    CompanyStore again(tmp.path());
    EXPECT_EQ(read_text(file), text);
    EXPECT_EQ(fs::last_write_time(file), before);
}

TEST_F(CompanyStoreTest, AFileWithoutTheDefaultGainsIt)
{
    write_text(file, R"({"acme": {"id": "acme", "name": "Acme", "extra": 1}})");
    CompanyStore store(tmp.path());
    auto doc = *parse_json(read_text(file));
    EXPECT_TRUE(doc.contains("default"));
    // Adding the default rewrites the other records in the store's own form: the unknown key
    // "extra" is dropped and the absent times become empty strings.
    EXPECT_EQ(to_compact_json(doc["acme"]), R"({"id":"acme","name":"Acme","created_at":"","updated_at":""})");
    EXPECT_EQ(store.list().size(), 2u);
}

TEST_F(CompanyStoreTest, NamesAreTrimmedAndCountedInCharacters)
{
    CompanyStore store(tmp.path());
    const std::string name_error = "company name is required (max 64 characters)";
    struct Case {
        std::string name;
        std::optional<std::string> stored;
    };
    // The limit counts characters: 64 two-byte letters pass and 65 fail. Trimming also covers the
    // wide space U+3000, so a name made of such blanks is refused as empty.
    const Case cases[] = {
        {"  Acme Ltd \t", "Acme Ltd"},
        {repeat("ش", 64), repeat("ش", 64)},
        {repeat("ش", 65), std::nullopt},
        {"", std::nullopt},
        {" \u3000 ", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = store.create(c.name);
        if (c.stored) {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(r->name, *c.stored);
            EXPECT_EQ(r->id.size(), 12u);
            EXPECT_EQ(store.get(r->id), *r);
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message(), name_error);
        }
    }
    // The default and the two accepted names; the three refused ones left no record behind.
    EXPECT_EQ(store.list().size(), 3u);

    // Rename checks the name before the id, keeps created_at.
    EXPECT_EQ(store.rename("nope", "").error().message(), name_error);
    EXPECT_EQ(store.rename("nope", "X").error().message(), "company 'nope' not found");
    auto renamed = store.rename("default", " Head office ");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, "Head office");
    EXPECT_EQ(renamed->created_at, CompanyStore(tmp.path()).get("default")->created_at);
    // A new store on the same folder has to load the file, so this shows that the new name was
    // saved and not merely held in memory.
    EXPECT_EQ(CompanyStore(tmp.path()).get("default")->name, "Head office");
}

TEST(CompanyRecord, BadRecordsAreRefused)
{
    // An id is required. A name may be absent, as ListIsOrderedByCreationTime shows, but an
    // explicit null is refused, and so are a time of the wrong type, a repeated key and a value
    // that is not an object.
    const char* bad[] = {
        R"({"name": "n"})",
        R"({"id": null})",
        R"({"id": "c", "name": null})",
        R"({"id": "c", "created_at": 5})",
        R"({"id": "c", "name": "a", "name": "b"})",
        R"("c")",
    };
    for (const char* b : bad) {
        auto v = parse_json(b);
        // Passes whether the parser or from_json turns the text down; the test does not fix which
        // of the two refuses a case.
        EXPECT_FALSE(v && Company::from_json(*v)) << b;
    }
}

TEST_F(CompanyStoreTest, ListIsOrderedByCreationTime)
{
    // The expected order default, b, a is neither the order in the file (b, a, default) nor that
    // of the ids (a, b, default), so only sorting by created_at can produce it.
    write_text(file, R"({"b": {"id": "b", "created_at": "2025-02-01T00:00:00+00:00"},
                         "a": {"id": "a", "created_at": "2025-03-01T00:00:00+00:00"},
                         "default": {"id": "default", "created_at": "2025-01-01T00:00:00+00:00"}})");
    CompanyStore store(tmp.path());
    std::vector<std::string> ids;
    for (auto& c : store.list())
        ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"default", "b", "a"}));
    EXPECT_EQ(store.get("b")->name, "Default") << "a missing name reads as Default";
}

TEST_F(CompanyStoreTest, DeleteChecksInOrder)
{
    CompanyStore store(tmp.path());
    auto acme = *store.create("Acme");
    struct Case {
        std::string id;
        size_t workspaces;
        std::string error;
    };
    // Each row fails at a different point of the order. The default is refused even with no
    // workspaces, "DEFAULT" is just an unknown id, and ghost reports "not found" although its
    // count is 3, so existence is checked before ownership. The workspace count is supplied by the
    // caller.
    const Case cases[] = {
        {"default", 0, "the default company cannot be deleted"},
        {"DEFAULT", 0, "company 'DEFAULT' not found"},
        {"ghost", 3, "company 'ghost' not found"},
        {acme.id, 2, "company still owns 2 workspace(s) — move or delete them first"},
    };
    for (const auto& c : cases) {
        auto r = store.remove(c.id, c.workspaces);
        ASSERT_FALSE(r) << c.id;
        EXPECT_EQ(r.error().message(), c.error);
    }
    // The refused attempts left the company in place; with a count of 0 the same id can be
    // removed.
    EXPECT_TRUE(store.get(acme.id));
    ASSERT_TRUE(store.remove(acme.id, 0));
    EXPECT_FALSE(store.get(acme.id));
    EXPECT_FALSE(CompanyStore(tmp.path()).get(acme.id));
}

TEST_F(CompanyStoreTest, ResolveAndActiveCompany)
{
    CompanyStore store(tmp.path());
    auto acme = *store.create("Acme");
    std::string upper = acme.id;
    for (auto& c : upper)
        c = static_cast<char>(toupper(c));
    struct Case {
        std::string text;
        std::string want;
    };
    // Ids are matched exactly: another case is another id (an id of digits
    // alone has no other case).
    const std::string upper_resolves = upper == acme.id ? acme.id : std::string("default");
    // Resolution trims surrounding whitespace and never fails here: an empty or unknown id becomes
    // "default".
    const Case cases[] = {
        {acme.id, acme.id}, {"  " + acme.id + "\n", acme.id}, {upper, upper_resolves},
        {"", "default"},    {"unknown", "default"},          {" default ", "default"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store.resolve(c.text), c.want) << '"' << c.text << '"';

    // The second argument is the requested company and the third the fallback. The fallback is
    // used when the request is absent or blank; a request that names an unknown company goes
    // straight to "default".
    EXPECT_EQ(active_company(store, std::nullopt, acme.id), acme.id);
    EXPECT_EQ(active_company(store, "   ", acme.id), acme.id);
    EXPECT_EQ(active_company(store, "unknown", acme.id), "default") << "the fallback is not tried";
    EXPECT_EQ(active_company(store, acme.id, ""), acme.id);
    EXPECT_EQ(active_company(store, std::nullopt, ""), "default");
}

TEST_F(CompanyStoreTest, AnUnreadableFileIsSetAsideBeforeTheDefaultIsWritten)
{
    // Valid JSON, but the name is a number. One bad record makes the whole file count as
    // unreadable.
    const std::string bad = R"({"acme": {"id": "acme", "name": 7}})";
    write_text(file, bad);
    // Capture has to start before the store is built, because the constructor is what loads the
    // file and reports the problem.
    testing::internal::CaptureStderr();
    CompanyStore store(tmp.path());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("companies.json"), std::string::npos);
    EXPECT_TRUE(store.get("default"));
    int aside = 0;
    // The end of the set-aside name is not fixed, so the folder is searched by prefix. The copy
    // must hold the original bytes, or writing the default would have lost the acme record.
    for (auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().string().starts_with("companies.json.corrupt-")) {
            ++aside;
            EXPECT_EQ(read_text(e.path()), bad);
        }
    EXPECT_EQ(aside, 1);
}

TEST_F(CompanyStoreTest, AFailedWriteIsReportedAndChangesNothing)
{
    CompanyStore store(tmp.path());
    // Putting a plain file where the config folder was makes writing companies.json beneath it
    // impossible, even for root, which permission bits would not stop.
    fs::remove_all(tmp.path() / "config");
    write_text(tmp.path() / "config", "");
    EXPECT_FALSE(store.create("Lost"));
    EXPECT_FALSE(store.rename("default", "Lost"));
    // The store in memory must match what was last saved: no "Lost" company, and the default under
    // its old name.
    EXPECT_EQ(store.list().size(), 1u);
    EXPECT_EQ(store.get("default")->name, "Default");
}

TEST_F(CompanyStoreTest, TwoProcessesCreatingCompaniesKeepAll)
{
    constexpr int kEach = 20;
    // Built before the fork, so the default company is already on disk when the two processes
    // start to compete.
    CompanyStore parent(tmp.path());
    pid_t pid = fork();
    if (pid == 0) {
        CompanyStore child(tmp.path());
        bool good = true;
        // No gtest assertions in the child: failures are gathered in one flag and passed to the
        // parent as the exit status.
        for (int i = 0; i < kEach; ++i)
            good = good && child.create("child " + std::to_string(i)).has_value();
        // _exit ends the child without running destructors, so its copy of tmp is not torn down
        // while the parent still uses the folder, and the child does not go on to run further
        // tests.
        _exit(good ? 0 : 1);
    }
    for (int i = 0; i < kEach; ++i)
        ASSERT_TRUE(parent.create("parent " + std::to_string(i)));
    int status = 0;
    waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning only when WIFEXITED holds, hence the order.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // 20 from each process plus the default make 41. Neither store object saw the other's
    // companies as they were made, so a create that saved just its own view would overwrite some
    // and leave fewer.
    EXPECT_EQ(CompanyStore(tmp.path()).list().size(), 2u * kEach + 1);
}
