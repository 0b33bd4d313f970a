// The read side of the file routes over a real socket against real files:
// listing, browse and home, read, stat and write, with their error answers
// and the framework's rejections.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "api/files_fixture.hpp"
#include "core/text/percent.hpp"

using namespace pelunox;
using test::FilesApi;
namespace fs = std::filesystem;

namespace {

// One row of the tables given to check_read_write_cases. The method and the kind of input decide
// how the request is sent, status and body are what must come back, and the label appears only in
// failure messages.
struct ReadWriteCase {
    std::string label;
    std::string method;
    std::string route;
    // For GET this must be an object whose values are all strings, since each is read with
    // get<std::string>(). For POST a JSON string is sent as the raw body, and anything else goes
    // out as a JSON document.
    Json input;  // query pairs (GET) or the body (POST)
    unsigned status;
    std::string body;  // the exact body; a prefix when it ends in "*"
};

// Calls each case and compares the status and the body with its key order.
void check_read_write_cases(FilesApi& t, const std::vector<ReadWriteCase>& cases)
{
    // The checks here are EXPECT and not ASSERT, so one failing row does not hide the rows after
    // it.
    for (const auto& c : cases) {
        test::HttpResult r;
        if (c.method == "GET") {
            std::vector<std::pair<std::string, std::string>> q;
            for (auto& [k, v] : c.input.items())
                q.emplace_back(k, v.get<std::string>());
            r = t.get(c.route, q);
        } else if (c.input.is_string()) {
            // Sending the string itself lets a body that is not JSON reach the server. Dumped as
            // JSON it would gain quotes, and "not json" would then parse as a valid string.
            r = t.api.call("POST", c.route, c.input.get<std::string>());
        } else {
            r = t.post(c.route, c.input);
        }
        EXPECT_EQ(r.status, c.status) << c.label << ": " << r.body;
        // The emptiness test has to come first, because back() on an empty string is undefined.
        // With {"ok":true,"size":* the star is dropped and the rest must open the answer, which
        // suits values that vary, such as times. An empty expected body demands an empty answer.
        if (!c.body.empty() && c.body.back() == '*')
            EXPECT_TRUE(r.body.starts_with(c.body.substr(0, c.body.size() - 1))) << c.label << ": " << r.body;
        else
            EXPECT_EQ(r.body, c.body) << c.label;
    }
}

// Flattens the entries to "name:type", such as "A:folder", so that one vector comparison covers
// names, types and order together.
std::vector<std::string> names_of(const Json& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e["name"].get<std::string>() + ":" + e["type"].get<std::string>());
    return out;
}

TEST_F(FilesApi, ListSortsFoldersFirstAndSkipsLinks)
{
    test::write_text(at("d/b.txt"), "bb");
    fs::create_directories(at("d/A"));
    test::write_text(at("d/a.txt"), "a");
    fs::create_directories(at("d/c"));
    test::write_text(at("d/.hidden"), "");
    // Both links have targets that exist, so their absence from the answer comes from their being
    // links, not from their being broken.
    fs::create_symlink(at("d/c"), at("d/link-to-c"));
    fs::create_symlink(at("d/a.txt"), at("d/link-to-a"));

    auto r = get("/api/fs/list", {{"path", text("d")}});
    ASSERT_EQ(r.status, 200u);
    auto j = *parse_json(r.body);
    EXPECT_EQ(names_of(j["entries"]),
              (std::vector<std::string>{"A:folder", "c:folder", ".hidden:file", "a.txt:file", "b.txt:file"}));
    // Index 3 is a.txt, after A, c and .hidden, and its size 1 is the single byte written above.
    // Comparing the dumps pins the order of the keys as well as their values.
    Json first = j["entries"][3];
    EXPECT_EQ(first.dump(), Json({{"name", "a.txt"}, {"path", text("d/a.txt")}, {"type", "file"}, {"size", 1}}).dump());
    EXPECT_EQ(j["path"], text("d"));
    EXPECT_TRUE(r.body.starts_with("{\"ok\":true,\"path\":"));

    // The browse entries leave out dot-names too.
    auto b = *parse_json(get("/api/directories/browse", {{"path", text("d")}}).body);
    EXPECT_EQ(names_of(b["entries"]), (std::vector<std::string>{"A:folder", "c:folder", "a.txt:file", "b.txt:file"}));
    EXPECT_FALSE(b["entries"][0].contains("size"));
}

// The order in which a folder lists its entries is unspecified, so the test reads it from the file
// system and builds the expected answer from it instead of writing one down.
TEST_F(FilesApi, ListKeepsTheListingOrderOfNamesEqualButForCase)
{
    for (auto name : {"x.md", "X.md", "y", "Y"})
        test::write_text(at("d/") += name, name);
    // Read after the last file is written. Nothing changes in the folder from here on, so the
    // server should meet the same listing order.
    std::vector<std::string> listed;
    for (const auto& e : fs::directory_iterator(at("d")))
        listed.push_back(e.path().filename().string());
    auto pos = [&](const std::string& n) { return std::find(listed.begin(), listed.end(), n) - listed.begin(); };
    auto j = *parse_json(get("/api/fs/list", {{"path", text("d")}}).body);
    std::vector<std::string> got;
    for (const auto& e : j["entries"])
        got.push_back(e["name"]);
    // Puts two names in the order the folder lists them. If the folder lists Y, x.md, y, X.md, the
    // wanted answer is x.md, X.md, Y, y.
    auto listing_order = [&](const std::string& a, const std::string& b) {
        return pos(a) < pos(b) ? std::vector<std::string>{a, b} : std::vector<std::string>{b, a};
    };
    // "x.md" and "X.md" sort before "y" and "Y"; each pair as listed.
    std::vector<std::string> want = listing_order("x.md", "X.md");
    for (auto& n : listing_order("y", "Y"))
        want.push_back(n);
    EXPECT_EQ(got, want);
}

TEST_F(FilesApi, ListOfALargeFolderMatchesTheListingSorted)
{
    // Enough entries for the listing to share its metadata calls out over
    // helper threads; names with a long shared prefix, names shorter than
    // it, names equal but for case, names that JSON escapes, a name that is
    // not UTF-8, folders and links among them.
    fs::create_directories(at("big"));
    // 7919 shares no factor with 9000, so i * 7919 % 9000 takes each number from 0 to 8999 once,
    // in scattered order: 1 gives entry-7919 and 2 gives entry-6838. No name is made twice.
    for (int i = 0; i < 9000; ++i) {
        std::string name = (i % 3 == 0 ? "Entry-" : "entry-") + std::to_string(i * 7919 % 9000);
        // Only even multiples of five get the ending, so 10 becomes entry-7190.TXT while 5 gets
        // nothing added.
        if (i % 5 == 0)
            name += i % 2 ? "" : ".TXT";
        // The test for 97 goes first, so 0, which 89 divides too, becomes the folder
        // Entry-0.TXT-dir. The links point at a name that is never created, so following one would
        // fail.
        if (i % 97 == 0)
            fs::create_directory(at("big/" + name + "-dir"));
        else if (i % 89 == 0)
            fs::create_symlink(at("big/nowhere"), at("big/" + name + "-link"));
        else
            test::write_text(at("big/" + name), std::string(static_cast<size_t>(i % 13), 'x'));
    }
    for (std::string name : {"e", "E", "entry-", "ENTRY-", "quote\"d", "back\\slash", "tab\tand\x01ctl", "\xFF.bin"})
        test::write_text(at("big/") += name, "q");
    // What the answer should hold for one entry: name as JSON shows it, key as its lower-cased
    // form for sorting.
    struct Want {
        std::string name;
        std::string key;
        bool folder;
        std::uint64_t size;
    };
    std::vector<Want> want;
    for (const auto& e : fs::directory_iterator(at("big"))) {
        // Links must go before the calls below, which follow them: file_size() would throw on
        // these dangling ones.
        if (e.is_symlink())
            continue;
        std::string name = e.path().filename().string();
        // The byte 0xFF cannot occur in UTF-8, so the answer carries U+FFFD, the bytes EF BF BD,
        // in its place. The swap is made before the key is taken, so that the sort sees the shown
        // name.
        if (name == "\xFF.bin")
            name = "\xEF\xBF\xBD.bin";
        std::string key = name;
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes above 0x7F may be as plain char.
        for (auto& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        bool folder = e.is_directory();
        want.push_back({name, key, folder, folder ? 0 : static_cast<std::uint64_t>(e.file_size())});
    }
    // The sort must be stable: "e" and "E" share the key "e" and have to stay in the order the
    // folder listed them.
    std::stable_sort(want.begin(), want.end(), [](const Want& a, const Want& b) {
        if (a.folder != b.folder)
            return a.folder;
        return a.key < b.key;
    });
    Json entries = Json::array();
    for (const auto& w : want) {
        std::uint64_t size = w.size;
        // A folder is expected to report the st_size of the folder itself, not the sum of what it
        // holds.
        if (w.folder) {
            struct stat meta {};
            ::stat(at("big/" + w.name).c_str(), &meta);
            size = static_cast<std::uint64_t>(meta.st_size);
        }
        entries.push_back({{"name", w.name}, {"path", text("big/" + w.name)}, {"type", w.folder ? "folder" : "file"},
                           {"size", size}});
    }
    auto r = get("/api/fs/list", {{"path", text("big")}});
    ASSERT_EQ(r.status, 200u);
    std::string expected = Json({{"ok", true}, {"path", text("big")}, {"entries", entries}}).dump();
    // The sizes are compared first, and the bodies inside EXPECT_TRUE, so that a failure does not
    // print two texts of thousands of entries.
    ASSERT_EQ(r.body.size(), expected.size());
    EXPECT_TRUE(r.body == expected);
}

TEST_F(FilesApi, ReadStatWriteAnswers)
{
    test::write_text(at("a.txt"), "hello");
    fs::create_directories(at("folder"));
    std::string missing = text("missing.txt");
    // The same system error can give different statuses. "Not a directory" is 400 when listing a
    // file but 404 when reading below one, and "No such file or directory" is 404 for a missing
    // file but 400 when the path was left out. Symbol 33 in the base64 row is the code of "!".
    const std::vector<ReadWriteCase> cases = {
        {"list of a file",
         "GET",
         "/api/fs/list",
         {{"path", text("a.txt")}},
         400,
         R"({"ok":false,"error":"cannot read folder: Not a directory"})"},
        {"list without path", "GET", "/api/fs/list", Json::object(), 400,
         R"({"ok":false,"error":"cannot read folder: No such file or directory"})"},
        {"read a folder",
         "GET",
         "/api/fs/read",
         {{"path", text("folder")}},
         400,
         R"({"ok":false,"error":"Path is a folder"})"},
        {"read missing",
         "GET",
         "/api/fs/read",
         {{"path", missing}},
         404,
         R"({"ok":false,"error":"cannot read file: No such file or directory"})"},
        {"read under a file",
         "GET",
         "/api/fs/read",
         {{"path", text("a.txt/x")}},
         404,
         R"({"ok":false,"error":"cannot read file: Not a directory"})"},
        {"read without path", "GET", "/api/fs/read", Json::object(), 400,
         R"({"ok":false,"error":"cannot read file: No such file or directory"})"},
        {"list missing",
         "GET",
         "/api/fs/list",
         {{"path", missing}},
         404,
         R"({"ok":false,"error":"cannot read folder: No such file or directory"})"},
        {"read a name too long",
         "GET",
         "/api/fs/read",
         {{"path", text(std::string(300, 'n'))}},
         400,
         R"({"ok":false,"error":"cannot read file: File name too long"})"},
        {"read",
         "GET",
         "/api/fs/read",
         {{"path", text("a.txt")}},
         200,
         R"({"ok":true,"text":"hello","encoding":"utf-8","binary":false,"size":5,"modified":*)"},
        {"stat a folder", "GET", "/api/fs/stat", {{"path", text("folder")}}, 200, R"({"ok":true,"size":*)"},
        {"stat missing",
         "GET",
         "/api/fs/stat",
         {{"path", missing}},
         404,
         R"({"ok":false,"error":"cannot stat file: No such file or directory"})"},
        {"write missing parent",
         "POST",
         "/api/fs/write",
         {{"path", text("nope/x.txt")}, {"content", "x"}},
         400,
         R"({"ok":false,"error":"Parent folder no longer exists"})"},
        {"write bare name",
         "POST",
         "/api/fs/write",
         {{"path", "bare.txt"}, {"content", "x"}},
         400,
         R"({"ok":false,"error":"Parent folder no longer exists"})"},
        {"write bad base64",
         "POST",
         "/api/fs/write",
         {{"path", text("a.txt")}, {"content", "x"}, {"content_base64", "!!!!"}},
         400,
         R"({"ok":false,"error":"Invalid base64 payload: Invalid symbol 33, offset 0."})"},
        {"write without content",
         "POST",
         "/api/fs/write",
         {{"path", text("a.txt")}},
         422,
         "Failed to deserialize the JSON body into the target type: missing field `content`*"},
        {"write not json", "POST", "/api/fs/write", Json("not json"), 400, "Failed to parse the request body as JSON*"},
    };
    check_read_write_cases(*this, cases);
    // Two of the refused writes name a.txt, so its old text shows that they were turned down
    // before the file was touched.
    EXPECT_EQ(test::read_text(at("a.txt")), "hello");
    EXPECT_FALSE(fs::exists(at("nope")));

    // Without a JSON content type the framework refuses the write.
    auto plain = test::http_call(api.port(), "POST", "/api/fs/write", {{"Content-Type", "text/plain"}},
                                 Json({{"path", text("a.txt")}, {"content", "x"}}).dump());
    // The body is valid JSON with both fields, so the content type alone causes the refusal.
    EXPECT_EQ(plain.status, 415u);
    EXPECT_EQ(test::read_text(at("a.txt")), "hello");
}

TEST_F(FilesApi, WriteReplacesKeepingModeAndLinks)
{
    test::write_text(at("s.sh"), "old");
    fs::permissions(at("s.sh"), fs::perms(0750));
    fs::create_symlink(at("s.sh"), at("link.sh"));
    // Writes through the link with both kinds of content. The base64 one must win, its outer
    // blanks ignored: AAEC gives the bytes 00 01 02 and /w== gives FF.
    auto r = post("/api/fs/write", {{"path", text("link.sh")}, {"content", "ignored"}, {"content_base64", " AAEC/w== "}});
    EXPECT_EQ(r.body, R"({"ok":true})");
    // The length 4 is passed because the text starts with a zero byte, where a plain C string
    // would end.
    EXPECT_EQ(test::read_text(at("s.sh")), std::string("\x00\x01\x02\xFF", 4));
    // Renaming a new file over the link's own path would have put a plain file here and left s.sh
    // old.
    EXPECT_TRUE(fs::is_symlink(at("link.sh")));
    EXPECT_EQ(static_cast<unsigned>(fs::status(at("s.sh")).permissions() & fs::perms::mask), 0750u);
    // Blank base64 writes the text; no leftover temporary files.
    post("/api/fs/write", {{"path", text("s.sh")}, {"content", "text \xE2\x82\xAC"}, {"content_base64", "  "}});
    EXPECT_EQ(test::read_text(at("s.sh")), "text \xE2\x82\xAC");
    int count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path()))
        ++count;
    // The two entries are s.sh and link.sh.
    EXPECT_EQ(count, 2);
    // A file the user may not write stays refused.
    fs::permissions(at("s.sh"), fs::perms(0440));
    // Root passes over permission bits, so the refusal can only be seen as another user. The
    // folder stays writable, so a rename over the file would succeed; the file's own mode has to
    // be what refuses.
    if (::geteuid() != 0) {
        auto denied = post("/api/fs/write", {{"path", text("s.sh")}, {"content", "x"}});
        EXPECT_EQ(denied.body, R"({"ok":false,"error":"cannot save file: Permission denied"})");
    }
}

TEST_F(FilesApi, FileWorkRunsOffTheIoThreads)
{
    // Reads of named pipes without writers block in the file system, one
    // more than the server has I/O threads: the server still answers
    // meanwhile, and each read answers once its pipe is written.
    constexpr int kBlocked = 3;
    // A future from std::async waits in its destructor until its call ends. The release object is
    // declared after this vector and so destroyed before it, which frees blocked readers before
    // the wait begins. Swapping the two could hang a failed test.
    std::vector<std::future<test::HttpResult>> reads;
    unsigned short port = api.port();
    for (int i = 0; i < kBlocked; ++i) {
        std::string pipe = text("pipe" + std::to_string(i));
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        std::string target = "/api/fs/read?path=" + percent_encode(pipe);
        // launch::async starts the request at once on its own thread. A deferred call would send
        // nothing until get(), and the pipes would find no reader.
        reads.push_back(std::async(std::launch::async, [port, target] { return test::http_call(port, "GET", target); }));
    }
    // Should the test fail half way, a helper keeps releasing readers that
    // are still blocked, so that the server can stop.
    struct Release {
        std::vector<std::string> pipes;
        std::vector<int> writers;
        // Closes the descriptors still held, then opens every pipe again and again for about ten
        // seconds, 400 rounds of 25 ms. A reader stuck in open gets its writer, then sees the end
        // of the pipe when that closes. The thread is detached so that it can work while the
        // server stops, and takes a copy of the names because it outlives this object.
        ~Release()
        {
            for (int fd : writers)
                ::close(fd);
            std::thread([pipes = pipes] {
                for (int round = 0; round < 400; ++round) {
                    // With O_NONBLOCK, opening a pipe for writing fails at once when nobody reads
                    // it, so rounds with nothing to release do no harm.
                    for (const auto& p : pipes)
                        if (int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
                            ::close(fd);
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
                }
            }).detach();
        }
    } release;
    // All names are handed over before the loop below, whose ASSERT may leave the test early.
    for (int i = 0; i < kBlocked; ++i)
        release.pipes.push_back(text("pipe" + std::to_string(i)));
    // Each pipe is opened for writing once its reader has opened it.
    std::vector<int>& writers = release.writers;
    for (int i = 0; i < kBlocked; ++i) {
        std::string pipe = text("pipe" + std::to_string(i));
        int fd = -1;
        // The open succeeds only once the server has the pipe open for reading, so success proves
        // that this read has begun. It gives up after about ten seconds.
        for (int tries = 0; tries < 400 && fd < 0; ++tries) {
            fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_GE(fd, 0) << "no reader opened " << pipe;
        writers.push_back(fd);
    }
    // At this point all the pipes have a writer but no data, so every read is still waiting while
    // this request is answered.
    auto home = get("/api/paths/home");
    EXPECT_EQ(home.status, 200u);
    for (int fd : writers)
        EXPECT_EQ(::write(fd, "hi", 2), 2);
    // A reader learns that the text is complete only when the last writer closes, so the reads
    // could not end without this.
    for (int fd : writers)
        ::close(fd);
    // Emptied so that the release object does not close these numbers again, when they might
    // already belong to another open file.
    writers.clear();
    for (auto& r : reads) {
        auto answer = *parse_json(r.get().body);
        EXPECT_EQ(answer["text"], "hi");
        EXPECT_EQ(answer["encoding"], "utf-8");
    }
}

// The limit is inclusive: 10485760 bytes still come back as text, while one byte more gives only
// the too_large mark and the size.
TEST_F(FilesApi, ReadLimitIsTenMebibytes)
{
    test::write_text(at("exact"), std::string(10 * 1024 * 1024, 'a'));
    test::write_text(at("over"), std::string(10 * 1024 * 1024 + 1, 'a'));
    auto exact = *parse_json(get("/api/fs/read", {{"path", text("exact")}}).body);
    EXPECT_EQ(exact["text"].get<std::string>().size(), 10u * 1024 * 1024);
    auto over = get("/api/fs/read", {{"path", text("over")}});
    EXPECT_EQ(over.body, R"({"ok":true,"too_large":true,"size":10485761})");
}

TEST_F(FilesApi, BrowseRootsShortcutsAndHome)
{
    fs::create_directories(at("home/.config"));
    fs::create_directories(at("home/Documents"));
    // The Schreibtisch folder is never created, yet it must be listed because this file names it.
    // Documents is not named here and is listed because its folder exists.
    test::write_text(at("home/.config/user-dirs.dirs"), "# made by hand\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    test::ScopedEnv home("HOME", text("home"));
    // If this variable stayed set, the XDG rules would have the file looked up there instead of in
    // home/.config.
    test::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    Json roots = Json::array({{{"name", "/"}, {"path", "/"}, {"type", "drive"}},
                              {{"name", "Desktop"}, {"path", text("home/Schreibtisch")}, {"type", "shortcut"}},
                              {{"name", "Documents"}, {"path", text("home/Documents")}, {"type", "shortcut"}}});
    // Without a path the entries are the roots themselves, so the same list stands under both
    // keys.
    Json want = {{"path", ""}, {"home", text("home")}, {"platform", "linux"}, {"entries", roots}, {"drives", roots}};
    EXPECT_EQ(get("/api/directories/browse").body, want.dump());
    // Unlike /api/fs/list, browsing a missing folder is no error: the answer is 200 with no
    // entries, and the drives are still there to go on from.
    Json missing = {{"path", text("nope")},          {"home", text("home")}, {"platform", "linux"},
                    {"entries", Json::array()}, {"drives", roots}};
    auto r = get("/api/directories/browse", {{"path", text("nope")}});
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, missing.dump());
    EXPECT_EQ(get("/api/paths/home").body, Json({{"home", text("home")}}).dump());

    // Without the XDG file, only folders that exist become shortcuts.
    fs::remove(at("home/.config/user-dirs.dirs"));
    auto plain = *parse_json(get("/api/directories/browse").body);
    // What remains is "/" and Documents. Desktop drops out, as neither a Desktop nor a
    // Schreibtisch folder exists.
    EXPECT_EQ(plain["drives"].size(), 2u);
    EXPECT_EQ(plain["drives"][1]["name"], "Documents");
}

}  // namespace
