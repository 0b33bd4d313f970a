// The ffmpeg toolchain with Debian's ffmpeg and ffprobe on lavfi inputs:
// where the programs are looked for (absolute places only), runs and their
// failure texts, the stop flag and the time limit (no process left behind,
// standard input on the null device), probes and their summaries.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/async.hpp"
#include "media/codec.hpp"
#include "media/locate.hpp"
#include "media/probe.hpp"
#include "media/run.hpp"
#include "platform/confine.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The default script does nothing and succeeds, which is enough where a program only has to be
// found. The mode is set after writing because a newly written file has no execute permission.
void make_program(const fs::path& p, const std::string& script = "#!/bin/sh\nexit 0\n")
{
    test::write_text(p, script);
    ::chmod(p.c_str(), 0755);
}

// The pid of a running process whose command line holds `marker` (its
// path first, so not a shell that only names it), other than this one.
std::optional<pid_t> find_process(const std::string& marker)
{
    // With an error code the iterator's constructor does not throw when /proc cannot be opened;
    // the loop then has nothing to visit.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::string name = e.path().filename().string();
        // Only the all-digit names in /proc are processes, and this check is also what lets
        // std::stoi below run without throwing on other names.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process that ends while it is read leaves an empty line.
        std::string cmd = test::read_proc_file(e.path() / "cmdline");
        if (cmd.find(marker) != std::string::npos && cmd.starts_with("/") && pid_t(std::stoi(name)) != ::getpid())
            return static_cast<pid_t>(std::stoi(name));
    }
    return std::nullopt;
}

using test::process_gone;

// Each test gets a fresh fixture. Members are destroyed in reverse order, so the two settings go
// before the folder does.
struct ToolchainTest : ::testing::Test {
    test::TempDir dir;
    // A limited PATH keeps the search away from the machine's own programs
    // where a test needs that; Debian's programs are named by the setting.
    test::ScopedEnv ffmpeg_setting{"PELUNOX_FFMPEG_PATH", std::string("/usr/bin/ffmpeg")};
    test::ScopedEnv ffprobe_setting{"PELUNOX_FFPROBE_PATH", std::string("/usr/bin/ffprobe")};

    // Makes a two-second clip with a 320x240 picture as stream 0 and a 440 Hz tone as stream 1;
    // the probe test relies on that size, order and length.
    fs::path lavfi_clip(const std::string& name)
    {
        fs::path out = dir.path() / name;
        // Both generated inputs are endless, so -t is what ends the run; the 60 is the time limit
        // in seconds.
        auto made = media::run_ffmpeg({"-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-f", "lavfi", "-i",
                                       "sine=frequency=440", "-t", "2", "-pix_fmt", "yuv420p", out.string()},
                                      60, nullptr);
        // An ASSERT cannot be used here because it returns without a value; the failure is
        // recorded and the path is returned all the same.
        EXPECT_TRUE(made) << made.error().message();
        return out;
    }
};

TEST_F(ToolchainTest, ProgramsAreFoundOnlyInAbsolutePlaces)
{
    fs::path home = dir.path() / "home";
    fs::path abs_bin = dir.path() / "bin";
    make_program(abs_bin / "ffmpeg");
    test::ScopedEnv home_env("HOME", home.string());
    // The fixture's setting names an existing absolute file and would be taken before any search,
    // so it has to be out of the way.
    test::ScopedEnv no_setting("PELUNOX_FFMPEG_PATH", std::nullopt);

    // A relative PATH entry and the working folder are never searched.
    fs::path old_cwd = fs::current_path();
    // The working folder belongs to the whole process, so it is put back below, before the later
    // checks and before the temporary folder goes.
    fs::current_path(dir.path());
    make_program(dir.path() / "rel" / "ffmpeg");
    make_program(dir.path() / "ffmpeg");
    {
        // Three entries: rel, an empty one, which by convention means the working folder, and the
        // absolute folder. The first two also hold a runnable ffmpeg, so a search that used them
        // would give a different path.
        test::ScopedEnv path("PATH", std::string("rel::") + abs_bin.string());
        EXPECT_EQ(media::which("ffmpeg"), abs_bin / "ffmpeg");
        EXPECT_EQ(media::find_ffmpeg(), abs_bin / "ffmpeg");
        // A copy under ~/.pelunox/bin wins over the search path.
        make_program(home / ".pelunox" / "bin" / "ffmpeg");
        // The same call gave the search path's copy a moment ago, so the answer has to be worked
        // out anew and not remembered.
        EXPECT_EQ(media::find_ffmpeg(), home / ".pelunox" / "bin" / "ffmpeg");
    }
    {
        test::ScopedEnv path("PATH", std::string("rel:."));
        EXPECT_EQ(media::which("ffmpeg"), std::nullopt);
    }
    fs::current_path(old_cwd);

    // The setting: trimmed, an existing absolute file; a folder, a missing
    // file or a relative name is passed over silently.
    struct Case {
        std::string value;
        fs::path found;
    } cases[] = {
        {"  " + (abs_bin / "ffmpeg").string() + "\t", abs_bin / "ffmpeg"},
        {abs_bin.string(), home / ".pelunox" / "bin" / "ffmpeg"},
        {(abs_bin / "missing").string(), home / ".pelunox" / "bin" / "ffmpeg"},
        {"bin/ffmpeg", home / ".pelunox" / "bin" / "ffmpeg"},
    };
    // The copy under home still exists, so each unusable value falls through to it and the
    // machine's own PATH does not affect the result. The first row shows that a usable setting
    // wins over that copy.
    for (const auto& c : cases) {
        test::ScopedEnv setting("PELUNOX_FFMPEG_PATH", c.value);
        EXPECT_EQ(media::find_ffmpeg(), c.found) << c.value;
    }

    auto candidates = media::bundled_candidates("ffmpeg");
    // That is 38 paths. The ASSERT ends the test on a wrong count, before the fixed positions
    // below are read.
    ASSERT_EQ(candidates.size(), 2u + 2u * 18u);
    EXPECT_EQ(candidates[0], home / ".pelunox" / "bin" / "ffmpeg");
    EXPECT_EQ(candidates[1], home / ".pelunox" / "bin" / "ffmpeg.exe");
    for (const auto& c : candidates)
        EXPECT_TRUE(c.is_absolute()) << c;
    EXPECT_EQ(candidates.back().filename(), "ffmpeg-aarch64-unknown-linux-gnu.exe");
}

TEST_F(ToolchainTest, RunsAnswerTheirOutputOrTheirFailureText)
{
    auto ok = block_on(media::run_ffmpeg_async({"-hide_banner", "-f", "lavfi", "-i", "sine=duration=0.1", "-f", "null",
                                                "-"}));
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_FALSE(ok->starts_with("\n"));
    // ffmpeg writes this line to standard error, so the text of a successful run includes that
    // stream.
    EXPECT_NE(ok->find("Output #0, null"), std::string::npos) << *ok;

    // The failure text has two parts: a first line with the exit code, then what the program
    // itself printed.
    auto bad = block_on(media::run_ffmpeg_async({"-hide_banner", "-i", (dir.path() / "none.mp4").string()}));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("ffmpeg exited with exit code: 1:\n")) << bad.error().message();
    EXPECT_NE(bad.error().message().find("No such file or directory"), std::string::npos);

    // The script writes 9000 bytes to standard error, and the message keeps 4000 of them after its
    // first line.
    make_program(dir.path() / "noisy", "#!/bin/sh\nhead -c 9000 /dev/zero | tr '\\0' 'x' >&2\nexit 3\n");
    test::ScopedEnv noisy("PELUNOX_FFMPEG_PATH", (dir.path() / "noisy").string());
    // The script ignores its arguments, so an empty list will do.
    auto cut = block_on(media::run_ffmpeg_async({}));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message(), "ffmpeg exited with exit code: 3:\n" + std::string(4000, 'x'));

    // These three close the setting, the home folder and the search path in turn; one left open
    // could still supply a program.
    test::ScopedEnv nowhere("PELUNOX_FFMPEG_PATH", std::nullopt);
    test::ScopedEnv nohome("HOME", dir.path().string());
    test::ScopedEnv nopath("PATH", std::string("/nonexistent"));
    auto missing = block_on(media::run_ffmpeg_async({"-version"}));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(
        missing.error().message().starts_with("ffmpeg not found. Install ffmpeg or set PELUNOX_FFMPEG_PATH. (ffmpeg: "))
        << missing.error().message();
}

TEST_F(ToolchainTest, StopAndTimeLimitLeaveNoProcessAndInputIsTheNullDevice)
{
    // A run that would take 30 s, in real time.
    std::string marker = (dir.path() / "slow-marker.mkv").string();
    // -re reads the source at its own frame rate, which makes 30 s of video take 30 s. The output
    // path lies in this test's temporary folder, so it also identifies the process.
    std::vector<std::string> slow = {"-y", "-re", "-f", "lavfi", "-i", "testsrc=rate=5:duration=30", marker};

    // The flag is shared because the watcher thread sets it while the run, blocking this thread,
    // reads it.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::optional<pid_t> pid;
    std::string stdin_target;
    std::thread watcher([&] {
        // At most 100 tries of 50 ms, about 5 s, and it ends as soon as the process is seen.
        for (int i = 0; i < 100 && !pid; ++i) {
            std::this_thread::sleep_for(50ms);
            pid = find_process(marker);
        }
        if (pid) {
            char buf[256] = {};
            // The link has to be read while the process lives, hence before the flag is set.
            // readlink writes no terminating zero, so the returned length decides how much is
            // taken.
            auto n = ::readlink(("/proc/" + std::to_string(*pid) + "/fd/0").c_str(), buf, sizeof buf - 1);
            if (n > 0)
                stdin_target.assign(buf, static_cast<size_t>(n));
        }
        // Set even when no process was found; the run then ends early and the check on pid below
        // reports it.
        stop->store(true);
    });
    auto started = std::chrono::steady_clock::now();
    // The limit of 120 s is far beyond the 30 s of the run, so only the flag can cut it short.
    auto stopped = block_on(media::run_ffmpeg_async(slow, 120, stop));
    // Joining comes before the assertions: pid and stdin_target are written by the watcher, and
    // leaving the test with an unjoined thread would end the whole program.
    watcher.join();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "interrupted");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_TRUE(pid);
    EXPECT_EQ(stdin_target, "/dev/null");
    EXPECT_TRUE(process_gone(*pid));

    started = std::chrono::steady_clock::now();
    // Here there is no flag and the limit is 1 s, so the run has to end by the clock and with a
    // different message.
    auto late = block_on(media::run_ffmpeg_async(slow, 1, nullptr));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), "ffmpeg timed out after 1s");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // No pid was noted for this run, so the process is looked up by its output path instead.
    EXPECT_EQ(find_process(marker), std::nullopt);

    // A probe of a pipe nobody writes would wait for ever: the stop flag
    // ends it, and neither ffprobe nor the ffmpeg fallback is left behind.
    std::string fifo = (dir.path() / "stalled-probe.fifo").string();
    // Opening a pipe to read blocks until someone opens it to write, and nobody does.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto halt = std::make_shared<std::atomic<bool>>(false);
    std::optional<pid_t> prober;
    std::thread stopper([&] {
        for (int i = 0; i < 100 && !prober; ++i) {
            std::this_thread::sleep_for(50ms);
            prober = find_process(fifo);
        }
        halt->store(true);
    });
    started = std::chrono::steady_clock::now();
    // The probe blocks this thread, so the flag again comes from a second one.
    auto probed = media::probe(fifo, halt);
    stopper.join();
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().message(), "interrupted");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_TRUE(prober);
    // First the process that was seen, then whatever else names the pipe, which covers a fallback
    // started after it.
    EXPECT_TRUE(process_gone(*prober));
    EXPECT_EQ(find_process(fifo), std::nullopt);
}

TEST_F(ToolchainTest, ProbesSummariseFfprobeOrFallBackToFfmpeg)
{
    fs::path clip = lavfi_clip("in.mp4");
    auto info = media::probe(clip);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_TRUE(info->summary.starts_with("format: mov,mp4,m4a,3gp,3g2,mj2 | duration: ")) << info->summary;
    EXPECT_NE(info->summary.find("\nstream #0: video / h264 320x240"), std::string::npos) << info->summary;
    EXPECT_NE(info->summary.find("\nstream #1: audio / aac lang=und"), std::string::npos) << info->summary;
    EXPECT_TRUE(info->json.contains("streams"));

    // ffprobe failing (here: a stand-in that exits 1) falls back to ffmpeg -i.
    make_program(dir.path() / "broken-probe", "#!/bin/sh\nexit 1\n");
    // The home folder and search path are closed as well, so that no other ffprobe can step in;
    // ffmpeg still comes from the fixture's setting.
    test::ScopedEnv broken("PELUNOX_FFPROBE_PATH", (dir.path() / "broken-probe").string());
    test::ScopedEnv nohome("HOME", dir.path().string());
    test::ScopedEnv nopath("PATH", std::string("/nonexistent"));
    auto fallback = media::probe(clip);
    ASSERT_TRUE(fallback) << fallback.error().message();
    EXPECT_TRUE(fallback->summary.starts_with("file: " + clip.string() + "\nInput #0, mov,mp4")) << fallback->summary;
    // The last digit is left open because a container's length may differ a little from the two
    // seconds asked for; 02.00 and 02.05 both match.
    EXPECT_NE(fallback->summary.find("\nDuration: 00:00:02.0"), std::string::npos) << fallback->summary;
    EXPECT_NE(fallback->summary.find("\nStream #0:0"), std::string::npos) << fallback->summary;
    EXPECT_EQ(fallback->json["probe_source"], "ffmpeg -i");
    // The key has to come first in the object, not merely be present.
    EXPECT_EQ(fallback->json.begin().key(), "probe_source");

    // With this setting gone too, the fallback has no program, and the message names the clip that
    // could not be probed.
    test::ScopedEnv no_ffmpeg("PELUNOX_FFMPEG_PATH", std::nullopt);
    auto none = media::probe(clip);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().message().starts_with("No ffmpeg/ffprobe found to probe " + clip.string() + ". "))
        << none.error().message();
}

TEST_F(ToolchainTest, TheModelsRunsCannotReachTheHiddenFolders)
{
    // A clip in a folder hidden from the model's processes, named directly
    // and through a concat list in a free folder (which a tool's own path
    // check lets through): the manager's runs read it, the model's do not.
    fs::path hidden = dir.path() / "data";
    fs::path work = dir.path() / "work";
    fs::create_directories(hidden);
    fs::create_directories(work);
    // The clip is made before the folder is hidden.
    auto made = media::run_ffmpeg({"-y", "-f", "lavfi", "-i", "sine=duration=0.5", (hidden / "voice.wav").string()},
                                  60, nullptr);
    ASSERT_TRUE(made) << made.error().message();
    test::write_text(work / "list.txt", "file '" + (hidden / "voice.wav").string() + "'\n");
    // The destructor lifts the hiding on every way out, including the skip and a failed ASSERT. It
    // is declared before configure is called and runs before the fixture removes the folder.
    struct Undo {
        ~Undo() { platform::confine::configure({}); }
    } undo;
    auto status = platform::confine::configure({{hidden}, {}, {}});
    if (!status.files)
        GTEST_SKIP() << "the kernel cannot hide folders here: " << status.reason;

    // The concat reader refuses absolute paths unless -safe is 0; without it the second input
    // would fail for the manager too.
    const std::vector<std::vector<std::string>> inputs = {
        {"-i", (hidden / "voice.wav").string()},
        {"-f", "concat", "-safe", "0", "-i", (work / "list.txt").string()},
    };
    for (const auto& input : inputs) {
        for (auto whose : {media::For::manager, media::For::model}) {
            fs::path out = work / "out.wav";
            // The previous pass may have written this file, and a leftover would look like a
            // successful run.
            fs::remove(out);
            std::vector<std::string> args = {"-y"};
            args.insert(args.end(), input.begin(), input.end());
            args.push_back(out.string());
            auto run = block_on(media::run_ffmpeg_async(args, 60, nullptr, nullptr, whose));
            bool model = whose == media::For::model;
            EXPECT_EQ(run.has_value(), !model) << input.back() << ": " << (run ? *run : run.error().message());
            // A bare WAV header is 44 bytes, so more than 100 means that sound was written.
            // Existence is tested first because file_size throws for a missing file.
            EXPECT_EQ(fs::exists(out) && fs::file_size(out) > 100, !model) << input.back();
        }
    }
    auto seen = media::probe(hidden / "voice.wav", nullptr, nullptr, media::For::manager);
    ASSERT_TRUE(seen) << seen.error().message();
    EXPECT_NE(seen->summary.find("audio / pcm_s16le"), std::string::npos) << seen->summary;
    auto unseen = media::probe(hidden / "voice.wav", nullptr, nullptr, media::For::model);
    // The model's probe may fail or answer without the codec; both pass. The summary is read only
    // when the check fails, and then a result is present.
    EXPECT_FALSE(unseen && unseen->summary.find("pcm_s16le") != std::string::npos) << unseen->summary;
}

TEST(ProbeSummary, LinesFollowTheJsonAsFfprobeWroteIt)
{
    // With neither format nor streams the JSON itself is the summary. The size given as a number
    // appears as "?", while the values given as strings are shown. A picture size needs both width
    // and height, and neither may be negative.
    struct Case {
        const char* json;
        const char* summary;
    } cases[] = {
        {R"({"chapters":[]})", R"({"chapters":[]})"},
        {R"({"format":{"format_name":"wav","duration":"1.5","size":12,"bit_rate":"256000"}})",
         "format: wav | duration: 1.5s | size: ? bytes | bitrate: 256000"},
        {R"({"streams":[{"codec_type":"video","codec_name":"h264","width":1920,"height":1080},
                        {"codec_type":"video","width":10},
                        {"codec_type":"audio","codec_name":"aac","tags":{"language":"fas"}},
                        {"width":-1,"height":2}]})",
         "stream #0: video / h264 1920x1080\nstream #1: video / ?\nstream #2: audio / aac lang=fas\nstream #3: ? / ?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::summarize_probe_json(Json::parse(c.json)), c.summary) << c.json;
}

TEST(AudioCodec, FormatWordsMapToCodecAndExtension)
{
    using P = std::pair<std::string, std::string>;
    // Case is ignored but spaces are not trimmed, so " mp3" gets the same AAC default as an empty
    // word.
    struct Case {
        const char* word;
        P want;
    } cases[] = {{"mp3", {"libmp3lame", "mp3"}}, {"MP3", {"libmp3lame", "mp3"}},  {"Opus", {"libopus", "opus"}},
                 {"m4a", {"aac", "m4a"}},         {"vorbis", {"libvorbis", "ogg"}}, {"wav", {"pcm_s16le", "wav"}},
                 {"wma", {"wmav2", "wma"}},       {"flac", {"flac", "flac"}},       {" mp3", {"aac", "m4a"}},
                 {"", {"aac", "m4a"}}};
    for (const auto& c : cases)
        EXPECT_EQ(media::audio_codec_for_format(c.word), c.want) << c.word;
}

TEST(EnsureParent, CreatesMissingFoldersAndReportsFailures)
{
    test::TempDir dir;
    // No value means success. The folders above the file are made, not the file itself.
    EXPECT_EQ(media::ensure_parent(dir.path() / "a" / "b" / "out.mp4"), std::nullopt);
    EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b"));
    // A bare name has no parent path, so there is nothing to create and no failure.
    EXPECT_EQ(media::ensure_parent("out.mp4"), std::nullopt);
    // A plain file stands where a folder is needed, so creating the path below it must fail.
    test::write_text(dir.path() / "file", "x");
    auto failed = media::ensure_parent(dir.path() / "file" / "sub" / "out.mp4");
    ASSERT_TRUE(failed);
    // The message names the folder that could not be made, not the output file, and the system's
    // reason after the colon is left open.
    EXPECT_TRUE(failed->starts_with("mkdir " + (dir.path() / "file" / "sub").string() + ": ")) << *failed;
}

}  // namespace
