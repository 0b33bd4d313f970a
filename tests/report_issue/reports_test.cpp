// POST /api/reports sent by curl -F to the real server: the size limits
// (checked while the form streams in), the subject rule, the forward to a
// fake maker service (its parts and their order), the local save when
// nobody is signed in or the forward fails, and a session capture whose
// secrets arrive hidden.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

#include <cstdio>
#include <fstream>

#include "auth_pelunox/maker_api.hpp"
#include "report_issue/report.hpp"
#include "support/fake_addon_store.hpp"
#include "support/ports.hpp"

namespace pelunox::test {
namespace {

namespace fs = std::filesystem;

// The guard of the manager under test hides "sk-planted-" keys.
std::string guard_file(const TempDir& dir)
{
    // The file is written into the caller's directory and only its path is returned, so the
    // directory must live as long as the guard is in use. The first entry is a pattern, so
    // sk-planted-42 matches it; the second is literal text.
    auto path = dir.path() / "guard.json";
    write_text(path, R"({"secrets": [{"pattern": "sk-planted-[0-9]+", "name": "planted", "scope": "terminal"},
                                   {"pattern": "hunter2-word", "literal": true}]})");
    return path.string();
}

// The order of the members is the order of setup: the directory first, then the guard file in it
// and the variable naming it, and the server last, so that it starts with the variable already
// set. Destruction runs the other way round, with the server going first.
struct ReportApi {
    TempDir files;
    ScopedEnv guard{"PELUNOX_GUARD", guard_file(files)};
    MakerApi api;

    // A status of 0 means that curl gave no status, for example because it could not be started.
    struct Sent {
        unsigned status = 0;
        Json body;
    };

    // curl -F with each form argument; the answer's status and JSON.
    Sent post(const std::vector<std::string>& form, const std::string& curl_options = "")
    {
        // The body goes to a file and only the status code to standard output, so the two need no
        // parsing apart. Each form argument is put in single quotes for the shell, so it must not
        // contain one itself.
        std::string cmd = "curl -s " + curl_options + " -o '" + (files.path() / "answer").string() + "' -w '%{http_code}'";
        for (const auto& f : form)
            cmd += " -F '" + f + "'";
        cmd += " http://127.0.0.1:" + std::to_string(api.port()) + "/api/reports";
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[64];
            while (size_t n = std::fread(buf, 1, sizeof buf, p))
                out.append(buf, n);
            ::pclose(p);
        }
        Sent s;
        s.status = out.empty() ? 0 : static_cast<unsigned>(std::stoul(out));
        auto parsed = parse_json(read_text(files.path() / "answer"));
        // An answer that is not JSON becomes an empty Json, so the test fails in a comparison and
        // not in the parser.
        s.body = parsed ? *parsed : Json();
        return s;
    }
    // A file of `size` bytes of `fill` (or the given text).
    std::string file(const std::string& name, std::size_t size, char fill = 'x')
    {
        auto path = files.path() / name;
        std::ofstream out(path, std::ios::binary);
        // Written in blocks of 1 MiB to keep memory small for the large parts: 67,108,865 bytes
        // are 64 full blocks and a last write of one byte.
        std::string block(1 << 20, fill);
        for (std::size_t left = size; left > 0;) {
            auto n = std::min(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        return path.string();
    }
    std::string text_file(const std::string& name, const std::string& text)
    {
        write_text(files.path() / name, text);
        return (files.path() / name).string();
    }
    std::vector<fs::path> saved() const
    {
        std::vector<fs::path> out;
        // The directory may not exist before the first local save; that counts as nothing saved,
        // not as an error.
        if (fs::exists(api.dir.path / "reports"))
            for (auto& e : fs::directory_iterator(api.dir.path / "reports"))
                out.push_back(e.path());
        return out;
    }
};

TEST(ProblemReports, LimitsAndSubject)
{
    ReportApi r;
    // The files come in pairs, one exactly at the limit and one a single byte over it: 200,000
    // bytes for a text field and 67,108,864 (64 MiB) for a file part.
    const auto field_ok = r.file("field-ok", 200'000);
    const auto field_big = r.file("field-big", 200'001);
    const auto part_ok = r.file("part-ok", 67'108'864);
    const auto part_big = r.file("part-big", 67'108'865);
    // Separates counting characters from counting bytes: four bytes would pass a minimum of three,
    // two letters do not.
    const auto subject2 = r.text_file("fa2", "\xD8\xB3\xD9\x84");  // two Persian letters, four bytes
    struct Case {
        std::vector<std::string> form;
        unsigned status;
        std::string error;  // empty: saved
    } cases[] = {
        {{"subject=abc", "notes=<" + field_ok}, 200, ""},
        {{"subject=abc", "notes=<" + field_big}, 413, "field 'notes' too large"},
        {{"subject=abc", "stream=@" + part_ok}, 200, ""},
        {{"subject=abc", "stream=@" + part_big}, 413, "part 'stream' too large (67108865 bytes)"},
        {{"screenshot=@" + part_big, "subject=abc"}, 413, "part 'screenshot' too large (67108865 bytes)"},
        {{"subject= ab "}, 400, "subject is required (min 3 chars)"},
        {{"subject=<" + subject2}, 400, "subject is required (min 3 chars)"},
        {{"notes=no subject"}, 400, "subject is required (min 3 chars)"},
    };
    std::size_t saved = 0;
    for (const auto& c : cases) {
        auto sent = r.post(c.form);
        // The label is the second form argument, or the first when there is just one: 1 % 2 is 1
        // and 1 % 1 is 0.
        EXPECT_EQ(sent.status, c.status) << c.form[1 % c.form.size()];
        if (c.error.empty()) {
            // Saved here, and nothing will send it later.
            EXPECT_EQ(sent.body["queued"], false) << sent.body.dump();
            ++saved;
        } else {
            EXPECT_EQ(sent.body, Json::parse(R"({"ok": false, "error": ")" + c.error + R"("})"));
        }
        // Checked after refused forms as well, so a report that is turned down must not leave a
        // directory behind.
        EXPECT_EQ(r.saved().size(), saved);
    }
    // A body sent in chunks is read and limited alike.
    EXPECT_EQ(r.post({"subject=abc", "stream=@" + part_ok}, "-H 'Transfer-Encoding: chunked'").status, 200u);
    // A chunked request has no Content-Length to judge in advance, so the size can only be found
    // by counting as the data arrives; the message still names 67108865 bytes.
    EXPECT_EQ(r.post({"subject=abc", "stream=@" + part_big}, "-H 'Transfer-Encoding: chunked'").body["error"],
              "part 'stream' too large (67108865 bytes)");
    // Nobody is signed in here, so even the accepted reports must not have been sent to the maker.
    EXPECT_TRUE(r.api.maker.requests().empty());
    // A request that is not a multipart form never reaches the handler.
    EXPECT_EQ(r.api.call("POST", "/api/reports", R"({"subject": "abc"})").status, 400u);
    // Bodies that break off: inside a file part, and elsewhere.
    const std::vector<std::pair<std::string, std::string>> form_type = {
        {"Content-Type", "multipart/form-data; boundary=B"}};
    // Sent by hand because curl builds only complete forms. This body stops inside the file's
    // data, without the closing boundary; the next one stops inside the part's header lines, and
    // the two errors differ accordingly.
    auto cut_file = http_call(r.api.port(), "POST", "/api/reports", form_type,
                              "--B\r\nContent-Disposition: form-data; name=\"stream\"; filename=\"s\"\r\n\r\nhalf");
    EXPECT_EQ(cut_file.status, 400u);
    EXPECT_EQ(parse_json(cut_file.body).value()["error"], "read part 'stream': incomplete multipart stream");
    auto cut_head = http_call(r.api.port(), "POST", "/api/reports", form_type, "--B\r\nContent-Disposition: form");
    EXPECT_EQ(parse_json(cut_head.body).value()["error"], "bad multipart: incomplete part headers");
}

TEST(ProblemReports, SavedLocallyWhenSignedOut)
{
    ReportApi r;
    // Two entries are there to collide: stream comes both as text and as a file, and saved_at is a
    // name the server fills in itself.
    auto sent = r.post({"subject=Crash on start", "empty=", "stream=as text", "saved_at=mine",
                        "stream=@" + r.text_file("s.jsonl", "{\"a\":1}\n"),
                        "rendered=@" + r.text_file("page.html", "<p>x</p>"),
                        "screenshot=@" + r.text_file("shot.png", "PNG")});
    ASSERT_EQ(sent.status, 200u);
    auto dirs = r.saved();
    ASSERT_EQ(dirs.size(), 1u);
    const std::string name = dirs[0].filename().string();
    EXPECT_TRUE(name.starts_with("report-")) << name;
    // Only the length of the sample counts: "report-", a stamp of 15 characters, a dash and 6
    // more.
    EXPECT_EQ(name.size(), std::string("report-20260101-000000-abcdef").size()) << name;
    EXPECT_EQ(sent.body, Json::parse(R"({"ok": true, "queued": false,
        "message": "Not logged in to PeluNox — report saved locally.", "saved_dir": ")" + dirs[0].string() + R"("})"));
    Json report = parse_json(read_text(dirs[0] / "report.json")).value();
    std::vector<std::string> keys;
    for (auto& [k, v] : report.items())
        keys.push_back(k);
    // Compares the order too. The fields come first as the form had them, then the names of the
    // saved files, then saved_dir. The text under stream and the file under stream_file do not
    // overwrite each other, and the screenshot gets no entry.
    EXPECT_EQ(keys, (std::vector<std::string>{"subject", "empty", "stream", "saved_at", "stream_file", "rendered_file",
                                              "saved_dir"}));
    EXPECT_EQ(report["stream"], "as text");
    EXPECT_EQ(report["empty"], "");
    // The server's stamp replaces the client's "mine" in its old place. Position 7 is just after
    // "report-", and the next 15 characters are the date, a dash and the time, the same stamp as
    // in the directory's name.
    EXPECT_EQ(report["saved_at"], name.substr(7, 15));
    EXPECT_EQ(read_text(dirs[0] / "stream.jsonl"), "{\"a\":1}\n");
    EXPECT_EQ(read_text(dirs[0] / "rendered.html"), "<p>x</p>");
    EXPECT_FALSE(fs::exists(dirs[0] / "backend-stream.jsonl"));
}

TEST(ProblemReports, ForwardedWithItsPartsInOrder)
{
    ReportApi r;
    r.api.sign_in(R"({"api_token": "tok-report"})");
    // The files are given in another order than the maker must receive them, so passing the form
    // on as it came would fail. The empty field and the screenshot are there to be left out.
    auto sent = r.post({"subject=Crash", "empty=", "stream=as text", "notes=hello",
                        "screenshot=@" + r.text_file("shot.png", "PNG"),
                        "backend_stream=@" + r.text_file("b.jsonl", "{\"b\":2}\n"),
                        "rendered=@" + r.text_file("page.html", "<p>x</p>"),
                        "stream=@" + r.text_file("s.jsonl", "{\"a\":1}\n")});
    EXPECT_EQ(sent.status, 200u);
    EXPECT_EQ(sent.body, Json::parse(R"({"ok": true, "queued": false, "result": {"id": 1}})"));
    auto got = r.api.maker.requests_to("POST", "/api/reports/");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header("authorization"), "Bearer tok-report");
    auto parts = parse_multipart(got[0]);
    std::vector<std::string> seen;
    // Each part becomes one string, with "@" and the file name and then the content type where it
    // has them, so a single comparison covers order, names and types. A text field shows as its
    // bare name.
    for (const auto& p : parts)
        seen.push_back(p.name + (p.filename ? "@" + *p.filename : "") + (p.content_type ? " " + *p.content_type : ""));
    EXPECT_EQ(seen, (std::vector<std::string>{"subject", "stream", "notes", "stream@s.jsonl application/jsonl",
                                              "rendered@page.html text/html",
                                              "backend_stream@b.jsonl application/jsonl"}));
    // Positions follow the list above: 1 is the text field called stream and 3 the file of the
    // same name.
    EXPECT_EQ(parts[1].data, "as text");
    EXPECT_EQ(parts[3].data, "{\"a\":1}\n");
    // A report the maker took is not kept here as well.
    EXPECT_TRUE(r.saved().empty());

    // A text answer is passed on as a string; a refused or failed forward
    // ends in the local save, logged.
    r.api.maker.reply("POST", "/api/reports/", Reply::text(201, "thanks"));
    EXPECT_EQ(r.post({"subject=Crash"}).body["result"], "thanks");
    r.api.maker.reply("POST", "/api/reports/", Reply::text(500, "broken"));
    // Capturing starts right before the request and stops right after it, so the log holds only
    // what this one forward wrote.
    testing::internal::CaptureStderr();
    auto refused = r.post({"subject=Crash"});
    std::string log = testing::internal::GetCapturedStderr();
    // Signed in: the answer says the forward failed, not that nobody is.
    EXPECT_EQ(refused.body["queued"], false);
    EXPECT_EQ(refused.body["message"], "PeluNox did not take the report (HTTP 500 Internal Server Error). "
                                       "The report was saved locally.");
    EXPECT_NE(log.find("[reports] server http 500 Internal Server Error (broken); saving locally instead\n"),
              std::string::npos) << log;
    // Points the running server at a port where nothing listens, so the forward fails without any
    // HTTP answer. That is another path than the 500 above, with its own message and log line.
    ScopedEnv gone("PELUNOX_MAKER_URL", "http://127.0.0.1:" + std::to_string(free_port()));
    testing::internal::CaptureStderr();
    auto failed = r.post({"subject=Crash"});
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed.body["queued"], false);
    const std::string message = failed.body["message"];
    EXPECT_TRUE(message.starts_with("Could not reach PeluNox: ")) << message;
    EXPECT_TRUE(message.ends_with(" The report was saved locally.")) << message;
    EXPECT_NE(log.find("[reports] forward failed ("), std::string::npos) << log;
    // The error text goes into the log, and the token used for the forward must not come along
    // with it.
    EXPECT_EQ(log.find("tok-report"), std::string::npos);
    // One for the 500 and one for the unreachable maker; the two forwards that succeeded left
    // nothing.
    EXPECT_EQ(r.saved().size(), 2u);
}

TEST(ProblemReports, SessionCaptureArrivesWithSecretsHidden)
{
    ReportApi r;
    (void)r.api.app->providers().lock()->create_provider("Mine", "http://127.0.0.1:1/v1", "provider-key-123456");
    // Two sessions share the capture. The first line holds three secrets from different sources:
    // one matching the guard's pattern, the key of the provider created above, and the guard's
    // literal word.
    write_text(r.api.dir.path / "stream_capture.jsonl",
               "{\"session_id\":\"s1\",\"data\":\"key sk-planted-42 and provider-key-123456 hunter2-word\"}\n"
               "{\"session_id\":\"other\",\"data\":\"not this one\"}\n");
    const std::string uploaded = "backend_stream=@" + r.text_file("b.jsonl", "uploaded\n");

    // Saved locally: the capture replaces the uploaded stream, hidden.
    auto saved = r.post({"subject=Leak check", "session_id=s1", uploaded});
    ASSERT_EQ(saved.status, 200u);
    auto dirs = r.saved();
    ASSERT_EQ(dirs.size(), 1u);
    std::string kept = read_text(dirs[0] / "backend-stream.jsonl");
    // Only the line of s1 is kept, each of its three secrets is replaced on its own, and the text
    // around them stays as it was.
    EXPECT_EQ(kept, "{\"session_id\":\"s1\",\"data\":\"key \xC2\xABredacted\xC2\xBB and \xC2\xABredacted\xC2\xBB \xC2\xABredacted\xC2\xBB\"}\n");

    // Forwarded: the same text under the session's file name.
    r.api.sign_in(R"({"api_token": "tok-report-1"})");
    ASSERT_EQ(r.post({"subject=Leak check", "session_id=s1", uploaded}).status, 200u);
    auto got = r.api.maker.requests_to("POST", "/api/reports/");
    ASSERT_EQ(got.size(), 1u);
    auto parts = parse_multipart(got[0]);
    ASSERT_EQ(parts.back().name, "backend_stream");
    // The name is built from the session id; the b.jsonl of the upload is gone together with its
    // content.
    EXPECT_EQ(parts.back().filename, "backend-stream-s1.jsonl");
    EXPECT_EQ(parts.back().data, kept);
    // Searches the whole raw body and not just the last part, so a secret in any other part or
    // header of the form would be found too.
    EXPECT_EQ(got[0].body.find("sk-planted-42"), std::string::npos);
    EXPECT_EQ(got[0].body.find("provider-key-123456"), std::string::npos);

    // A session without capture keeps the uploaded stream.
    ASSERT_EQ(r.post({"subject=Leak check", "session_id=none", uploaded}).status, 200u);
    // The maker keeps all requests it got, so index 1 is this second forward. The uploaded file is
    // replaced only when the capture has something for the session.
    EXPECT_EQ(parse_multipart(r.api.maker.requests_to("POST", "/api/reports/")[1]).back().data, "uploaded\n");
}

TEST(ProblemReports, FileThatCouldNotBeWrittenIsNotNamed)
{
    TempDir data;
    report_issue::ReportFiles files;
    // 64 KiB is well over the 4 KiB a file may reach in the child below, while the page fits
    // easily.
    files.stream = report_issue::ReportFile{"s.jsonl", std::string(64 * 1024, 's')};
    files.rendered = report_issue::ReportFile{"p.html", "<p>small</p>"};
    // The client sends its own stream_file, which must not survive when no such file was written:
    // the report would name a file that is not there.
    Json report = Json::parse(R"({"subject": "Disk full", "stream_file": "from the client"})");
    // In a child whose files may not grow past 4 KiB, the stream cannot be
    // written; the page and report.json can.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default this signal kills a process that writes past its file size limit. Ignored,
        // the write fails with an error instead, which is the case save_locally has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // Sets the soft and the hard limit, and a lowered hard limit cannot normally be raised
        // again; in the test process itself it would hit the tests that follow, hence the child.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Called directly, without server or curl. The child then leaves through _exit, which runs
        // no destructors, so data is not removed before the parent looks into it; its exit code is
        // all it reports back.
        auto answer = report_issue::save_locally(data.path(), report, files, std::string(report_issue::kNotLoggedIn));
        ::_exit(answer.status == 200 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Status 200 in the child means that a stream that could not be written does not make the
    // whole save fail.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<fs::path> dirs;
    for (auto& e : fs::directory_iterator(data.path() / "reports"))
        dirs.push_back(e.path());
    ASSERT_EQ(dirs.size(), 1u);
    Json saved = parse_json(read_text(dirs[0] / "report.json")).value();
    EXPECT_FALSE(saved.contains("stream_file")) << saved.dump();
    EXPECT_EQ(saved["rendered_file"], "rendered.html");
    EXPECT_EQ(read_text(dirs[0] / "rendered.html"), "<p>small</p>");
    // No cut-off remainder may stay either, since nothing in report.json would refer to it.
    EXPECT_FALSE(fs::exists(dirs[0] / "stream.jsonl"));
}

}  // namespace
}  // namespace pelunox::test
