// The action nodes on real peers: file nodes on real folders (with the
// workspace confinement), workspace channels as interfaces, the web node
// against a python3 server on 127.0.0.1 and the search chain pointed at it,
// MCP tools of npm's memory and filesystem servers, a skill folder, nested
// runs and workflow interactions, and the file triggers on a replaced clock.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <boost/asio/detached.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "browser/fetch_text.hpp"
#include "mcp/manager.hpp"
#include "platform/process.hpp"
#include "stores/workspace_store.hpp"
#include "http/reach.hpp"
#include "support/plugged_app.hpp"
#include "support/private_reach.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "workflow_engine/action_nodes.hpp"
#include "workflow_engine/engine_fixture.hpp"
#include "workflow_engine/file_triggers.hpp"
#include "workflow_engine/ops.hpp"
#include "workflow_engine/run_loop.hpp"

namespace pelunox::workflow_engine::test {
namespace {

using pelunox::test::read_text;
using pelunox::test::write_text;

// The id is fixed to "n", so a node made here leaves its output in the context under "n.result".
models::Node make_node(std::string kind, Json extra)
{
    models::Node n;
    n.id = "n";
    n.kind = std::move(kind);
    n.extra = std::move(extra);
    return n;
}

// An engine whose data directory holds one workspace with a folder.
struct Office {
    // The folder is computed from the temporary directory, so that member must be declared before
    // it. The directory also outlives each node run of a test.
    EngineHarness h;
    pelunox::test::TempDir files;
    fs::path folder = files.path() / "ws";
    std::string ws;

    Office()
    {
        fs::create_directories(folder);
        // The workspace gets the folder's real path, which is what relative paths in the nodes are
        // resolved against.
        auto made = h.app->workspaces().lock()->create_workspace("Work", folder.string());
        // A constructor cannot use the fatal checks. A failure is recorded here, and the id stays
        // empty.
        EXPECT_TRUE(made);
        ws = made ? made->id : "";
    }

    // One node run through the dispatcher: its route (or error) and result.
    std::pair<Result<std::string>, Json> node(const std::string& kind, Json extra, ContextBag context = {},
                                              const std::string& workspace = "")
    {
        // The dispatcher wants a workflow around the node. One with nothing but an id is enough,
        // as the single node is passed separately and no edges are followed.
        models::Workflow wf;
        wf.id = "w";
        models::Node n;
        n.id = "n";
        n.kind = kind;
        n.extra = std::move(extra);
        Json transcripts = Json::object();
        // The run is at nesting depth 0, and an empty workspace argument stands for the workspace
        // of this fixture. The context is the function's own copy, so one call cannot change what
        // the next one sees.
        auto route = h.run(ops_execute(h.services(), workspace.empty() ? ws : workspace, 0, wf, n, context,
                                       transcripts));
        // A node that failed may leave no result. The caller then gets JSON null beside the error.
        return {std::move(route), context.get("n.result").value_or(Json())};
    }
    std::string text_of(const std::string& kind, Json extra, ContextBag context = {})
    {
        auto [route, result] = node(kind, std::move(extra), std::move(context));
        // Even a refused or failed file operation takes the route "done" and reports its trouble
        // as the result text. Rows that expect an error text depend on this.
        EXPECT_TRUE(route && *route == "done") << kind;
        return result.is_string() ? result.get<std::string>() : result.dump();
    }
    void publish(const models::Workflow& wf)
    {
        auto v = h.engine->store().publish(ws, wf, {}, {});
        ASSERT_TRUE(v) << v.error().message();
    }
};

TEST(FileNodes, ResultTextsOnRealFolders)
{
    Office o;
    const std::string root = o.folder.string();
    // The mixed line ends matter. A full read returns them unchanged, while a read with a limit
    // joins the kept lines with plain newlines, giving "one\ntwo".
    write_text(o.folder / "notes.txt", "one\r\ntwo\nthree\n");
    write_text(o.folder / "twice.txt", "a-b-a-b");
    fs::create_directories(o.folder / "docs");
    write_text(o.folder / "b.txt", "");
    std::string long_text;
    // One line more than the default limit of 2000, so that the cut can be seen.
    for (int i = 1; i <= 2001; ++i)
        long_text += fmt::format("line {}\n", i);
    write_text(o.folder / "long.txt", long_text);
    // The byte 0xE9 is a Latin-1 letter and not valid UTF-8 at the end of a text.
    write_text(o.folder / "latin.txt", std::string("caf\xe9"));
    // The paths and contents in the rows may refer to these two values with ${name} and ${add}.
    auto context = ContextBag::seed(Json{{"name", "notes.txt"}, {"add", "b"}});

    struct Row {
        const char* kind;
        Json extra;
        std::string want;
    };
    // The rows share one folder and must run in this order. The file empty.txt is written, deleted
    // and then reported missing; ab.txt grows by two appends; and deep/new exists for the listings
    // because an earlier write created it. For reads, only a whole number from 0 up limits the
    // lines: the text "2" and the number -1 are ignored, while 0 keeps no line but still adds the
    // note. Byte counts are taken after the placeholders are filled, so "hi ${add}" counts as 4.
    const Row rows[] = {
        {"act.file.read", Json{{"path", "${name}"}}, "one\r\ntwo\nthree\n"},
        {"act.file.read", Json{{"path", "notes.txt"}, {"limit", 2}}, "one\ntwo (truncated to first 2 lines)"},
        {"act.file.read", Json{{"path", "notes.txt"}, {"limit", 0}}, " (truncated to first 0 lines)"},
        {"act.file.read", Json{{"path", "notes.txt"}, {"limit", "2"}}, "one\r\ntwo\nthree\n"},
        {"act.file.read", Json{{"path", "notes.txt"}, {"limit", -1}}, "one\r\ntwo\nthree\n"},
        {"act.file.read", Json::object(), "act.file.read: path is required"},
        {"act.file.read", Json{{"path", "latin.txt"}},
         "act.file.read " + root + "/latin.txt: stream did not contain valid UTF-8"},
        {"act.file.read", Json{{"path", "gone.txt"}},
         "act.file.read " + root + "/gone.txt: No such file or directory"},
        {"act.file.write", Json{{"path", "deep/new/w.txt"}, {"content", "hi ${add}"}}, "wrote 4 bytes to deep/new/w.txt"},
        {"act.file.write", Json{{"path", "empty.txt"}}, "wrote 0 bytes to empty.txt"},
        {"act.file.edit", Json{{"path", "twice.txt"}, {"old_string", "b"}, {"new_string", "X"}}, "edited twice.txt"},
        {"act.file.edit", Json{{"path", "twice.txt"}, {"old_string", "-b"}}, "edited twice.txt"},
        {"act.file.edit", Json{{"path", "twice.txt"}}, "act.file.edit: old_string is required"},
        {"act.file.edit", Json{{"old_string", "x"}}, "act.file.edit: path is required"},
        {"act.file.edit", Json{{"path", "twice.txt"}, {"old_string", "zzz"}},
         "act.file.edit: old_string not found in twice.txt"},
        {"act.file.append", Json{{"path", "ab.txt"}, {"content", "a"}}, "appended 1 bytes to ab.txt"},
        {"act.file.append", Json{{"path", "ab.txt"}, {"content", "${add}"}}, "appended 1 bytes to ab.txt"},
        {"act.file.list", Json{{"path", "deep"}}, "new/"},
        {"act.file.list", Json{{"path", "deep/new"}}, "w.txt"},
        {"act.file.list", Json{{"path", "notes.txt"}}, "file: " + root + "/notes.txt"},
        {"act.file.list", Json{{"path", "nowhere"}}, "path not found: " + root + "/nowhere"},
        {"act.file.search", Json{{"query", "NOTES"}}, root + "/notes.txt"},
        {"act.file.search", Json{{"query", "zebra"}}, "no matches for 'zebra' under " + root + "/"},
        {"act.file.search", Json{{"path", "docs"}}, "act.file.search: query is required"},
        {"act.file.delete", Json{{"path", "empty.txt"}}, "deleted empty.txt"},
        {"act.file.delete", Json{{"path", "docs"}}, "act.file.delete " + root + "/docs: Is a directory"},
        {"act.file.delete", Json{{"path", "empty.txt"}},
         "act.file.delete " + root + "/empty.txt: No such file or directory"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(o.text_of(row.kind, row.extra, context), row.want) << row.kind << " " << row.extra.dump();
    EXPECT_EQ(read_text(o.folder / "deep/new/w.txt"), "hi b");
    // The file began as "a-b-a-b". The first edit replaces one occurrence and gives "a-X-a-b"; the
    // second has no new text, so it removes "-b".
    EXPECT_EQ(read_text(o.folder / "twice.txt"), "a-X-a");
    EXPECT_EQ(read_text(o.folder / "ab.txt"), "ab");
    // Deleting a folder is refused, and the refusal must leave it in place.
    EXPECT_TRUE(fs::is_directory(o.folder / "docs"));

    // 2,001 lines give the first 2,000; exactly 2,000 come back whole.
    std::string first = o.text_of("act.file.read", Json{{"path", "long.txt"}});
    EXPECT_TRUE(first.ends_with("line 2000 (truncated to first 2000 lines)")) << first.substr(first.size() - 60);
    // Cuts the text just before the last line, so 2000 lines and their final newline remain. This
    // is the largest file that comes back without the note.
    std::string exact = long_text.substr(0, long_text.find("line 2001"));
    write_text(o.folder / "long.txt", exact);
    EXPECT_EQ(o.text_of("act.file.read", Json{{"path", "long.txt"}}), exact);

    // An empty path lists the workspace folder itself, in byte order.
    EXPECT_EQ(o.text_of("act.file.list", Json::object()), "ab.txt\nb.txt\ndeep/\ndocs/\nlatin.txt\nlong.txt\nnotes.txt\ntwice.txt");
}

TEST(FileNodes, WritesKeepTheModeAndSearchStopsAtTwenty)
{
    Office o;
    // The file exists beforehand with a mode that a newly created file would not normally get, so
    // a write that replaces the file must carry the mode over.
    write_text(o.folder / "kept.sh", "old");
    ::chmod((o.folder / "kept.sh").c_str(), 0750);
    EXPECT_EQ(o.text_of("act.file.write", Json{{"path", "kept.sh"}, {"content", "new"}}), "wrote 3 bytes to kept.sh");
    struct stat st {};
    ASSERT_EQ(::stat((o.folder / "kept.sh").c_str(), &st), 0);
    // The mask drops the bits for the file type and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_EQ(read_text(o.folder / "kept.sh"), "new");
    // Going through the whole folder also catches a leftover with an unknown name, since kept.sh
    // is the one entry allowed.
    for (const auto& entry : fs::directory_iterator(o.folder))
        EXPECT_EQ(entry.path().filename(), "kept.sh") << "a temporary file was left";

    // 25 matching files in a tree, and a folder whose name matches too.
    for (int i = 0; i < 25; ++i)
        write_text(o.folder / fmt::format("report-tree/d{}/report-{}.md", i % 4, i), "x");
    // The query is in capitals and the names are not, so the match has to ignore case.
    std::string found = o.text_of("act.file.search", Json{{"path", "report-tree"}, {"query", "REPORT"}});
    // The result has no newline after its last line, so 20 hits contain 19 newlines.
    auto lines = std::count(found.begin(), found.end(), '\n') + 1;
    EXPECT_EQ(lines, 20);
    // The searched folder's own name contains the query, but folders are not reported.
    EXPECT_EQ(found.find("report-tree\n"), std::string::npos);
    // The path of d0 contains the query through its parent. Matching on whole paths would list it,
    // matching on file names does not.
    EXPECT_EQ(found.find((o.folder / "report-tree").string() + "/d0\n"), std::string::npos);
}

TEST(FileNodes, NothingOutsideTheWorkspaceFolderIsTouched)
{
    Office o;
    pelunox::test::TempDir outside;
    write_text(outside.path() / "secret.txt", "keep");
    // Both links lie inside the folder and point out of it. The text of such a path looks
    // harmless, so the confinement has to follow links before it decides.
    fs::create_symlink(outside.path(), o.folder / "out");
    fs::create_symlink(outside.path() / "secret.txt", o.folder / "link.txt");
    const std::string secret = (outside.path() / "secret.txt").string();
    const std::string root = o.folder.string();

    struct Row {
        const char* kind;
        Json extra;
        // The path is joined to the root but not simplified: a ".." stays visible in the message,
        // and a link is named by its own path and not by its target.
        std::string target;  // as the refusal names it
    };
    // The rows cover the ways out one by one: an absolute path, a climb with "..", and links to a
    // folder and to a file. The write to out/new.txt names a file that does not exist yet, so the
    // folder above it must decide.
    const Row rows[] = {
        {"act.file.read", Json{{"path", secret}}, secret},
        {"act.file.write", Json{{"path", secret}, {"content", "x"}}, secret},
        {"act.file.delete", Json{{"path", "../" + outside.path().filename().string() + "/secret.txt"}},
         root + "/../" + outside.path().filename().string() + "/secret.txt"},
        {"act.file.edit", Json{{"path", "out/secret.txt"}, {"old_string", "keep"}}, root + "/out/secret.txt"},
        {"act.file.append", Json{{"path", "link.txt"}, {"content", "x"}}, root + "/link.txt"},
        {"act.file.write", Json{{"path", "out/new.txt"}, {"content", "x"}}, root + "/out/new.txt"},
        {"act.file.list", Json{{"path", "out"}}, root + "/out"},
        {"act.file.search", Json{{"path", ".."}, {"query", "secret"}}, root + "/.."},
    };
    for (const auto& row : rows)
        EXPECT_EQ(o.text_of(row.kind, row.extra),
                  fmt::format("{} {}: lies outside the workspace folder {} and was not touched", row.kind, row.target,
                              root))
            << row.extra.dump();
    // Checked after all rows, because each of write, delete, edit and append would have changed or
    // removed this file.
    EXPECT_EQ(read_text(outside.path() / "secret.txt"), "keep");
    EXPECT_FALSE(fs::exists(outside.path() / "new.txt"));

    // A workspace without a folder (and an unknown one) reaches no file:
    // not the home folder, not the working folder.
    auto bare = o.h.app->workspaces().lock()->create_workspace("Bare", "");
    ASSERT_TRUE(bare);
    // A known workspace without a folder and an unknown id get the same answer. It is a result and
    // not a node failure, so the route is still present.
    for (const std::string& id : {bare->id, std::string("no-such-workspace")}) {
        auto [route, result] = o.node("act.file.list", Json::object(), {}, id);
        ASSERT_TRUE(route);
        EXPECT_EQ(result, fmt::format("act.file.list: the workspace '{}' has no folder, and files are only reached "
                                      "inside one",
                                      id));
    }
}

TEST(InterfaceNodes, ArgumentsAndTheWorkspaceChannel)
{
    struct Row {
        Json extra;
        Json want;
    };
    auto context = ContextBag::seed(Json{{"peer", "p1"}, {"text", "from the run"}});
    // The names under which the address is filled in. Their order matters, since the rows are
    // compared as dumped text.
    const Json all = Json{{"to", "p1"}, {"peer", "p1"}, {"target", "p1"}, {"chatId", "p1"}, {"chat_id", "p1"},
                          {"phone", "p1"}, {"address", "p1"}};
    // The text is put in first and the addresses after it, because arguments given by the node
    // come before the filled ones.
    Json texted = Json{{"text", "hi"}};
    texted.update(all);
    Json blank_text = Json{{"text", "from the run"}};
    // A "target" or "to" is filled in under all seven names, but a name already in the arguments
    // keeps its value: chat_id stays "42". A "peer" fills just "to" and "peer". An array has its
    // placeholders replaced and gets no addresses. A target that is a number yields nothing, and
    // "to" is then not used in its place. For the two message interfaces, a blank or absent text
    // is taken from the run, unless other arguments such as a file were given.
    const Row rows[] = {
        {Json{{"interface", "x"}, {"target", "${peer}"}}, all},
        {Json{{"interface", "x"}, {"to", "${peer}"}, {"args", {{"chat_id", "42"}}}},
         Json{{"chat_id", "42"}, {"to", "p1"}, {"peer", "p1"}, {"target", "p1"}, {"chatId", "p1"}, {"phone", "p1"},
              {"address", "p1"}}},
        {Json{{"interface", "x"}, {"peer", "${peer}"}, {"args", nullptr}}, Json{{"to", "p1"}, {"peer", "p1"}}},
        {Json{{"interface", "x"}, {"target", "${peer}"}, {"args", {1, "${peer}"}}}, Json{1, "p1"}},
        {Json{{"interface", "x"}, {"target", 5}, {"to", "p1"}}, Json::object()},
        {Json{{"interface", "send_message"}, {"target", "${peer}"}, {"args", {{"text", "hi"}}}}, texted},
        {Json{{"interface", "send_message"}, {"args", {{"text", "  "}}}}, blank_text},
        {Json{{"interface", "send_message"}, {"args", {{"file", "a.png"}}}}, Json{{"file", "a.png"}}},
        {Json{{"interface", "message_manager"}}, Json{{"text", "from the run"}}},
    };
    // Dumps are compared instead of values so that a change in the order of arguments is noticed
    // too.
    for (const auto& row : rows)
        EXPECT_EQ(interface_arguments(make_node("act.interface", row.extra), context).dump(),
                  row.want.dump())
            << row.extra.dump();

    Office o;
    write_text(o.folder / "in.txt", "inside");
    // A channel name of this form leads to the tools of that workspace, with no channel connected
    // in the application.
    const std::string channel = "workspace:" + o.ws;
    EXPECT_EQ(o.text_of("act.interface", Json{{"channel", channel}, {"interface", "read_file"},
                                              {"args", {{"path", "${name}"}}}},
                        ContextBag::seed(Json{{"name", "in.txt"}})),
              "inside");
    // The confinement of the file nodes holds on this way as well. The refusal arrives as a result
    // text with the route "done".
    std::string refused = o.text_of("act.interface", Json{{"channel", channel}, {"interface", "read_file"},
                                                          {"args", {{"path", "/etc/hostname"}}}});
    EXPECT_TRUE(refused.starts_with("interface error: ")) << refused;
    EXPECT_NE(refused.find("outside the workspace folder"), std::string::npos) << refused;
    // The prefix without an id is an error of its own and must not fall back to the workspace of
    // the run.
    std::string empty_id = o.text_of("act.interface", Json{{"channel", "workspace:"}, {"interface", "read_file"}});
    EXPECT_TRUE(empty_id.starts_with("interface error: ")) << empty_id;
    // Without the colon the name is an ordinary channel, so the answer is the one for an unknown
    // channel.
    EXPECT_EQ(o.text_of("act.interface", Json{{"channel", "workspaces"}, {"interface", "read_file"}}),
              "interface error: unknown channel 'workspaces' (connected: no channels are connected)");
    // A node without an interface is badly built. This fails the node, whereas the errors above
    // become its result.
    auto [route, result] = o.node("act.interface", Json{{"channel", channel}});
    ASSERT_FALSE(route);
    EXPECT_EQ(route.error().message(), "act.interface node 'n' needs channel + interface");
}

// The python3 web peer of the fixtures, on a port of its own.
class WebPeer {
public:
    // Starts the server and learns its port from the first line it prints, so no fixed port is
    // needed and the constructor returns only after the peer has answered.
    WebPeer()
    {
        platform::SpawnOptions o;
        o.program = "python3";
        o.args = {std::string(WORKFLOW_ENGINE_FIXTURES) + "/web_peer.py"};
        o.stdout_mode = platform::Stdio::Pipe;
        auto p = platform::Process::spawn(o);
        // There is no test to fail inside a constructor, so the reason is thrown and ends the test
        // that made the peer.
        if (!p)
            throw std::runtime_error(p.error().message());
        process_.emplace(std::move(*p));
        std::string line;
        char c;
        // Reading byte by byte stops right at the newline. If the server ends early, read returns
        // 0, the line stays empty or short, and an empty one makes stoi throw.
        while (::read(process_->stdout_fd(), &c, 1) == 1 && c != '\n')
            line += c;
        port_ = std::stoi(line);
    }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

private:
    // Optional because the process exists only after spawn has succeeded in the constructor's
    // body.
    std::optional<platform::Process> process_;
    int port_ = 0;
};

TEST(WebNodes, FetchAndSearchAgainstALocalServer)
{
    // The peer is on 127.0.0.1.
    pelunox::test::PrivateReach reach;
    WebPeer web;
    Office o;
    // The address reaches the node through the context, so each fetch also checks that the query
    // has its placeholders filled.
    auto fetch = [&](const std::string& path) {
        auto context = ContextBag::seed(Json{{"where", web.url(path)}});
        auto [route, result] = o.node("act.web", Json{{"mode", "fetch"}, {"query", "${where}"}}, context);
        EXPECT_TRUE(route);
        return result.get<std::string>();
    };
    std::string page = fetch("/page");
    EXPECT_NE(page.find("Hello"), std::string::npos) << page;
    // The script of the page must not appear in the text taken from it.
    EXPECT_EQ(page.find("var x"), std::string::npos) << page;
    // JSON is returned as sent. The blanks after the colons would be gone if it had been parsed
    // and written again.
    EXPECT_EQ(fetch("/json"), R"({"a": 1, "b": [true, null]})");
    // The peer's page comes in another encoding, and the node's result must be UTF-8.
    EXPECT_NE(fetch("/latin1").find("\u00c9t\u00e9 caf\u00e9"), std::string::npos);
    EXPECT_EQ(fetch("/missing"), "fetch error: HTTP 404 Not Found");
    // Eight redirects are followed and the ninth is refused, so these two calls mark both sides of
    // the limit.
    EXPECT_NE(fetch("/hop/8").find("Hello"), std::string::npos);
    std::string too_many = fetch("/hop/9");
    EXPECT_TRUE(too_many.starts_with("fetch error: ")) << too_many;
    // The limit is 10,000,000 bytes, and a page of exactly that size is still allowed. One byte
    // more gives an error, not a shortened text.
    EXPECT_EQ(fetch("/size/10000000").size(), 10'000'000u);
    EXPECT_EQ(fetch("/size/10000001"), "fetch error: Page exceeds the 10 MB fetch limit");
    // The page fetch of the node, with its limit shortened: a body that
    // stalls ends at the limit.
    auto start = std::chrono::steady_clock::now();
    auto slow = o.h.run(browser::fetch_text(web.url("/slow"), std::chrono::milliseconds(800)));
    EXPECT_FALSE(slow);
    // The bound is far above the 800 ms limit, which leaves room for a busy machine while still
    // catching a fetch that waits for the whole body.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    // Other schemes such as file are refused, so a fetch cannot be used to read local files past
    // the workspace confinement.
    auto [file_route, file_result] = o.node("act.web", Json{{"mode", "fetch"}, {"query", "file:///etc/hostname"}});
    EXPECT_TRUE(file_result.get<std::string>().starts_with("fetch error: ")) << file_result;

    // Any mode other than exactly "fetch" searches; the chain's first
    // plain-web provider is pointed at the peer.
    pelunox::test::ScopedEnv no_tavily("TAVILY_API_KEY", std::nullopt);
    // The search address is the bare root of the peer. With the Tavily key unset, the chain goes
    // on to this provider.
    pelunox::test::ScopedEnv bing("PELUNOX_BING_URL", web.url(""));
    ContextBag context;
    auto [route, result] = o.node("act.web", Json{{"mode", "Fetch"}, {"query", "anything"}}, {});
    ASSERT_TRUE(route);
    // The result is a string that contains JSON, not a JSON value, so it has to be parsed before
    // the hits can be counted.
    auto hits = parse_json(result.get<std::string>());
    ASSERT_TRUE(hits) << result;
    ASSERT_EQ(hits->size(), 2u);
    EXPECT_EQ((*hits)[0].dump(), R"({"title":"First hit","url":"https://one.example/","snippet":"the first snippet"})");
    EXPECT_NE(result.get<std::string>().find("\n  {\n    \"title\""), std::string::npos) << "pretty, two spaces";
    // "articles" holds the same text as the node's result.
    ContextBag bag;
    // No mode is given, which also means search. The node is run directly because the dispatcher
    // helper works on a copy of the context, and "articles" could not be read afterwards.
    models::Node n = make_node("act.web", Json{{"query", "q"}});
    auto done = o.h.run(act_web(o.h.services(), n, bag));
    ASSERT_TRUE(done);
    EXPECT_EQ(bag.get("articles"), bag.get("n.result"));
}

// The address of a fetch may come from a model or a message: the node goes
// where the model's web tools may go, under the same setting, and marks its
// requests so that the manager's own API refuses them.
TEST(WebNodes, AFetchReachesThisMachineOnlyWhereAllowed)
{
    pelunox::test::ScriptedServer local;
    // The reply repeats the marking header, so the fetched text shows whether the request carried
    // it.
    local.on_request([](const pelunox::test::Received& r) {
        return pelunox::test::Reply::text(200, "marked=" + r.header(http::kModelFetchHeader).value_or("no"));
    });
    Office o;
    auto fetch = [&](const std::string& url) {
        auto [route, result] = o.node("act.web", Json{{"mode", "fetch"}, {"query", url}});
        EXPECT_TRUE(route);
        return result.get<std::string>();
    };
    // By default a service on this machine is read, marked as the model's.
    EXPECT_EQ(fetch(local.url("/page")), "marked=1");
    // Kept in a variable because the text must be the same with the setting on and off: link-local
    // addresses do not depend on it.
    const std::string metadata = "fetch error: 169.254.169.254 is a link-local address (where cloud machines answer "
                                 "with their credentials), which the model's tools never reach";
    EXPECT_EQ(fetch("http://169.254.169.254/latest/meta-data/"), metadata);
    {
        // The setting is off until the closing brace. It has to be back by the redirect check
        // below, which needs to reach the local server.
        pelunox::test::PrivateReach reach(false);
        for (const std::string& url : {local.url("/page"), std::string("http://10.1.2.3/")}) {
            std::string host = url.substr(7, url.find_first_of(":/", 7) - 7);
            EXPECT_EQ(fetch(url), "fetch error: " + host +
                                      " is an address on this machine or a private network, "
                                      "which may not be reached from here while the guard's setting "
                                      "allow_private_network is off (Settings \u2192 Guard)")
                << url;
        }
        EXPECT_EQ(fetch("http://169.254.169.254/latest/meta-data/"), metadata);
        // The one request is the marked fetch from the start of the test. The refused fetch must
        // not have opened a connection that the server answered.
        EXPECT_EQ(local.request_count(), 1u);
    }
    // The manager's own API stays out of reach, also through a redirect.
    pelunox::test::ScriptedServer api;
    // Declares the port of this second server to be the manager's own for the rest of the test.
    pelunox::http::OwnPort own(api.port());
    // From here on the first server sends each request to the other one, which replaces the
    // earlier reply with the header.
    local.on_request([&api](const pelunox::test::Received&) {
        return pelunox::test::Reply::redirect(302, api.url("/api/providers"));
    });
    const std::string own_text = "fetch error: 127.0.0.1:" + std::to_string(api.port()) +
                                 " is this manager's own address, which the model's tools never reach";
    EXPECT_EQ(fetch(api.url("/api/providers")), own_text);
    // The first address is allowed, so the refusal must come from checking the target of the
    // redirect. The error names that target and not the address asked for.
    EXPECT_EQ(fetch(local.url("/hop")), own_text);
    // An error text alone would not show that the request was held back, so the server's own count
    // is checked as well.
    EXPECT_EQ(api.request_count(), 0u);
}

TEST(McpNodes, ToolsOfTheNpmMemoryAndFilesystemServers)
{
    pelunox::test::TempDataDir dir;
    pelunox::test::TempDir shared;
    write_text(shared.path() / "hello.txt", "hello from the folder");
    const std::string peers = MCP_PEERS_DIR;
    // The configurations are written before the application is made over this directory, so both
    // servers are known from its start.
    const fs::path configs = dir.path / "config/ai/mcp";
    fs::create_directories(configs);
    write_text(configs / "memory.toml",
               "command = \"node\"\nargs = [\"" + peers + "/node_modules/.bin/mcp-server-memory\"]\nenv = { MEMORY_FILE_PATH = \"" +
                   (dir.path / "memory.jsonl").string() + "\" }\n");
    // The folder passed as an argument is the one the server may read, which the two file reads
    // below rely on.
    write_text(configs / "files.toml", "command = \"node\"\nargs = [\"" + peers +
                                           "/node_modules/.bin/mcp-server-filesystem\", \"" +
                                           shared.path().string() + "\"]\n");
    EngineHarness h(::pelunox::test::plugged_app(dir.path));
    // The servers' sessions live on a loop of their own for the whole test.
    LoopThread loop;
    // Errors of a server or tool come back as text with the route "done", so a single helper
    // serves both the good and the failing calls.
    auto call = [&](Json extra) {
        models::Node n = make_node("act.mcp", std::move(extra));
        ContextBag bag;
        auto route = loop.run(act_mcp(h.services(), n, bag));
        EXPECT_TRUE(route && *route == "done");
        return bag.text("n.result");
    };
    Json entity = Json{{"name", "${who}"}, {"entityType", "person"}, {"observations", {"likes tea"}}};
    std::string created = call(Json{{"server", "memory"}, {"tool", "create_entities"},
                                    {"args", {{"entities", {entity}}}}});
    EXPECT_NE(created.find("${who}"), std::string::npos) << "arguments are passed untemplated: " << created;
    // A second call sees what the first one stored, which shows that the entity really arrived at
    // the server.
    std::string graph = call(Json{{"server", "memory"}, {"tool", "read_graph"}});
    EXPECT_NE(graph.find("likes tea"), std::string::npos) << graph;

    std::string inside = call(Json{{"server", "files"}, {"tool", "read_text_file"},
                                   {"args", {{"path", (shared.path() / "hello.txt").string()}}}});
    EXPECT_EQ(inside, "hello from the folder");
    // The refusal comes from the server itself, because the path is not below the folder it was
    // given.
    std::string outside = call(Json{{"server", "files"}, {"tool", "read_text_file"}, {"args", {{"path", "/etc/hostname"}}}});
    EXPECT_TRUE(outside.starts_with("mcp error: ")) << outside;
    // The error names the tool by a combined name built from server and tool, here "mcp_nobody_x".
    std::string unknown = call(Json{{"server", "nobody"}, {"tool", "x"}});
    EXPECT_TRUE(unknown.starts_with("mcp error: No MCP server found for tool 'mcp_nobody_x'")) << unknown;
    // The loop is declared after the harness and so destroyed before it. The sessions are closed
    // here while their loop still exists.
    for (const auto& name : h.app->mcp->server_names())
        h.app->mcp->disconnect(name);
}

TEST(SkillNodes, TheInstructionsOfAnInstalledSkill)
{
    Office o;
    const fs::path skill = o.h.app->skills.dir() / "weather";
    // The skill text is returned whole, so the header between the dashes has to appear in the
    // result as well.
    write_text(skill / "SKILL.md", "---\nname: weather\ndescription: Tells the weather.\n---\nAsk the server.\n");
    write_text(skill / "server.py", "import http.server\n");
    fs::create_directories(o.h.app->skills.dir() / "bare");
    write_text(o.h.app->skills.dir() / "bare/skill.json", "{\"name\": \"bare\"}");
    EXPECT_EQ(o.text_of("act.skill", Json{{"skill", "weather"}}),
              "---\nname: weather\ndescription: Tells the weather.\n---\nAsk the server.\n");
    // An unknown skill does not fail the node; the run goes on with this text as the result.
    EXPECT_EQ(o.text_of("act.skill", Json{{"skill", "nothing"}}), "skill 'nothing' not found");
}

TEST(NestedRuns, CallsAndInteractionsRecordHowTheNestedRunEnded)
{
    Office o;
    // "self" calls itself: every level deeper until the sixth is refused.
    GraphBuilder self("self");
    // The graph is just a start and a call to its own id, so the depth limit is the only thing
    // that ends the chain.
    self.node("s", "start.on_demand").node("c", "act.call_workflow", Json{{"workflow_id", "self"}}).edge("s", "c");
    o.publish(self);
    GraphBuilder broken("broken");
    // The room's file cannot be read, so provisioning it fails the run.
    broken.node("s", "start.on_demand").node("bad", "act.group", Json{{"group", "g"}}).edge("s", "bad");
    o.publish(broken);
    fs::create_directories(o.h.app->data_dir / "config" / "groups");
    // The file exists but does not parse, so the group node meets a read error and not an absent
    // room.
    std::ofstream(o.h.app->data_dir / "config" / "groups" / "g.json") << "{not json";
    GraphBuilder ok("fine");
    ok.node("s", "start.on_demand");
    o.publish(ok);

    auto top = o.h.run(run_workflow(o.h.services(), o.ws, self, "on_demand", Json::object(), 0));
    ASSERT_TRUE(top);
    auto record = o.h.engine->store().get_run("self", *top);
    ASSERT_TRUE(record);
    // The refusal at the deepest level is only a result text there, so that run succeeds, and so
    // does each run above it.
    std::string outer = record->context["c.result"].get<std::string>();
    EXPECT_TRUE(outer.starts_with("sub-workflow self finished (run ")) << outer;
    // Six runs in all: depths 0 to 5; the level-5 run's call was refused.
    auto runs = o.h.engine->store().list_runs("self");
    EXPECT_EQ(runs.size(), 6u);
    bool refused_seen = false;
    // The listed lines serve to find the ids. The context with the refusal is read from the full
    // record of each run.
    for (const auto& line : runs) {
        auto r = o.h.engine->store().get_run("self", line["id"].get<std::string>());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, models::RunStatus::Success);
        if (r->context["c.result"] == "sub-workflow self did not run: workflow nesting too deep (max 5)")
            refused_seen = true;
    }
    EXPECT_TRUE(refused_seen);

    auto context = ContextBag();
    auto [route, result] = o.node("act.call_workflow", Json{{"workflow_id", "broken"}}, context);
    // A nested run that ends in error does not fail the calling node. Its status and the cause are
    // put into the result.
    ASSERT_TRUE(route);
    EXPECT_TRUE(result.get<std::string>().starts_with("sub-workflow broken ended with status error (run "))
        << result;
    EXPECT_NE(result.get<std::string>().find("exists but cannot be read"), std::string::npos) << result;
    auto [missing, nothing] = o.node("act.call_workflow", Json{{"workflow_id", "draft-only"}});
    // With no published version there is no run to report on, so the node itself fails.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "workflow 'draft-only' not published");

    // Interactions: one record each, in order; a disabled one leaves none.
    models::Node host = make_node("route.parallel", Json());
    auto add = [&](std::string id, std::string kind, Json config, bool enabled = true) {
        host.interactions.push_back(models::NodeInteraction{std::move(id), std::move(kind), "", std::move(config), enabled});
    };
    add("i1", "workflow", Json{{"workflow_id", "fine"}});
    add("i2", "workflow", Json{{"workflow_id", "broken"}});
    // The bag is empty, so the placeholder has no value and the id is looked up as written.
    add("i3", "workflow", Json{{"workflow_id", "${x}"}});
    add("i4", "workflow", Json{{"workflow_id", 7}});
    add("i5", "channel", Json{{"channel", "c"}, {"to", "p"}});
    add("i6", "Note", Json::object());
    add("i7", "workflow", Json{{"workflow_id", "fine"}}, false);
    ContextBag bag;
    auto records = o.h.run(run_node_interactions(o.h.services(), o.ws, "w", host, bag, 0));
    // Seven were added and the last one is disabled. The failures in between must not keep the
    // later ones from running.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0]["id"], "i1");
    EXPECT_EQ(records[0]["result"]["ok"], true);
    EXPECT_EQ(records[0]["result"]["status"], "success");
    EXPECT_EQ(records[1]["result"]["ok"], false);
    // The record keeps the status of a nested run that took place. An interaction that could not
    // start has just an error text.
    EXPECT_EQ(records[1]["result"]["status"], "error");
    EXPECT_NE(records[1]["result"]["error"].get<std::string>().find("exists but cannot be read"), std::string::npos);
    EXPECT_EQ(records[2]["result"].dump(), R"({"ok":false,"kind":"workflow","error":"workflow '${x}' not published"})");
    EXPECT_EQ(records[3]["result"]["error"], "workflow interaction needs a workflow_id");
    EXPECT_EQ(records[4]["result"].dump(),
              R"x({"ok":false,"kind":"channel","error":"unknown channel 'c' (connected: no channels are connected)"})x");
    // The kind is reported as written and not matched to a known one, and the record keeps the
    // interaction's id.
    EXPECT_EQ(records[5].dump(),
              R"({"id":"i6","kind":"Note","result":{"ok":false,"kind":"Note","error":"unknown interaction kind 'Note'"}})");
    // In a run of depth 5 the interaction's run is refused.
    host.interactions.resize(1);
    auto deep = o.h.run(run_node_interactions(o.h.services(), o.ws, "w", host, bag, 5));
    EXPECT_EQ(deep[0]["result"]["error"], "workflow nesting too deep (max 5)");
}

TEST(FileTriggers, ChangedFilesAndNewNamesFireOnAReplacedClock)
{
    Office o;
    fs::create_directories(o.folder / "inbox");
    write_text(o.folder / "watched.txt", "v1");
    GraphBuilder update("on-update");
    // This path is relative to the workspace folder, while the folder trigger below uses an
    // absolute one. Both forms must be watched.
    update.node("u", "start.file_update", Json{{"path", "watched.txt"}});
    o.publish(update);
    GraphBuilder folder("on-folder");
    folder.node("f", "start.folder", Json{{"path", (o.folder / "inbox").string()}});
    o.publish(folder);
    // A workspace without a folder is skipped, not watched below ".".
    auto bare = o.h.app->workspaces().lock()->create_workspace("Bare", "");
    ASSERT_TRUE(bare);
    GraphBuilder lost("lost");
    lost.node("l", "start.folder", Json{{"path", "inbox"}});
    // Published through the store directly, because the helper of the fixture would put it into
    // the workspace that has a folder.
    ASSERT_TRUE(o.h.engine->store().publish(bare->id, lost, {}, {}));

    // The watch remembers what the last scan saw. One object has to serve the whole test, as a new
    // one would start again with a first look.
    scheduler::FileWatch watch(o.h.engine);
    // Gives the stored context of each run, where the trigger leaves its data. A run that cannot
    // be read becomes null, so the count still agrees with the list.
    auto runs_of = [&](const std::string& id) {
        std::vector<Json> out;
        for (const auto& line : o.h.engine->store().list_runs(id)) {
            auto r = o.h.engine->store().get_run(id, line["id"].get<std::string>());
            out.push_back(r ? r->context : Json());
        }
        return out;
    };
    o.h.run(watch.scan_once());  // the first look only records
    EXPECT_TRUE(runs_of("on-update").empty());

    write_text(o.folder / "watched.txt", "v2 is longer");  // same second, other size
    write_text(o.folder / "inbox/b.txt", "x");
    write_text(o.folder / "inbox/a.txt", "x");
    fs::create_directories(o.folder / "inbox/sub");
    o.h.run(watch.scan_once());
    auto updates = runs_of("on-update");
    ASSERT_EQ(updates.size(), 1u);
    // A file trigger reports the full path, although the node was given a relative one.
    EXPECT_EQ(updates[0]["path"], (o.folder / "watched.txt").string());
    EXPECT_EQ(updates[0]["node_id"], "u");
    // The first files of an empty folder make its first baseline.
    EXPECT_TRUE(runs_of("on-folder").empty());

    write_text(o.folder / "inbox/d.txt", "x");
    write_text(o.folder / "inbox/c.txt", "x");
    // A name that disappears must not start a run, so this removal adds nothing to the two new
    // files.
    fs::remove(o.folder / "inbox/a.txt");
    o.h.run(watch.scan_once());
    auto news = runs_of("on-folder");
    // Each new name starts a run of its own, even when both are found in the same scan.
    ASSERT_EQ(news.size(), 2u);
    std::vector<std::string> names;
    for (const auto& ctx : news)
        names.push_back(ctx["path"].get<std::string>());
    // The test does not depend on the order in which the runs are listed. The names are bare,
    // without the folder, and neither the subfolder nor the earlier files are among them.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"c.txt", "d.txt"}));
    EXPECT_EQ(runs_of("on-update").size(), 1u);  // nothing changed there since
    EXPECT_TRUE(runs_of("lost").empty());

    // A deleted and recreated file fires nothing for either event.
    fs::remove(o.folder / "watched.txt");
    // This scan has to happen while the file is gone. Without it, the next scan would compare the
    // new file with the old one and could report a change.
    o.h.run(watch.scan_once());
    write_text(o.folder / "watched.txt", "v3");
    o.h.run(watch.scan_once());
    EXPECT_EQ(runs_of("on-update").size(), 1u);
}

TEST(FileTriggers, TheLoopScansEveryThreeSecondsOfTheEngineClock)
{
    Office o;
    write_text(o.folder / "w.txt", "1");
    GraphBuilder update("tick");
    update.node("u", "start.file_update", Json{{"path", "w.txt"}});
    o.publish(update);
    // The loop is only queued here. It moves on when the helpers below run the io context, and it
    // sleeps on the replaced clock.
    boost::asio::co_spawn(o.h.io, scheduler::run_file_watch(o.h.engine), boost::asio::detached);
    // Runs the context for up to two seconds of real time. To show that nothing happens there is
    // no event to wait for, so the time has to pass. The restart is needed because a context that
    // ran out of work does not run again without it.
    auto settle = [&] {
        for (int i = 0; i < 200; ++i) {
            o.h.io.restart();
            o.h.io.run_for(std::chrono::milliseconds(10));
        }
    };
    // Waits up to five seconds until the loop has begun the given number of sleeps. A new sleep
    // means that the scan before it is finished and that moving the clock will wake the loop.
    auto parked = [&](int sleeps) {
        for (int i = 0; i < 500 && o.h.clock->sleeps_started() < sleeps; ++i) {
            o.h.io.restart();
            o.h.io.run_for(std::chrono::milliseconds(10));
        }
        return o.h.clock->sleeps_started() >= sleeps;
    };
    ASSERT_TRUE(parked(1));
    o.h.clock->advance(std::chrono::seconds(3));  // first look: the baseline
    ASSERT_TRUE(parked(2));
    // The size changes from one byte to two, so the change is visible even if the time stamps are
    // equal.
    write_text(o.folder / "w.txt", "22");
    // Two of the three seconds: the loop must stay asleep, and the changed file must start no run
    // yet.
    o.h.clock->advance(std::chrono::seconds(2));
    settle();
    EXPECT_TRUE(o.h.engine->store().list_runs("tick").empty()) << "not before three seconds";
    // Completes the three seconds. The third sleep then shows that the second scan is over, and
    // its run can be counted.
    o.h.clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(parked(3));
    EXPECT_EQ(o.h.engine->store().list_runs("tick").size(), 1u);
    o.h.io.stop();
}

}  // namespace
}  // namespace pelunox::workflow_engine::test
