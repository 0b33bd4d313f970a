// The media tool: each operation's ffmpeg arguments (read back from a
// recording stand-in for ffmpeg), real runs of Debian's ffmpeg on lavfi
// clips with the outputs checked by ffprobe, the queued images, and the
// refusals that keep a run inside the guard's gates.

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/async.hpp"
#include "media/run.hpp"
#include "platform/confine.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "tools/media.hpp"

namespace pelunox::tools {
namespace {

namespace fs = std::filesystem;
using media::Params;

std::string read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// ffprobe's answer for one entry of a file, e.g. "stream=codec_name".
std::string ffprobe(const fs::path& file, const std::string& entries, const std::string& streams = "v:0")
{
    platform::SpawnOptions o;
    o.program = "/usr/bin/ffprobe";
    o.args = {"-v", "error", "-select_streams", streams, "-show_entries", entries, "-of", "default=nw=1:nk=1",
              file.string()};
    auto r = platform::run_captured(o, {.timeout = std::chrono::seconds(30)});
    return r ? r->out.text() : std::string();
}

struct MediaToolTest : ::testing::Test {
    test::TempDir dir;
    fs::path work = dir.path() / "work";
    Tools tools = Tools::make({work, std::nullopt}, nullptr, "s", "m");
    test::ScopedEnv ffmpeg{"PELUNOX_FFMPEG_PATH", std::string("/usr/bin/ffmpeg")};
    test::ScopedEnv ffprobe_setting{"PELUNOX_FFPROBE_PATH", std::string("/usr/bin/ffprobe")};

    MediaToolTest() { fs::create_directories(work); }

    std::string call(const std::string& op, Params p) { return block_on(media::run(tools, op, std::move(p))); }

    Params at(const std::string& path)
    {
        Params p;
        p.path = path;
        return p;
    }

    // A 2 s clip with picture and sound, made by ffmpeg from lavfi.
    void make_clip(const std::string& name)
    {
        auto made = pelunox::media::run_ffmpeg({"-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-f",
                                                "lavfi", "-i", "sine=frequency=440", "-t", "2", "-pix_fmt", "yuv420p",
                                                (work / name).string()},
                                               60, nullptr);
        ASSERT_TRUE(made) << made.error().message();
    }
};

// A stand-in for ffmpeg that writes its arguments, one per line, and exits 0.
struct RecordedArgs : MediaToolTest {
    fs::path record = dir.path() / "args.txt";
    fs::path program = dir.path() / "fake-ffmpeg";
    test::ScopedEnv fake{"PELUNOX_FFMPEG_PATH", program.string()};

    RecordedArgs()
    {
        // The file is named in the script: a run for the model gets none of
        // this process's environment.
        test::write_text(program,
                         "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n");
        ::chmod(program.c_str(), 0755);
        test::write_text(work / "in.mp4", "not really a video");
    }

    std::vector<std::string> args()
    {
        std::vector<std::string> out;
        std::istringstream in(read_all(record));
        for (std::string line; std::getline(in, line);)
            out.push_back(line == work.string() ? "W" : line.starts_with(work.string() + "/")
                                                            ? "W" + line.substr(work.string().size())
                                                            : line);
        fs::remove(record);
        return out;
    }
};

TEST_F(RecordedArgs, EachOperationBuildsItsArgumentList)
{
    using Args = std::vector<std::string>;
    auto p = [&](auto fill) {
        Params q = at("in.mp4");
        fill(q);
        return q;
    };
    struct Case {
        std::string op;
        Params params;
        Args want;
        std::string answer_start;
    } cases[] = {
        {"extract_audio", at("in.mp4"),
         Args{"-nostdin", "-y", "-i", "W/in.mp4", "-vn", "-c:a", "libmp3lame", "-q:a", "2", "W/in.mp3"},
         "Audio extracted: in.mp4 -> " + (work / "in.mp3").string() + " (codec libmp3lame, format mp3)\n"},
        {"extract_audio", p([](Params& q) { q.format = " OGG "; }),
         Args{"-nostdin", "-y", "-i", "W/in.mp4", "-vn", "-c:a", "libvorbis", "W/in.ogg"}, "Audio extracted: "},
        {"thumbnail", p([](Params& q) { q.timestamp = "   "; }),
         Args{"-nostdin", "-y", "-ss", "00:00:01", "-i", "W/in.mp4", "-vframes", "1", "-qscale:v", "2",
              "W/in-thumb.jpg"},
         "Thumbnail saved: in.mp4 @ 00:00:01 -> "},
        {"frames", p([](Params& q) { q.fps = 100; }),
         Args{"-nostdin", "-y", "-i", "W/in.mp4", "-vf", "fps=30", "-qscale:v", "2", "W/in_frames/frame_%04d.jpg"},
         "No frames extracted (fps=30, dir=" + (work / "in_frames").string() + "). ffmpeg log:\n"},
        {"extract_frames", p([](Params& q) { q.fps = 0.01; }),
         Args{"-nostdin", "-y", "-i", "W/in.mp4", "-vf", "fps=0.05", "-qscale:v", "2", "W/in_frames/frame_%04d.jpg"},
         "No frames"},
        {"extract_frames", p([](Params& q) { q.interval = 0.1; }),
         Args{"-nostdin", "-y", "-i", "W/in.mp4", "-vf", "fps=5", "-qscale:v", "2", "W/in_frames/frame_%04d.jpg"},
         "No frames"},
        {"screenshots", p([](Params& q) { q.interval = 600; }),
         Args{"-nostdin", "-y", "-i", "W/in.mp4", "-vf", "fps=0.008333333333333333", "-qscale:v", "2",
              "W/in_frames/frame_%04d.jpg"},
         "No frames"},
        {"extract_frames",
         p([](Params& q) {
             q.fps = 2;
             q.interval = 10;
             q.scale = 160;
             q.output = "shots/pic.png";
         }),
         Args{"-nostdin", "-y", "-i", "W/in.mp4", "-vf", "fps=2,scale=160:-2", "-qscale:v", "2",
              "W/shots/frame_%04d.jpg"},
         "No frames"},
        {"resize", p([](Params& q) { q.width = 640; }),
         Args{"-nostdin", "-y", "-i", "W/in.mp4", "-vf", "scale=640:-2", "-c:a", "copy", "W/in-640x0.mp4"},
         "Resized: in.mp4 -> " + (work / "in-640x0.mp4").string() + " (640x0)\n"},
        {"resize", p([](Params& q) { q.height = 90; }),
         Args{"-nostdin", "-y", "-i", "W/in.mp4", "-vf", "scale=-2:90", "-c:a", "copy", "W/in-0x90.mp4"}, "Resized"},
        {"convert",
         p([](Params& q) {
             q.output = "out/x.mkv";
             q.vcodec = " mpeg4 ";
             q.acodec = "";
             q.extra_args = "  -b:v 1M   -an ";
         }),
         Args{"-nostdin", "-y", "-i", "W/in.mp4", "-c:v", "mpeg4", "-b:v", "1M", "-an", "W/out/x.mkv"},
         "Transcoded: in.mp4 -> "},
        {"clip",
         p([](Params& q) {
             q.start = " 00:00:01 ";
             q.duration = "2";
             q.extra_args = "-c:v libx264 -c:a aac";
         }),
         Args{"-nostdin", "-y", "-ss", "00:00:01", "-i", "W/in.mp4", "-t", "2", "-c:v", "libx264", "-c:a", "aac",
              "W/in-clip.mp4"},
         "Clipped: in.mp4 (start= 00:00:01 , duration=2) -> "},
        {"trim", p([](Params& q) { q.extra_args = "-an"; }),
         Args{"-nostdin", "-y", "-i", "W/in.mp4", "-c", "copy", "-an", "W/in-clip.mp4"},
         "Clipped: in.mp4 (start=0, duration=end) -> "},
    };
    for (const auto& c : cases) {
        std::string answer = call(c.op, c.params);
        // Unconfined here, ffmpeg reads the input the tool opened and judged
        // through its descriptor, not by the name.
        auto want = c.want;
        std::replace(want.begin(), want.end(), std::string("W/in.mp4"), std::string(pelunox::media::kHeldInput));
        EXPECT_EQ(args(), want) << c.op;
        EXPECT_TRUE(answer.starts_with(c.answer_start)) << c.op << ": " << answer;
    }
}

TEST_F(RecordedArgs, RefusalsStartNoProcess)
{
    struct Case {
        std::string op;
        Params params;
        std::string answer;  // whole, or the start when it ends with "…"
    } cases[] = {
        {"Probe", at("in.mp4"),
         "Unknown media operation \"Probe\". Use probe | extract_audio | thumbnail | extract_frames | resize | "
         "transcode | clip"},
        {"", at("in.mp4"), "Unknown media operation \"\". Use probe | extract_audio | …"},
        {"frames", Params{}, "media extract_frames: `path` is required"},
        {"cut", at("   "), "media clip: `path` is required"},
        {"thumbnail", at("missing.mp4"), "File not found: missing.mp4"},
        {"resize", at("in.mp4"), "media resize: provide `width` and/or `height`"},
        {"transcode", at("in.mp4"), "media transcode: `output` is required (destination path with desired extension)"},
    };
    Params zero = at("in.mp4");
    zero.width = 0;
    Params same = at("in.mp4");
    same.output = "./in.mp4";
    same.vcodec = "mpeg4";
    Params mp3 = at("song.mp3");
    test::write_text(work / "song.mp3", "x");
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({"resize", zero, "media resize: width/height must be > 0"});
    all.push_back({"transcode", same, "Error: the output " + (work / "./in.mp4").string() + " is the input file; …"});
    all.push_back({"extract_audio", mp3, "Error: the output " + (work / "song.mp3").string() + " is the input file; …"});

    // extra_args that would widen what ffmpeg reads or writes.
    struct Extra {
        std::string words;
        std::string named;
    } extras[] = {
        {"-i /etc/passwd", "\"-i\""},
        {"-c:v mpeg4 /tmp/second.mp4", "\"/tmp/second.mp4\""},
        {"-map concat:/etc/passwd|x", "\"concat:/etc/passwd|x\""},
        {"-f concat", "\"-f\""},
        {"-vf movie=/etc/passwd", "\"movie=\""},
        {"-af [in]amovie=x.wav[out]", "\"amovie=\""},
        {"-filter_complex overlay", "\"-filter_complex\""},
        {"-c:v", "\"-c:v\""},
    };
    for (const auto& e : extras) {
        Params q = at("in.mp4");
        q.output = "out.mkv";
        q.extra_args = e.words;
        all.push_back({"transcode", q, "Error: extra_args may not contain " + e.named + "…"});
        q.output.reset();
        all.push_back({"clip", q, "Error: extra_args may not contain " + e.named + "…"});
    }

    for (const auto& c : all) {
        std::string answer = call(c.op, c.params);
        if (c.answer.ends_with("\u2026"))
            EXPECT_TRUE(answer.starts_with(c.answer.substr(0, c.answer.size() - 3))) << c.op << ": " << answer;
        else
            EXPECT_EQ(answer, c.answer) << c.op;
        EXPECT_FALSE(fs::exists(record)) << c.op << " ran ffmpeg: " << answer;
    }

    // Allowed words pass unchanged.
    auto fine = media::checked_extra_args("-vf scale=iw/2:-2 -c:v mpeg4 -crf 23 -map 0:v:0 -ss 00:00:01 -an");
    ASSERT_TRUE(fine) << fine.error().message();
    EXPECT_EQ(fine->size(), 11u);

    tools.interrupt = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(call("resize", [&] {
                  Params q = at("in.mp4");
                  q.width = 10;
                  return q;
              }()),
              "Error: run aborted \u2014 the user stopped the session.");
    EXPECT_EQ(call("frames", at("in.mp4")), "Error: run aborted \u2014 the user stopped the session.");
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(MediaToolTest, RealRunsWriteWhatFfprobeReadsBack)
{
    make_clip("in.mp4");

    std::string audio = call("extract_audio", at("in.mp4"));
    ASSERT_TRUE(audio.starts_with("Audio extracted: ")) << audio;
    EXPECT_EQ(ffprobe(work / "in.mp3", "stream=codec_name", "a:0"), "mp3\n");

    Params small = at("in.mp4");
    small.width = 160;
    ASSERT_TRUE(call("resize", small).starts_with("Resized: "));
    EXPECT_EQ(ffprobe(work / "in-160x0.mp4", "stream=width,height"), "160\n120\n");

    Params mkv = at("in.mp4");
    mkv.output = "out/converted.mkv";
    mkv.vcodec = "mpeg4";
    mkv.extra_args = "-an";
    ASSERT_TRUE(call("transcode", mkv).starts_with("Transcoded: "));
    EXPECT_EQ(ffprobe(work / "out" / "converted.mkv", "stream=codec_name"), "mpeg4\n");

    Params part = at("in.mp4");
    part.duration = "1";
    part.extra_args = "-c:v mpeg4 -c:a aac";
    ASSERT_TRUE(call("clip", part).starts_with("Clipped: in.mp4 (start=0, duration=1) -> "));
    double length = std::stod(ffprobe(work / "in-clip.mp4", "format=duration"));
    EXPECT_NEAR(length, 1.0, 0.15);

    std::string probe = call("probe", at("in.mp4"));
    EXPECT_TRUE(probe.starts_with("format: mov,mp4,m4a,3gp,3g2,mj2 | duration: ")) << probe;
    EXPECT_NE(probe.find("\n\nJSON:\n{\n  \"streams\": ["), std::string::npos) << probe;

    Params bad = at("in.mp4");
    bad.output = "out.mkv";
    bad.vcodec = "no-such-codec";
    std::string failed = call("transcode", bad);
    EXPECT_TRUE(failed.starts_with("transcode error: ffmpeg exited with exit code: ")) << failed;
}

TEST_F(MediaToolTest, APlaylistInTheWorkspaceCannotReadAHiddenFolderThroughFfmpeg)
{
    // A playlist passes the tool's own path check (it lies in the
    // workspace), and ffmpeg reads what it names: a clip in a folder hidden
    // from the model's processes is out of its reach, one in the workspace
    // is not.
    fs::path hidden = dir.path() / "data";
    fs::create_directories(hidden);
    make_clip("near.mp4");
    fs::copy_file(work / "near.mp4", hidden / "far.mp4");
    auto playlist = [&](const std::string& name, const fs::path& clip) {
        std::ofstream(work / name) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n"
                                   << clip.string() << "\n#EXT-X-ENDLIST\n";
    };
    playlist("near.m3u8", work / "near.mp4");
    playlist("far.m3u8", hidden / "far.mp4");
    struct Undo {
        ~Undo() { platform::confine::configure({}); }
    } undo;
    auto status = platform::confine::configure({{hidden}, {}, {}});
    if (!status.files)
        GTEST_SKIP() << "the kernel cannot hide folders here: " << status.reason;

    std::string near = call("extract_audio", at("near.m3u8"));
    EXPECT_TRUE(near.starts_with("Audio extracted: ")) << near;
    EXPECT_EQ(ffprobe(work / "near.mp3", "stream=codec_name", "a:0"), "mp3\n");
    std::string far = call("extract_audio", at("far.m3u8"));
    EXPECT_FALSE(far.starts_with("Audio extracted: ")) << far;
    EXPECT_EQ(ffprobe(work / "far.mp3", "stream=codec_name", "a:0"), "");
    std::string probe = call("probe", at((hidden / "far.mp4").string()));
    EXPECT_EQ(probe.find("h264"), std::string::npos) << probe;
}

TEST_F(MediaToolTest, StillImagesAreQueuedOnlyFromThisRun)
{
    make_clip("in.mp4");
    std::string thumb = call("thumbnail", at("in.mp4"));
    ASSERT_NE(thumb.find("\nImage attached for vision: " + (work / "in-thumb.jpg").string() + " ("),
              std::string::npos)
        << thumb;
    auto queued = tools.take_pending_images();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].first, "media_thumbnail");
    EXPECT_TRUE(queued[0].second.starts_with("data:image/jpeg;base64,/9j/")) << queued[0].second.substr(0, 40);

    // Frames left by an earlier run are neither listed nor attached, also
    // one whose time lies ahead of the clock (copied from a skewed machine).
    fs::path folder = work / "in_frames";
    test::write_text(folder / "frame_0100.jpg", "old");
    fs::last_write_time(folder / "frame_0100.jpg", fs::file_time_type::clock::now() - std::chrono::hours(1));
    test::write_text(folder / "frame_0101.png", "ahead");
    fs::last_write_time(folder / "frame_0101.png", fs::file_time_type::clock::now() + std::chrono::hours(1));
    Params frames = at("in.mp4");
    frames.fps = 2;
    frames.max_frames = 3;
    std::string answer = call("extract_frames", frames);
    EXPECT_TRUE(answer.starts_with("Extracted 3 frames (fps=2.000, interval\u22480.50s, scale=original) -> " +
                                   folder.string() + "\nFiles:\n"))
        << answer;
    EXPECT_EQ(answer.find("frame_0100.jpg"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("frame_0101.png"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\n3 frame(s) attached as vision images for this turn (3 pushed, "), std::string::npos)
        << answer;
    queued = tools.take_pending_images();
    ASSERT_EQ(queued.size(), 3u);
    for (const auto& [label, url] : queued) {
        EXPECT_EQ(label, "media_extract_frames");
        EXPECT_TRUE(url.starts_with("data:image/jpeg;base64,"));
    }
    EXPECT_TRUE(tools.take_pending_images().empty());
}

TEST(MediaHelpers, LogsFramesAndRates)
{
    EXPECT_EQ(media::truncate_log(std::string(2000, 'a')), std::string(2000, 'a'));
    EXPECT_EQ(media::truncate_log(std::string(2001, 'a')),
              std::string(2000, 'a') + "\u2026 (2001 chars total, truncated)");
    EXPECT_EQ(media::truncate_log(std::string(1999, 'a') + "\u00e9\u00e9"),
              std::string(1999, 'a') + "\u00e9\u2026 (2001 chars total, truncated)");

    struct Case {
        size_t count, limit;
        std::vector<size_t> want;
    } cases[] = {{7, 3, {0, 2, 4}}, {10, 20, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {4, 1, {0}}, {3, 3, {0, 1, 2}}};
    for (const auto& c : cases)
        EXPECT_EQ(media::select_frames(c.count, c.limit), c.want) << c.count << "/" << c.limit;
    auto hundred = media::select_frames(100, 20);
    ASSERT_EQ(hundred.size(), 20u);
    EXPECT_EQ(hundred[1], 5u);
    EXPECT_EQ(hundred.back(), 95u);

    EXPECT_EQ(media::rate_text(0.5), "0.5");
    EXPECT_EQ(media::rate_text(2), "2");
    EXPECT_EQ(media::rate_text(1.0 / 3.0), "0.3333333333333333");
}

TEST(MediaParams, ArgumentObjectsReadTheirKinds)
{
    auto p = media::params_from_json(Json::parse(
        R"({"path":"a.mp4","width":-5,"height":7,"fps":2.5,"interval":"3","max_frames":4294967296,"scale":1.5,"extra_args":"-an"})"));
    EXPECT_EQ(p.path, "a.mp4");
    EXPECT_EQ(p.width, std::nullopt);
    EXPECT_EQ(p.height, 7u);
    EXPECT_EQ(p.fps, 2.5);
    EXPECT_EQ(p.interval, std::nullopt);
    EXPECT_EQ(p.max_frames, std::nullopt);
    EXPECT_EQ(p.scale, std::nullopt);
    EXPECT_EQ(p.extra_args, "-an");
}

}  // namespace
}  // namespace pelunox::tools
