// The capture log on a real folder: records from the event bus, reading one
// session back, statistics, clearing, rotation and the file's protection.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "events/bus.hpp"
#include "regex/regex.hpp"
#include "stream_capture/stream_capture.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::stream_capture;
using pelunox::test::TempDir;

namespace {

// Drives the capture log in temporary folders and checks what reaches the disk, either as raw
// bytes through slurp() or through the log's own readers, read_all, read_session and stats.
// Records enter through a Capture, by hand or from an event bus, and records() parses them back so
// that fields, counts and order can be compared. append can return before its line is written, so
// a test that looks at the raw file first calls flush() or makes another call that must wait for
// the pending records. Each test has its own folder, so no lines pass from one to another.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Checks as well as reads: each piece between newlines goes to the parser, empty ones included,
// and one that does not parse fails the test and is left out of the result. A final newline adds
// no empty piece, because start then equals the text's size.
std::vector<Json> records(const std::string& text)
{
    std::vector<Json> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // For a last line without a newline, end is npos; npos - start still reaches past the
        // text, and substr cuts it to what remains.
        auto v = parse_json(text.substr(start, end - start));
        // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and cannot
        // stand in a function that returns one.
        EXPECT_TRUE(v) << text.substr(start, end - start);
        if (v)
            out.push_back(*v);
        // Without this break, npos + 1 would wrap to 0 and the loop would start over from the
        // first line.
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

}  // namespace

TEST(StreamCapture, TheBusRecordsEveryEventOnceAndGlobalOnesTwice)
{
    TempDir first, second;
    events::EventBus bus;
    auto cap = std::make_shared<Capture>();
    install(bus, cap, first.path());
    // Installing names the folder but opens nothing: path() stays empty until the first event
    // arrives.
    EXPECT_FALSE(cap->path());
    events::emit(bus, "abc", "message.part", Json{{"message_id", "m1"}, {"part", {{"type", "text"}}}});
    ASSERT_EQ(cap->path(), first.path() / "stream_capture.jsonl");
    // One emit, two records: question.asked is logged under its own session and again under
    // "__global". With one record each for message.part, debug.updated, the direct append and the
    // frontend note, that makes the six expected below.
    events::emit(bus, "abc", "question.asked", Json{{"request_id", "r1"}});
    events::emit_global(bus, "debug.updated", Json::object());
    // A later folder changes nothing.
    cap->init(second.path());
    cap->append("room", "group.updated", Json{{"x", 1}});
    // A frontend record is written just as given, with no time, session or event added; its dump
    // is compared whole further down.
    cap->append_frontend(Json{{"kind", "frontend"}, {"note", "clicked"}});
    cap->flush();

    auto recs = records(slurp(first.path() / "stream_capture.jsonl"));
    // ASSERT, because the lines below index up to recs[5].
    ASSERT_EQ(recs.size(), 6u);
    const std::pair<const char*, const char*> want[] = {
        {"abc", "message.part"},       {"abc", "question.asked"}, {"__global", "question.asked"},
        {"__global", "debug.updated"}, {"room", "group.updated"},
    };
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(recs[i]["kind"], "backend_sse");
        EXPECT_EQ(recs[i]["session_id"], want[i].first);
        EXPECT_EQ(recs[i]["event"], want[i].second);
    }
    // The keys are gathered by iteration so that their order in the line is checked, which lookups
    // by name would not show.
    std::vector<std::string> keys;
    for (auto it = recs[0].begin(); it != recs[0].end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ts", "kind", "session_id", "event", "data"}));
    EXPECT_EQ(recs[0]["data"].dump(), R"({"message_id":"m1","part":{"type":"text"}})");
    auto stamp = regex::Regex::must(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
    EXPECT_TRUE(stamp.search(recs[0]["ts"].get<std::string>())) << recs[0]["ts"];
    EXPECT_EQ(recs[5].dump(), R"({"kind":"frontend","note":"clicked"})");
    EXPECT_FALSE(fs::exists(second.path() / "stream_capture.jsonl"));

    struct stat st {};
    ASSERT_EQ(::stat((first.path() / "stream_capture.jsonl").c_str(), &st), 0);
    // st_mode also holds the file type; the mask leaves the permission bits, which must be read
    // and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A record's line is the compact text of the record as one JSON value
// ({"ts","kind","session_id","event","data"} in that order), whatever its
// folder, event name and payload hold: quotes and backslashes, control
// characters, text outside ASCII, bytes that are not UTF-8 (replaced as
// the JSON writer replaces them), numbers of every kind, empty and nested
// values.
TEST(StreamCapture, ARecordsLineIsTheRecordsCompactJson)
{
    // 0xff occurs nowhere in UTF-8, and 0xc3 opens a two-byte character that 'c' cannot finish.
    // The bytes are added as chars because in one literal the escape "\xc3" would take the
    // following "cd" as further hex digits.
    const std::string broken = std::string("ab") + char(0xff) + char(0xc3) + "cd";
    const struct {
        std::string directory, type;
        Json payload;
    } cases[] = {
        {"/work/project", "message.part.updated", Json{{"part", {{"type", "tool"}, {"output", "hello"}}}}},
        {R"(C:\dir "quoted")", "a\tb\nc\x01", Json{{"text", "line\nbreak \"q\" \\ \x1f\x7f"}}},
        {"پوشه", "رویداد", Json{{"متن", "سلام ë 😀"}}},
        {broken, broken, Json{{"s", broken}, {broken, 1}}},
        {"", "", Json::object()},
        {"n", "numbers",
         Json{{"i", -42},
              {"u", 18446744073709551615ull},
              {"d", 0.1},
              {"big", 1e300},
              {"z", -0.0},
              {"t", true},
              {"nil", nullptr}}},
        {"nested", "arrays", Json{{"a", Json::array({Json::array(), Json::object(), 1, "x", Json{{"k", {1, 2}}}})}}},
        {"plain", "not.an.object", Json("a bare string")},
    };
    for (const auto& c : cases) {
        // A new folder and Capture for each case, so the file holds exactly the one line under
        // test.
        TempDir dir;
        Capture cap;
        cap.init(dir.path());
        cap.append(c.directory, c.type, c.payload);
        cap.flush();
        std::string text = slurp(dir.path() / "stream_capture.jsonl");
        ASSERT_FALSE(text.empty()) << c.directory;
        ASSERT_EQ(text.back(), '\n');
        text.pop_back();
        auto parsed = parse_json(text);
        ASSERT_TRUE(parsed) << text;
        Json record = Json::object();
        // The time cannot be known beforehand, so it is taken from the line itself; the other four
        // fields are rebuilt from the inputs.
        record["ts"] = (*parsed)["ts"];
        record["kind"] = "backend_sse";
        record["session_id"] = c.directory;
        record["event"] = c.type;
        record["data"] = c.payload;
        // Compares text, not parsed values, so a different key order, escape or spelling of a
        // number (-0.0, 1e300, the largest 64-bit unsigned value) fails even where the values
        // would be equal.
        EXPECT_EQ(text, to_compact_json(record)) << c.directory;
    }
}

TEST(StreamCapture, ReadSessionStatsAndClear)
{
    TempDir tmp;
    fs::path file = tmp.path() / "stream_capture.jsonl";
    // No file exists yet: stats and read_all must answer with zeros and an empty text instead of
    // failing.
    Json st = stats(tmp.path());
    EXPECT_EQ(st.dump(), Json({{"path", file.string()}, {"tmp_path", nullptr}, {"lines", 0}, {"bytes", 0}}).dump());
    EXPECT_EQ(read_all(tmp.path()), "");

    std::string a1 = R"({"session_id":"a","event":"x"})";
    std::string b1 = R"({"session_id":"b","event":"y"})";
    std::string a2 = R"({"session_id":"a","n":2})";
    // The file is written by hand, without a Capture, to mix in an empty line, a line of blanks, a
    // broken one, CRLF endings and a last line with no newline. The temporary stream closes at the
    // end of the statement, so all of it is on disk before the reads.
    std::ofstream(file) << a1 << "\n\n   \n{broken\r\n"
                        << b1 << "\r\n"
                        << a2 << "\n"
                        << R"({"no_session":1})"
                        << "\n"
                        << R"({"session_id":7})";
    EXPECT_EQ(read_session(tmp.path(), "a"), a1 + "\n" + a2 + "\n");
    // The line was stored with "\r\n" and comes back with "\n" alone.
    EXPECT_EQ(read_session(tmp.path(), "b"), b1 + "\n");
    EXPECT_EQ(read_session(tmp.path(), "zzz"), "");
    // The empty id selects the parsed lines whose session_id is missing or not a string. Blank and
    // broken lines are not among them, and the last line gains the newline it lacked.
    EXPECT_EQ(read_session(tmp.path(), ""), R"({"no_session":1})"
                                            "\n"
                                            R"({"session_id":7})"
                                            "\n");

    // A last line counts with or without its newline: both texts are 3 lines, of 9 and 8 bytes.
    for (const char* text : {"{}\n{}\n{}\n", "{}\n{}\n{}"}) {
        std::ofstream(file, std::ios::trunc) << text;
        EXPECT_EQ(stats(tmp.path())["lines"], 3) << text;
        EXPECT_EQ(stats(tmp.path())["bytes"], std::string(text).size());
    }
    // A byte that is not UTF-8 brings the count of the whole file to 0, the valid first line
    // included.
    std::ofstream(file, std::ios::trunc) << "{}\n\xff\n";
    EXPECT_EQ(stats(tmp.path())["lines"], 0);

    clear(tmp.path());
    // Clearing empties the current file but leaves it in place.
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(stats(tmp.path())["lines"], 0);
    EXPECT_EQ(stats(tmp.path())["bytes"], 0);
}

// A deleted chat's lines leave both files of the log; every other line
// stays as it was, and the log stays private and keeps recording.
TEST(StreamCapture, ADeletedSessionsLinesAreForgotten)
{
    TempDir tmp;
    const fs::path file = tmp.path() / kFileName, old = tmp.path() / kRotatedName;
    const std::string a1 = R"({"session_id":"a","data":{"text":"the secret plan"}})";
    const std::string b1 = R"({"session_id":"b","event":"y"})";
    // A line that does not parse belongs to no session, so forgetting one must leave it as it was.
    const std::string kept_old = "{broken\n" + b1 + "\n";
    std::ofstream(old) << a1 << "\n" << kept_old;
    // What must survive byte for byte: an empty line, a CRLF ending, the id "ab", which merely
    // begins with the forgotten "a", and a record without a session.
    const std::string kept_now = "\n" + b1 + "\r\n" + R"({"session_id":"ab"})" + "\n" + R"({"no_session":1})" + "\n";
    std::ofstream(file) << a1 << "\r\n"
                        << R"({"session_id":"a","n":2})"
                        << "\n"
                        << kept_now;
    ::chmod(file.c_str(), 0600);

    Capture cap;
    cap.init(tmp.path());
    cap.forget_session(tmp.path(), "a");
    EXPECT_EQ(read_session(tmp.path(), "a"), "");
    // read_all covers the rotated file too, so the text must be gone from both.
    EXPECT_EQ(read_all(tmp.path()).find("the secret plan"), std::string::npos);
    EXPECT_EQ(slurp(old), kept_old);
    EXPECT_EQ(slurp(file), kept_now);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Checked after the lines were taken out, since the file must not come out of that with wider
    // permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    cap.forget_session(tmp.path(), "nobody");
    EXPECT_EQ(slurp(file), kept_now);
    // The same Capture goes on after its file was changed, so its next line must land in the file
    // now at the path.
    cap.append_frontend(Json{{"session_id", "c"}});
    EXPECT_EQ(read_session(tmp.path(), "c"), "{\"session_id\":\"c\"}\n");
    // Exactly the current and the rotated file remain; a working copy left in the folder would
    // make three.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2) << "a file left beside";
}

TEST(StreamCapture, RotatesPastItsCap)
{
    TempDir tmp;
    // A record here takes 57 bytes with its newline, or 58 from n = 10 on. Five fit in 300 bytes
    // (285) and six do not, and all twelve (686) exceed two files of 300, so the oldest must be
    // dropped.
    Capture cap(300);
    cap.init(tmp.path());
    for (int i = 0; i < 12; ++i)
        cap.append_frontend(Json{{"n", i}, {"pad", std::string(40, 'x')}});
    cap.flush();
    fs::path cur = tmp.path() / kFileName, old = tmp.path() / kRotatedName;
    ASSERT_TRUE(fs::exists(old));
    EXPECT_LE(fs::file_size(cur), 300u);
    EXPECT_LE(fs::file_size(old), 300u);
    // The two generations read back in order, ending with the newest record.
    auto recs = records(read_all(tmp.path()));
    ASSERT_GE(recs.size(), 2u);
    // Which record comes first is left open; from there on the numbers must rise by one, so
    // nothing is lost or repeated where the two files meet.
    for (size_t i = 1; i < recs.size(); ++i)
        EXPECT_EQ(recs[i]["n"].get<int>(), recs[i - 1]["n"].get<int>() + 1);
    EXPECT_EQ(recs.back()["n"], 11);
    clear(tmp.path());
    // The rotated file is removed, whereas the current one is only emptied.
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(read_all(tmp.path()), "");
}

TEST(StreamCapture, NeverWritesThroughAPlantedLinkAndSurvivesBadFolders)
{
    TempDir tmp;
    fs::path victim = tmp.path() / "victim.txt";
    std::ofstream(victim) << "keep";
    // The link stands at the log's own path before the Capture first opens it.
    fs::create_symlink(victim, tmp.path() / kFileName);
    Capture cap;
    cap.init(tmp.path());
    cap.append("s", "message.part", Json::object());
    cap.flush();
    EXPECT_EQ(slurp(victim), "keep");

    fs::path not_a_folder = tmp.path() / "file";
    std::ofstream(not_a_folder) << "x";
    Capture bad;
    // The folder's parent is a plain file, so the folder can never be made.
    bad.init(not_a_folder / "sub");
    bad.append("s", "message.part", Json::object());  // nothing to see, nothing thrown
    EXPECT_EQ(read_all(not_a_folder / "sub"), "");
}

// The log's file stays open between lines: whatever happens to it between
// two lines, the second goes to the file at the log's path, never to one
// that was unlinked and never through a link planted there.
TEST(StreamCapture, ALineAfterTheFileChangedUnderItGoesToTheLogsPath)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir, const fs::path& file)> change;
        std::string expected;  // the file at the log's path after the second line
    };
    const std::string second = "{\"n\":2}\n";
    // Each change leaves an open descriptor in a different state: still right, unlinked, unlinked
    // along with its folder, cut to nothing, or replaced by another file under the same name. Only
    // where the first line is still in the file at the path does it come before the second.
    const std::vector<Case> cases = {
        {"nothing", [](const fs::path&, const fs::path&) {}, "{\"n\":1}\n" + second},
        {"removed", [](const fs::path&, const fs::path& file) { fs::remove(file); }, second},
        {"its folder removed", [](const fs::path& dir, const fs::path&) { fs::remove_all(dir); }, second},
        {"emptied", [](const fs::path& dir, const fs::path&) { clear(dir); }, second},
        {"written anew and renamed over it",
         [](const fs::path& dir, const fs::path& file) {
             // The stream closes before the rename, so the new file is complete when it takes the
             // log's place.
             std::ofstream(dir / "fresh") << "{}\n";
             fs::rename(dir / "fresh", file);
         },
         "{}\n" + second},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        // The log sits in a subfolder so that one case can remove the whole folder and leave tmp
        // standing.
        const fs::path dir = tmp.path() / "data", file = dir / kFileName;
        Capture cap;
        cap.init(dir);
        cap.append_frontend(Json{{"n", 1}});
        // Puts the first line on disk before the change; otherwise it could be written after it
        // and land in the new file.
        cap.flush();
        c.change(dir, file);
        cap.append_frontend(Json{{"n", 2}});
        cap.flush();
        EXPECT_EQ(slurp(file), c.expected) << c.name;
    }

    // A link planted where the file was takes nothing.
    TempDir tmp;
    const fs::path file = tmp.path() / kFileName, victim = tmp.path() / "victim.txt";
    std::ofstream(victim) << "keep";
    Capture cap;
    cap.init(tmp.path());
    cap.append_frontend(Json{{"n", 1}});
    cap.flush();
    fs::remove(file);
    fs::create_symlink(victim, file);
    cap.append_frontend(Json{{"n", 2}});
    cap.flush();
    EXPECT_EQ(slurp(victim), "keep");
    // The link is neither followed nor replaced.
    EXPECT_TRUE(fs::is_symlink(file));
}

TEST(StreamCapture, ConcurrentRecordsNeverInterleave)
{
    TempDir tmp;
    Capture cap;
    cap.init(tmp.path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&cap, t] {
            // The lines differ in length, from 100 to 299 letters of text, so pieces of two
            // records mixed together would be unlikely to parse in records().
            for (int i = 0; i < 200; ++i)
                cap.append("s" + std::to_string(t), "message.part", Json{{"text", std::string(100 + i, 'a' + t)}});
        });
    for (auto& th : threads)
        th.join();
    auto recs = records(read_all(tmp.path()));
    EXPECT_EQ(recs.size(), 1600u);
    EXPECT_EQ(records(read_session(tmp.path(), "s3")).size(), 200u);
}

// The log's writer writes records after their senders have gone on; every
// way of looking at or changing the log finds the records handed in before
// it, in their order, even those the writer has not taken yet.
TEST(StreamCapture, WhatWasHandedInIsInTheLogBeforeAnyoneLooks)
{
    const int n = 50;
    // Deliberately no flush: the records may still be waiting when the case looks. Odd numbers go
    // to session "a", even ones to "b".
    auto hand_in = [&](Capture& cap) {
        for (int i = 0; i < n; ++i)
            cap.append(i % 2 ? "a" : "b", "message.part", Json{{"n", i}});
    };
    auto numbers = [](const std::string& text) {
        std::vector<int> out;
        for (const auto& r : records(text))
            out.push_back(r["data"]["n"].get<int>());
        return out;
    };
    std::vector<int> all(n), of_a, of_b;
    // The assignment in the condition fills all while its value picks the session's list, matching
    // the split in hand_in.
    for (int i = 0; i < n; ++i)
        (all[i] = i) % 2 ? of_a.push_back(i) : of_b.push_back(i);

    const struct {
        const char* name;
        // The pointer comes by reference so that one case can destroy the Capture.
        std::function<void(const fs::path& dir, std::unique_ptr<Capture>& cap)> look;
    } cases[] = {
        {"read whole", [&](const fs::path& dir, auto&) { EXPECT_EQ(numbers(read_all(dir)), all); }},
        {"read a session", [&](const fs::path& dir, auto&) { EXPECT_EQ(numbers(read_session(dir, "a")), of_a); }},
        {"counted", [&](const fs::path& dir, auto&) { EXPECT_EQ(stats(dir)["lines"], n); }},
        {"emptied",
         [&](const fs::path& dir, auto&) {
             clear(dir);
             // Reads the raw file, because read_all would itself wait for pending records and hide
             // one that clear had missed.
             EXPECT_EQ(slurp(dir / kFileName), "");
         }},
        {"a session forgotten",
         [&](const fs::path& dir, auto& cap) {
             cap->forget_session(dir, "a");
             EXPECT_EQ(numbers(slurp(dir / kFileName)), of_b);
         }},
        {"the capture gone",
         [&](const fs::path& dir, auto& cap) {
             cap.reset();
             // Destroying the Capture must write what was pending, as nothing else does so before
             // this read.
             EXPECT_EQ(numbers(slurp(dir / kFileName)), all);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        auto cap = std::make_unique<Capture>();
        cap->init(tmp.path());
        hand_in(*cap);
        c.look(tmp.path(), cap);
        // Taken after: the empty log keeps nothing that came before it.
        if (std::string_view(c.name) == "emptied")
            EXPECT_EQ(read_all(tmp.path()), "");
    }
}

// A process that ends without letting its capture go (as one ends from a
// signal's handler calling exit) still leaves every record it handed in.
TEST(StreamCapture, AnEndingProcessWritesWhatItHandedIn)
{
    TempDir tmp;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A raw pointer, so no destructor of the Capture runs in the child.
        auto* cap = new Capture();  // never let go
        cap->init(tmp.path());
        for (int i = 0; i < 20; ++i)
            cap->append_frontend(Json{{"n", i}});
        // std::exit runs the process's exit handlers, which _exit would skip, and keeps the child
        // out of the parent's checks. It does not unwind the stack, so the child's copy of tmp is
        // not destroyed.
        std::exit(0);
    }
    int status = 0;
    // The child must have ended before its file is read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(records(slurp(tmp.path() / kFileName)).size(), 20u);
}
