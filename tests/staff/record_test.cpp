// The staff record: staff.toml read and written in its fixed layout (and
// read back by Python's tomllib), the name rules and the default texts.

#include <stdio.h>

#include <gtest/gtest.h>

#include "staff/manifest.hpp"
#include "staff/names.hpp"
#include "staff/staff.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::staff {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// What Python's standard TOML reader makes of the file, as JSON.
nlohmann::json python_toml(const fs::path& file)
{
    // tomllib.load accepts a file opened in binary mode only, hence "rb". json.dumps escapes
    // everything outside ASCII, so the Persian title comes through the pipe the same under any
    // locale.
    std::string cmd = "python3 -c 'import tomllib,json,sys; print(json.dumps(tomllib.load(open(sys.argv[1],\"rb\"))))' '" +
                      file.string() + "'";
    // If popen fails, the loop and pclose are both skipped and the text stays empty, which the
    // parse below turns into a discarded value.
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (p)
        pclose(p);
    // With exceptions switched off, empty or malformed output gives a discarded value instead of a
    // throw. That is also the result when Python rejects the TOML, so callers must check
    // is_discarded() first.
    return nlohmann::json::parse(out, nullptr, false);
}

// A record whose texts need care in TOML: quotes, a backslash and Persian letters in the title, a
// tab in a guard pattern and a newline in a task.
Staff sample(size_t assignments)
{
    Staff s;
    s.name = "ada";
    s.title = "Ada \"the\" Analyst\\ \u0645\u062f\u06cc\u0631";
    s.company = "acme";
    s.model = "gpt-x";
    s.skills = {"sql", "charts"};
    s.guard.scope = {"/srv/a"};
    s.guard.confirm_on = {"^rm ", "git push.*", "tab\there"};
    // The first entry is {"ws0", "", {}, true} and the second {"ws1", "second\nline", {"tg"},
    // false}, so empty and filled values and both booleans are written once two are asked for.
    for (size_t i = 0; i < assignments; ++i)
        s.assignments.push_back({"ws" + std::to_string(i), i ? "second\nline" : "", i ? std::vector<std::string>{"tg"}
                                                                                      : std::vector<std::string>{},
                                 i == 0});
    return s;
}

TEST(StaffManifest, RoundTripsInTheFixedLayoutReadableByTomllib)
{
    // None, one and several assignments are tried because an empty list is written as a plain key,
    // while entries become [[assignments]] tables.
    for (size_t count : {0u, 1u, 2u}) {
        SCOPED_TRACE(count);
        TempDir dir;
        Staff s = sample(count);
        // load_manifest takes dir from the folder that holds the file, so the sample gets the same
        // folder for the two records to compare equal further down.
        s.dir = dir.path() / "ada";
        ASSERT_TRUE(save_manifest(s));
        const std::string text = read_text(s.manifest_path());
        // A find result of 0 pins the very start of the file: name comes first and title directly
        // after it.
        EXPECT_EQ(text.find("name = \"ada\"\ntitle = "), 0u);
        // The list of two is spread over lines with a trailing comma, while the single scope
        // checked next stays on one line.
        EXPECT_NE(text.find("skills = [\n    \"sql\",\n    \"charts\",\n]\n"), std::string::npos);
        EXPECT_NE(text.find("scope = [ \"/srv/a\" ]\n"), std::string::npos);
        EXPECT_EQ(text.find("assignments = []") != std::string::npos, count == 0);
        // rfind finds the last assignment table, so the guard must follow all of them. With no
        // assignments it returns npos, the largest value, which nothing exceeds, hence the
        // exception for 0.
        EXPECT_EQ(text.find("[guard]") > text.rfind("[[assignments]]") || count == 0, true);
        // A newline followed by a bracket is the first table header. Items of a spread list are
        // indented and cannot match it. In TOML a plain key after a header would belong to that
        // table.
        EXPECT_LT(text.find("enabled = true\n"), text.find("\n[")) << "top-level keys come before the tables";
        EXPECT_EQ(text.substr(text.size() - 1), "\n");

        auto back = load_manifest(s.manifest_path());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, s);

        auto py = python_toml(s.manifest_path());
        ASSERT_FALSE(py.is_discarded()) << text;
        // Going through text makes both sides plain nlohmann::json, whose objects ignore key
        // order, so this compares values and not layout.
        EXPECT_EQ(py, nlohmann::json::parse(s.to_json().dump())) << text;
    }
}

TEST(StaffManifest, ReadingRules)
{
    struct Case {
        const char* name;
        const char* toml;
        bool loads;
    };
    // Unknown keys are ignored, but a known key of the wrong type rejects the whole file. The
    // order of the rows matters, since rows 0 and 3 are picked by index after the loop.
    const Case cases[] = {
        {"only a name", "name = \"ada\"\n", true},
        {"extra keys anywhere", "name = \"ada\"\nmood = 3\n[guard]\nscope = []\nextra = true\n", true},
        {"inline tables", "name = \"ada\"\nassignments = [{workspace = \"w\", task = \"t\"}]\nguard = {confirm_on = [\"x\"]}\n", true},
        {"positional arrays", "name = \"ada\"\nassignments = [[\"w\", \"t\", [\"c\"], false], [\"v\"]]\nguard = [[\"s\"]]\n", true},
        {"enabled as text", "name = \"ada\"\nenabled = \"yes\"\n", false},
        {"no name", "title = \"Ada\"\n", false},
        {"assignment without workspace", "name = \"ada\"\n[[assignments]]\ntask = \"t\"\n", false},
        {"positional assignment without values", "name = \"ada\"\nassignments = [[]]\n", false},
        {"assignment as a text", "name = \"ada\"\nassignments = [\"w\"]\n", false},
        {"guard as a text", "name = \"ada\"\nguard = \"tight\"\n", false},
        {"skills holding a number", "name = \"ada\"\nskills = [\"a\", 1]\n", false},
        {"syntax error", "name = \"ada\n", false},
        {"reserved and spaced names still load", "name = \"plan b\"\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_text(dir.path() / "m" / "staff.toml", c.toml);
        auto s = load_manifest(dir.path() / "m" / "staff.toml");
        EXPECT_EQ(s.has_value(), c.loads);
    }

    TempDir dir;
    write_text(dir.path() / "m" / "staff.toml", cases[0].toml);
    auto only = load_manifest(dir.path() / "m" / "staff.toml");
    ASSERT_TRUE(only);
    // A manifest with only a name must equal a default-built Staff apart from name and dir, so
    // this pins the defaults of every compared field.
    Staff expected;
    expected.name = "ada";
    expected.dir = dir.path() / "m";
    EXPECT_EQ(*only, expected);

    write_text(dir.path() / "p" / "staff.toml", cases[3].toml);
    auto positional = load_manifest(dir.path() / "p" / "staff.toml");
    ASSERT_TRUE(positional);
    ASSERT_EQ(positional->assignments.size(), 2u);
    // Values are taken by position, and those left out get their defaults: ["v"] becomes workspace
    // "v", an empty task, no further entries and true.
    EXPECT_EQ(positional->assignments[0], (StaffAssignment{"w", "t", {"c"}, false}));
    EXPECT_EQ(positional->assignments[1], (StaffAssignment{"v", "", {}, true}));
    EXPECT_EQ(positional->guard.scope, std::vector<std::string>{"s"});
    EXPECT_EQ(positional->dir, dir.path() / "p") << "paths come from the folder, not the name";
}

TEST(StaffManifest, BriefOutsideTheFolderReadsAsBriefMd)
{
    for (const char* brief : {"../x", "/etc/passwd", "..", "a/b.md", "a\\\\b.md", ""}) {
        SCOPED_TRACE(brief);
        TempDir dir;
        write_text(dir.path() / "m" / "staff.toml", std::string("name = \"ada\"\nbrief = \"") + brief + "\"\n");
        auto s = load_manifest(dir.path() / "m" / "staff.toml");
        ASSERT_TRUE(s);
        EXPECT_EQ(s->brief, "brief.md");
        EXPECT_EQ(s->brief_path(), dir.path() / "m" / "brief.md");
    }
    // Here brief is set directly and never passes through load_manifest, so brief_path() has to
    // apply the fallback by itself.
    Staff s;
    s.dir = "/data/m";
    s.brief = "../../etc/passwd";
    EXPECT_EQ(s.brief_path(), fs::path("/data/m/brief.md"));
    s.brief = "orders.md";
    EXPECT_EQ(s.brief_path(), fs::path("/data/m/orders.md"));
}

TEST(StaffNames, ValidName)
{
    // Each U+0628 takes two bytes in UTF-8, so this name has 64 characters in 128 bytes. It shows
    // that the limit counts characters: one more letter makes the name invalid.
    std::string persian64;
    for (int i = 0; i < 64; ++i)
        persian64 += "\u0628";
    struct Case {
        std::string name;
        bool valid;
    };
    // Reserved words match exactly, so "Build" and "planner" pass. Hyphens and underscores alone
    // are not enough, digits of other scripts are, and a zero-width joiner or a broken UTF-8 byte
    // makes the name invalid.
    const Case cases[] = {
        {"", false},           {"build", false},          {"plan", false},           {"debug", false},
        {"main", false},       {"Build", true},           {"planner", true},         {"Plan", true},
        {"-", false},          {"__", false},             {"ana-maria_2", true},     {"ana maria", false},
        {"a.b", false},        {"a/b", false},            {"a:b", false},            {persian64, true},
        {persian64 + "\u0628", false},                    {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},                    {"\u06f1\u06f2\u06f3", true},
        {"\u0633\u0627\u0631\u0627\u200d", false},        {"\xff", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valid_name(c.name), c.valid) << c.name;
}

TEST(StaffNames, SlugNormalize)
{
    // Outer blanks go, inner runs of blanks become one hyphen and zero-width characters vanish.
    // Nothing is validated here: "a.b/c" passes through unchanged although valid_name refuses such
    // characters.
    const std::pair<std::string, std::string> cases[] = {
        {"  Ana  Maria ", "Ana-Maria"},
        {"\u0633\u200d\u0627", "\u0633\u0627"},
        {" \u200b \ufeff\u3000", ""},
        {"Sales\u00a0\tLead", "Sales-Lead"},
        {"a.b/c", "a.b/c"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(staff_slug_normalize(in), out) << in;
}

TEST(StaffNames, DefaultTexts)
{
    // The title is left empty, so the expected persona uses the name in its place, even in "You
    // are ada (ada)".
    Staff s;
    s.name = "ada";
    EXPECT_EQ(default_persona(s),
              "---\nname: ada\ntitle: ada\ndescription: Staff member\nmode: build\n---\n\n# ada\n\nYou are ada (ada), a "
              "staff member of the company. Work in your workspace, use the provided tools to explore, act, and "
              "verify, and report honestly in Markdown.");
    EXPECT_EQ(default_brief_text(s), "# Standing orders for ada\n\n- You work in the workspace(s): (unset).\n- You "
                                     "only take actions that are part of your assignments.\n- Report back honestly; "
                                     "never invent data.");
    // The brief lists b, a, b as "a, b", sorted and without repeats, and includes the entry
    // holding false. primary_assignment() still answers "b", so it does not follow that sorted
    // order.
    s.assignments = {{"b"}, {"a", "", {}, false}, {"b"}};
    EXPECT_NE(default_brief_text(s).find("workspace(s): a, b.\n"), std::string::npos);
    EXPECT_EQ(s.primary_assignment()->workspace, "b");
    s.skills = {"b", "a", "b"};
    EXPECT_EQ(s.all_skills(), (std::vector<std::string>{"a", "b"}));
    // The folder is local to this machine, so it must not appear in the JSON form.
    s.dir = "/secret/path";
    EXPECT_EQ(s.to_json().dump().find("/secret"), std::string::npos);
}

}  // namespace
}  // namespace pelunox::staff
