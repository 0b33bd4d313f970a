// The checks, MIME types, peer types and goal text of sending a file.
#include <filesystem>

#include <gtest/gtest.h>

#include "secretary/drive/send_file.hpp"
#include "secretary/send/file_routes.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::send {
namespace {

namespace fs = std::filesystem;

TEST(SendFile, GuessMimeByLastExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/Photo.JPG", "image/jpeg"},      {"/tmp/a.jpeg", "image/jpeg"},       {"notes.md", "text/plain"},
        {"/x/run.log", "text/plain"},          {"a.TXT", "text/plain"},             {"p.png", "image/png"},
        {"g.gif", "image/gif"},                {"w.webp", "image/webp"},            {"i.svg", "image/svg+xml"},
        {"d.pdf", "application/pdf"},          {"s.mp3", "audio/mpeg"},             {"v.mp4", "video/mp4"},
        {"z.zip", "application/zip"},          {"j.json", "application/json"},      {"h.htm", "text/html"},
        {"h.HTML", "text/html"},               {"archive.tar.gz", "application/octet-stream"},
        {"/home/u/README", "application/octet-stream"}, {"/home/u/.profile", "application/octet-stream"},
        {"clip.jpe", "application/octet-stream"}, {"/dir.png/file", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
    };
    for (const auto& [path, mime] : cases)
        EXPECT_EQ(guess_mime(path), mime) << path;
}

TEST(SendFile, RefusesWhatMayNotBeSent)
{
    test::TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(data / "secretary");
    test::write_text(data / "secretary" / "config.json", "{}");
    test::write_text(dir.path() / "report.pdf", "%PDF");
    fs::create_symlink(data / "secretary" / "config.json", dir.path() / "innocent.txt");
    // Sparse: one byte past the cap costs no disk.
    const fs::path big = dir.path() / "big.bin";
    test::write_text(big, "");
    fs::resize_file(big, kMaxSendFileBytes + 1);
    const fs::path at_cap = dir.path() / "at_cap.bin";
    test::write_text(at_cap, "");
    fs::resize_file(at_cap, kMaxSendFileBytes);

    struct Case {
        std::string path;
        std::string error;  // empty: may be sent
    };
    const std::string d = dir.path().string();
    const Case cases[] = {
        {d + "/report.pdf", ""},
        {d + "/at_cap.bin", ""},
        {"report.pdf", "file_path is not an existing file: report.pdf"},
        {d, "file_path is not an existing file: " + d},
        {d + "/missing.pdf", "file_path is not an existing file: " + d + "/missing.pdf"},
        {(data / "secretary" / "config.json").string(),
         "file_path lies inside the data directory and is never sent: " + (data / "secretary" / "config.json").string()},
        {d + "/innocent.txt", "file_path lies inside the data directory and is never sent: " + d + "/innocent.txt"},
        {d + "/big.bin", "file is larger than 100 MB: " + d + "/big.bin"},
    };
    for (const auto& c : cases) {
        auto checked = check_send_file(data, c.path);
        if (c.error.empty())
            EXPECT_TRUE(checked) << c.path << ": " << checked.error().message();
        else
            EXPECT_EQ(checked ? std::string("accepted") : checked.error().message(), c.error);
    }
}

TEST(SendFile, PeerTypeIsAWholeNumberOrOne)
{
    const std::pair<const char*, int64_t> cases[] = {
        {R"({"type": 2})", 2},          {R"({"type": -3})", -3},  {R"({"type": 2.0})", 1},
        {R"({"type": "2"})", 1},        {R"({})", 1},              {R"({"type": 1e3})", 1},
        {R"({"type": 18446744073709551615})", 1}, {R"({"type": 9223372036854775807})", 9223372036854775807},
        {R"([2])", 1},
    };
    for (const auto& [answer, type] : cases)
        EXPECT_EQ(peer_type_of(Json::parse(answer)), type) << answer;
}

TEST(SendFile, GoalCarriesTheCaptionStepOnlyForARealCaption)
{
    const std::string with = drive::send_file_goal("Ali Rezaei", "/tmp/a b/report.pdf", "Hi");
    EXPECT_NE(with.find("Find the chat of \"Ali Rezaei\""), std::string::npos);
    EXPECT_NE(with.find("SEND this file: /tmp/a b/report.pdf. Use kind \"upload\""), std::string::npos);
    EXPECT_NE(with.find("value = \"/tmp/a b/report.pdf\";"), std::string::npos);
    EXPECT_NE(with.find("type this caption into the composer: Hi After the file appears"), std::string::npos);
    EXPECT_NE(with.find("the sent file (report.pdf) is visible"), std::string::npos);

    const std::string blank = drive::send_file_goal("Sara", "/tmp/x.png", "  \t");
    EXPECT_EQ(blank.find("caption"), std::string::npos);
    EXPECT_NE(blank.find("next snapshot. After the file appears"), std::string::npos);
}

}  // namespace
}  // namespace pelunox::secretary::send
