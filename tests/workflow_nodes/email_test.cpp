// act.email.attachments against e-mail channels served by the python3
// plugin peer on 127.0.0.1: fixtures encoded with coreutils base64, the
// message folder, name collisions and unsafe names, skipped entries, the
// channel choice, and the folder confinement to the workspace.

#include <cstdio>

#include <gtest/gtest.h>

#include "support/path_under_table.hpp"
#include "workflow_engine/channel_nodes.hpp"
#include "workflow_nodes/nodes_world.hpp"

namespace pelunox::workflow_engine::test {
namespace {

// What coreutils base64 makes of the bytes (wrapped at 76 columns unless
// `wrap` is false).
std::string coreutils_base64(const fs::path& dir, const std::string& bytes, bool wrap = false)
{
    const fs::path in = dir / "b64-in";
    ChannelPeer::write(in, bytes);
    std::string cmd = std::string("base64 ") + (wrap ? "" : "-w0 ") + in.string();
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0);
    return out;
}

std::string read_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Json entry(const std::string& name, const std::string& b64)
{
    return {{"filename", name}, {"b64", b64}};
}

TEST(EmailAttachments, FolderNames)
{
    struct Row {
        std::string id, folder;
    };
    const Row rows[] = {
        {"<A1.b2@mail.example>", "A1-b2-mail-example"},
        {"!!!", "mail"},
        {"\u0646\u0627\u0645\u0647", "mail"},
        {"a--b", "a--b"},
        {std::string(50, 'x'), std::string(40, 'x')},
        {std::string(39, 'x') + ".yz", std::string(39, 'x') + "-"},
        // Every character that is not an ASCII letter or digit is one "-",
        // whatever its length in bytes, so the cut falls on characters.
        {"M\u00dcller\u00e4", "M-ller"},
        {"a\u00dcb", "a-b"},
        {"x\U0001F600y", "x-y"},
        {std::string(38, 'x') + "\u00dc\u00dcz", std::string(38, 'x') + "--"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(message_folder_name(row.id), row.folder) << row.id;
}

TEST(EmailAttachments, SavesDecodedFilesUnderFreeNames)
{
    NodesWorld w;
    ChannelPeer peer(*w.app);
    peer.channel("mail-a", "pelunox-email", {{"account_id", "a@x"}});
    const std::string pdf = std::string("%PDF-1.4\0\xff\x01 binary", 19);
    const std::string b64 = coreutils_base64(w.dir.path, pdf);
    const std::string wrapped = coreutils_base64(w.dir.path, std::string(200, 'z'), true);
    ASSERT_NE(wrapped.find('\n'), wrapped.size() - 1);  // a line break inside
    // A user's file already in the message folder.
    const fs::path folder = w.ws_dir / "email_attachments" / "m-1";
    ChannelPeer::write(folder / "notes", "mine");
    Json files = Json::array({entry("report.pdf", b64), entry("report.pdf", b64), entry("report.pdf", b64 + "\n"),
                              entry("../../x.exe", b64), entry("a\\b\\win.txt", b64), entry("..", b64),
                              Json{{"b64", b64}}, entry("notes", b64), Json{{"filename", "big.iso"}, {"skipped", "too large"}},
                              Json{{"filename", "gone.txt"}}, entry("lines.txt", wrapped),
                              entry("bad.bin", b64.substr(1))});
    peer.answer(Json{{"files", files}}.dump());

    ContextBag bag = ContextBag::seed({{"message_id", "<m.1>"}});
    auto route = w.exec(make_node("mail", "act.email.attachments", {{"message_id", "${message_id}"}}), bag);
    ASSERT_TRUE(route);
    Json result = *bag.get("mail.result");
    ASSERT_EQ(result["ok"], true) << result.dump();
    const std::vector<std::string> names = {"report.pdf", "report - 2.pdf", "report - 2 - 3.pdf", "x.exe",
                                            "win.txt",    "attachment",     "attachment - 2",     "notes - 2"};
    std::vector<std::string> expected;
    for (const auto& n : names)
        expected.push_back((fs::canonical(w.ws_dir) / "email_attachments" / "m-1" / n).string());
    EXPECT_EQ(result["kind"], "email.attachments");
    EXPECT_EQ(result["files"], Json(expected));
    EXPECT_EQ(result["skipped"], (Json{"big.iso (too large)", "gone.txt (unavailable)", "lines.txt (decode-error)",
                                       "bad.bin (decode-error)"}));
    EXPECT_EQ(result["summary"], fmt::format("saved 8 file(s): {}", fmt::join(expected, ", ")));
    for (const auto& path : expected)
        EXPECT_EQ(read_bytes(path), pdf) << path;
    EXPECT_EQ(read_bytes(folder / "notes"), "mine");
    EXPECT_FALSE(fs::exists(w.ws_dir / "x.exe"));
    EXPECT_EQ(bag.get("mail.files"), Json(expected));
    EXPECT_EQ(bag.text("mail.file"), expected[0]);
    EXPECT_EQ(bag.text("attachment_paths"), fmt::format("{}", fmt::join(expected, "\n")));
    // One call with the message id as templated, no account.
    auto calls = peer.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["channel"], "mail-a");
    EXPECT_EQ(calls[0]["interface"], "download_attachments");
    EXPECT_EQ(calls[0]["args"], (Json{{"message_id", "<m.1>"}}));

    // An answer that is no JSON saves nothing and still sets the variables.
    peer.answer("sorry, plain text");
    Json none = w.result_of(make_node("mail", "act.email.attachments", {{"message_id", "m2"}}));
    EXPECT_EQ(none, (Json{{"ok", false}, {"kind", "email.attachments"}, {"summary", "no attachments saved for m2"},
                          {"files", Json::array()}, {"skipped", Json::array()}}));
}

TEST(EmailAttachments, ChannelChoice)
{
    NodesWorld w;
    ChannelPeer peer(*w.app);
    peer.channel("chat", "peer-chat");
    peer.answer(R"({"files": []})");
    auto attempt = [&](Json extra) {
        peer.forget();
        extra["message_id"] = " m1 ";
        Json result = w.result_of(make_node("mail", "act.email.attachments", extra));
        auto calls = peer.calls();
        return std::make_pair(result, calls.empty() ? Json() : calls[0]);
    };
    auto [none, no_call] = attempt(Json::object());
    EXPECT_EQ(none["error"], "no email channel connected \u2014 connect an email account or set channel");
    EXPECT_TRUE(no_call.is_null());

    peer.channel("mail-b", "pelunox-email", {{"account_id", "b@x"}});
    auto [one, one_call] = attempt(Json::object());
    EXPECT_EQ(one["summary"], "no attachments saved for  m1 ");
    EXPECT_EQ(one_call["channel"], "mail-b");
    EXPECT_EQ(one_call["args"], (Json{{"message_id", " m1 "}}));

    peer.channel("mail-a", "pelunox-email", {{"account_id", "b@x"}});
    auto [two, two_call] = attempt(Json::object());
    EXPECT_EQ(two["error"], "several email accounts connected \u2014 set channel or account explicitly");
    auto [by_account, account_call] = attempt({{"account", "b@x"}});
    EXPECT_EQ(account_call["channel"], "mail-a");  // the first by id
    EXPECT_EQ(account_call["args"], (Json{{"message_id", " m1 "}, {"account", "b@x"}}));
    auto [unknown, unknown_call] = attempt({{"account", "B@x"}});
    EXPECT_EQ(unknown["error"], "no email channel for account 'B@x'");
    auto [given, given_call] = attempt({{"channel", "chat"}});
    EXPECT_EQ(given_call["channel"], "chat");
    Json blank = w.result_of(make_node("mail", "act.email.attachments", {{"message_id", "  "}}));
    EXPECT_EQ(blank, (Json{{"ok", false}, {"kind", "email.attachments"}, {"error", "node 'mail' needs a message_id"}}));
}

TEST(EmailAttachments, TheFolderStaysInTheWorkspace)
{
    NodesWorld w;
    ChannelPeer peer(*w.app);
    peer.channel("mail-a", "pelunox-email");
    peer.answer(Json{{"files", {entry("a.txt", "YQ==")}}}.dump());
    pelunox::test::TempDir outside;
    fs::create_symlink(outside.path(), w.ws_dir / "out-link");
    const std::vector<std::string> refused_dirs = {"../elsewhere", outside.path().string(), "out-link",
                                                   "${dir}/../../x"};
    for (const auto& dir : refused_dirs) {
        SCOPED_TRACE(dir);
        peer.forget();
        Json result = w.result_of(make_node("mail", "act.email.attachments", {{"message_id", "m"}, {"save_dir", dir}}),
                                  {{"dir", "in"}});
        EXPECT_EQ(result["ok"], false);
        EXPECT_NE(result["error"].get<std::string>().find("lies outside the workspace folder"), std::string::npos)
            << result.dump();
        EXPECT_TRUE(peer.calls().empty());  // refused before the channel is asked
    }
    EXPECT_TRUE(fs::is_empty(outside.path()));
    // A folder inside, given absolute, is fine.
    Json inside = w.result_of(make_node("mail", "act.email.attachments",
                                        {{"message_id", "m"}, {"save_dir", (w.ws_dir / "in").string()}}));
    EXPECT_EQ(inside["ok"], true) << inside.dump();
    EXPECT_EQ(read_bytes(w.ws_dir / "in" / "m" / "a.txt"), "a");
    // A workspace without a folder saves nothing anywhere.
    ContextBag bag;
    ASSERT_TRUE(w.exec(make_node("mail", "act.email.attachments", {{"message_id", "m"}}), bag, "no-such-ws"));
    EXPECT_NE(bag.get("mail.result")->value("error", "").find("has no folder"), std::string::npos);
}

// The shared rows as the save folder of a workspace whose folder is the
// rows' folder: refused as outside exactly when the message's folder would
// really lie outside it (a relative save folder is read from the
// workspace's folder, so every relative row lies inside); nothing is
// written outside.
TEST(EmailAttachments, TheRowsOfPathsUnderAFolder)
{
    NodesWorld w;
    ChannelPeer peer(*w.app);
    peer.channel("mail-a", "pelunox-email");
    peer.answer(Json{{"files", {entry("a.txt", "YQ==")}}}.dump());
    const std::string box = w.workspace("box");
    pelunox::test::PathTree tree(w.dir.path);
    for (const auto& row : pelunox::test::path_rows()) {
        SCOPED_TRACE(row.what);
        ContextBag bag;
        auto done = w.exec(
            make_node("mail", "act.email.attachments", {{"message_id", "m"}, {"save_dir", tree.path(row).string()}}),
            bag, box);
        ASSERT_TRUE(done) << done.error().message();
        const Json result = bag.get("mail.result").value_or(Json());
        const bool outside = !row.relative && row.real == pelunox::test::Lies::Outside;
        EXPECT_EQ(result.value("error", "").find("lies outside the workspace folder") != std::string::npos, outside)
            << result.dump();
    }
    std::vector<fs::path> beside;
    for (const auto& e : fs::recursive_directory_iterator(tree.base() / "outside"))
        beside.push_back(e.path());
    EXPECT_EQ(beside, std::vector<fs::path>{tree.base() / "outside/secret.txt"});
}

}  // namespace
}  // namespace pelunox::workflow_engine::test
