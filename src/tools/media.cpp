// The media tool's operations: the common checks (path, read permission,
// the file itself, write permission, the stop flag, the output folder), each
// operation's ffmpeg arguments and its answer.

#include "tools/media.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "core/blocking.hpp"
#include "core/text/ascii.hpp"
#include "core/text/quote.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "guard/act.hpp"
#include "media/codec.hpp"
#include "media/locate.hpp"
#include "media/probe.hpp"
#include "media/run.hpp"
#include "platform/confine.hpp"
#include "services/turn_services.hpp"
#include "url/url.hpp"

namespace pelunox::tools::media {

namespace fs = std::filesystem;
namespace tc = ::pelunox::media;
using Answer = boost::asio::awaitable<std::string>;

// Named (not anonymous): the coroutine frames of `run` hold them.
namespace detail {

// op_name() uses these values as indices into its table, so the order here and the order there
// must stay the same. A new operation needs an entry in both, a word in op_of() and a case in
// run().
enum class Op { Probe, ExtractAudio, Thumbnail, ExtractFrames, Resize, Transcode, Clip };

// What every operation shares: the checked input and the answer so far.
struct Checked {
    // Still needed when the descriptor is held: default output names are built from it and
    // check_output() compares the output with it.
    fs::path input;
    std::string shown;  // the path as written
    // The input as opened and judged, when the programs read it through
    // this descriptor (as tc::kHeldInput) rather than by its name.
    std::shared_ptr<platform::UniqueFd> held;
    int fd() const { return held ? held->get() : -1; }
};

}  // namespace detail

namespace {

using detail::Checked;
using detail::Op;

constexpr std::string_view kStopped = "Error: run aborted \u2014 the user stopped the session.";
// Counted in characters, not bytes, and over the summary and the JSON together.
constexpr size_t kProbeChars = 8000;
// 8 MiB (8388608 bytes). The total is tested after an image has been attached, so the last one may
// carry it past this mark.
constexpr uint64_t kFrameBytes = 8u << 20;

// Exact, case-sensitive match of the model's word; several words may lead to one operation.
// Nothing for an unknown word, which run() answers with the list of operations.
std::optional<Op> op_of(std::string_view name)
{
    if (name == "probe")
        return Op::Probe;
    if (name == "extract_audio")
        return Op::ExtractAudio;
    if (name == "thumbnail")
        return Op::Thumbnail;
    if (name == "extract_frames" || name == "frames" || name == "screenshots")
        return Op::ExtractFrames;
    if (name == "resize")
        return Op::Resize;
    if (name == "transcode" || name == "convert" || name == "change_format")
        return Op::Transcode;
    if (name == "clip" || name == "trim" || name == "cut")
        return Op::Clip;
    return std::nullopt;
}

// The main name, whatever alias was used: a request for "trim" is reported as "clip".
std::string_view op_name(Op op)
{
    constexpr std::array<std::string_view, 7> names = {"probe",  "extract_audio", "thumbnail", "extract_frames",
                                                       "resize", "transcode",     "clip"};
    return names[static_cast<size_t>(op)];
}

// An empty or blank value counts as not given, so a blank `output` falls back to the default name
// instead of being resolved as a path.
bool given(const std::optional<std::string>& v)
{
    return v && !unicode_blank(*v);
}

// Empty for an absent value; the callers ask given() first, so that ffmpeg is not handed an empty
// argument.
std::string trimmed(const std::optional<std::string>& v)
{
    return v ? std::string(unicode_trim(*v)) : std::string();
}

// The input's folder ("." without one), stem and extension, with defaults.
struct InputName {
    fs::path folder;
    std::string stem;
    std::string ext;
};

// For "/v/talk.final.mkv" the parts are "/v", "talk.final" and "mkv": only the last extension is
// split off. The defaults stand in for a missing stem or extension.
InputName name_parts(const fs::path& input, std::string_view stem_default, std::string_view ext_default)
{
    InputName n;
    n.folder = input.has_parent_path() ? input.parent_path() : fs::path(".");
    n.stem = input.stem().empty() ? std::string(stem_default) : input.stem().string();
    std::string ext = input.extension().string();
    // extension() includes the dot, so a name ending in a bare dot gives "." of size 1 and takes
    // the default, as a name without an extension does.
    n.ext = ext.size() > 1 ? ext.substr(1) : std::string(ext_default);
    return n;
}

// A path as ffmpeg must read it: never taken for an option or a protocol.
std::string ffmpeg_path(const fs::path& p)
{
    if (p.is_absolute())
        return p.string();
    // A relative name such as "-y.mp4" would read as an option, and one with a colon as a
    // protocol. An absolute path starts with a slash, and "./" does the same service when no
    // absolute path can be made.
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return ec ? "./" + p.string() : abs.string();
}

// The name ffmpeg reads the input by: the held descriptor.
std::string held_input(const Checked& in) { return in.held ? std::string(tc::kHeldInput) : ffmpeg_path(in.input); }

// equivalent() compares the files themselves, so links to one file match, but it needs both to
// exist. For an output not yet made the comparison falls back to the resolved paths.
bool same_file(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    if (fs::equivalent(a, b, ec))
        return true;
    return fs::weakly_canonical(fs::absolute(a, ec), ec) == fs::weakly_canonical(fs::absolute(b, ec), ec);
}

// Turns `path` into a checked input, or fails with the text that run() gives as the answer. The
// read permission is asked before the file is opened, so a refused path is not opened here.
boost::asio::awaitable<Result<Checked>> check_input(const Tools& t, Op op, const Params& p)
{
    if (!given(p.path))
        co_return fail(fmt::format("media {}: `path` is required", op_name(op)));
    // Only local files are read: a web address is fetched with
    // download_file first, which goes where the model may go.
    if (auto address = url::parse(*p.path); address && address->has_authority)
        co_return fail(fmt::format("media {}: `path` names a web address ({}); the media tool reads local "
                                   "files only: fetch it with download_file first",
                                   op_name(op), *p.path));
    fs::path input = t.resolve_path(*p.path);
    std::optional<std::string> refusal = co_await t.gate_async(guard::Act::read(input));
    if (refusal)
        co_return fail(*refusal);
    // Two kinds of failure come back: one with a refusal text, which is passed on as it is, and
    // one without, which is answered as a file not found whatever its cause.
    auto opened = t.open_judged(input, O_RDONLY);
    if (!opened) {
        if (!opened.error().refused.empty())
            co_return fail(opened.error().refused);
        co_return fail(fmt::format("File not found: {}", *p.path));
    }
    // Uses the stat that came with the opening, not a second look-up by name, so it speaks of the
    // same file that was judged.
    if (S_ISDIR(opened->st.st_mode))
        co_return fail(fmt::format("media {}: {} is a directory", op_name(op), *p.path));
    // The programs run confined as the model's: where its folders are out of
    // their reach, they read the input by its name and the kernel decides,
    // as for the model's own commands. Elsewhere they read what was judged.
    if (platform::confine::status().files)
        co_return Checked{input, *p.path, nullptr};
    // Shared ownership, because the probe's closure and the ffmpeg run each keep their own hold on
    // the descriptor while they use it.
    co_return Checked{input, *p.path, std::make_shared<platform::UniqueFd>(std::move(opened->fd))};
}

// The write permission, the stop flag, the refusal to overwrite the input
// and the output folder, in that order.
boost::asio::awaitable<std::optional<std::string>> check_output(const Tools& t, const Checked& in,
                                                                const fs::path& output)
{
    // Nothing means the operation may go on; a text is the final answer and the caller must return
    // it without starting ffmpeg.
    std::optional<std::string> refusal = co_await t.gate_async(guard::Act::write(output));
    if (refusal)
        co_return *refusal;
    // Read after the permission, which may take time to come: a stop during that wait is still
    // seen before anything is created or started.
    if (t.interrupted())
        co_return std::string(kStopped);
    // The operations pass -y, which makes ffmpeg overwrite without asking, so an output equal to
    // the input would destroy the source.
    if (same_file(in.input, output))
        co_return fmt::format("Error: the output {} is the input file; choose another output path", output.string());
    // Comes last, so that a refused or stopped act leaves no new folder behind.
    if (auto failed = tc::ensure_parent(output))
        co_return "Error: " + *failed;
    co_return std::nullopt;
}

// Where the turn's programs are held while they run, so that the process's
// orderly end stops them.
tc::Trees trees_of(const Tools& t) { return t.state ? t.state->child_trees : nullptr; }

// Where the model's runs happen: its workspace, for its chat session.
tc::ModelPlace place_of(const Tools& t) { return {t.ctx.working_dir, t.session_id}; }

// The fallback is taken as it stands: callers build it from the input's path, which resolve_path()
// has already handled.
fs::path output_or(const Tools& t, const Params& p, fs::path fallback)
{
    return given(p.output) ? t.resolve_path(*p.output) : std::move(fallback);
}

Answer run_probe(Tools t, Checked in)
{
    // The closure holds copies of the input path, the stop flag and the descriptor's shared owner,
    // so the blocking work does not reach back into this coroutine's frame.
    auto body = [input = in.input, held = in.held, stop = t.interrupt, trees = trees_of(t), place = place_of(t)] {
        return tc::probe(input, stop, trees, tc::For::model, place, held ? held->get() : -1);
    };
    Result<tc::ProbeInfo> info;
    // Catches what the blocking task throws; a probe that fails in the ordinary way returns an
    // error in `info` and is answered below.
    try {
        info = co_await run_blocking(std::move(body));
    } catch (const std::exception& e) {
        co_return fmt::format("probe task failed: {}", e.what());
    }
    if (!info)
        co_return fmt::format("probe error: {} ({})", info.error().message(), tc::availability());
    // Bytes that are not valid UTF-8, as a file's tags may hold, are replaced; with the default
    // handler dump() would throw on them.
    std::string json = info->json.dump(2, ' ', false, Json::error_handler_t::replace);
    std::string answer = fmt::format("{}\n\nJSON:\n{}", info->summary, json);
    // The summary stands first, so a cut falls on the JSON after it unless the summary alone is
    // longer than the limit; a cut JSON no longer parses. The mark is added on top of the 8000
    // characters.
    if (utf8_char_count(answer) > kProbeChars)
        answer = utf8_first_chars(answer, kProbeChars) + "\n\u2026 (truncated)";
    co_return answer;
}

// Runs ffmpeg with the turn's stop flag; the log cut for the answer, or the
// run's failure text.
boost::asio::awaitable<tc::RunResult> ffmpeg(const Tools& t, const Checked& in, std::vector<std::string> args,
                                             uint64_t limit)
{
    // `t` and `in` are references, so a caller must await this coroutine while both still live, as
    // the operations here do.
    tc::StopFlag stop = t.interrupt;
    tc::Trees trees = trees_of(t);
    // The descriptor lives as long as the run.
    std::shared_ptr<platform::UniqueFd> held = in.held;
    tc::RunResult out = co_await tc::run_ffmpeg_async(std::move(args), limit, std::move(stop), std::move(trees),
                                                      tc::For::model, place_of(t), held ? held->get() : -1);
    // A successful run's log is shortened; a failure goes back unchanged, which run_clip() relies
    // on when it searches the message.
    if (out)
        co_return truncate_log(*out);
    co_return out;
}

Answer run_extract_audio(Tools t, Checked in, Params p)
{
    std::string word = p.format ? ascii_lower(unicode_trim(*p.format)) : std::string("mp3");
    // Codec and extension come from one look-up, so the default name fits the codec. A given
    // `output` keeps its own extension.
    auto [codec, ext] = tc::audio_codec_for_format(word);
    InputName n = name_parts(in.input, "audio", "");
    // "/v/talk.mp4" with the extension "mp3" gives "/v/talk.mp3". When the input already has that
    // extension the default is the input itself, and check_output() refuses it.
    fs::path output = output_or(t, p, n.folder / fmt::format("{}.{}", n.stem, ext));
    std::optional<std::string> stop = co_await check_output(t, in, output);
    if (stop)
        co_return *stop;
    // -vn leaves the video out. ffmpeg applies options to the next file named, so those for the
    // output stand between the input and the output path, which goes last.
    std::vector<std::string> args = {"-y", "-i", held_input(in), "-vn", "-c:a", codec};
    // This quality scale belongs to the MP3 encoder (lower is better); other codecs keep ffmpeg's
    // own default.
    if (codec == "libmp3lame")
        args.insert(args.end(), {"-q:a", "2"});
    args.push_back(ffmpeg_path(output));
    tc::RunResult log = co_await ffmpeg(t, in, std::move(args), 300);
    if (!log)
        co_return fmt::format("extract_audio error: {}", log.error().message());
    co_return fmt::format("Audio extracted: {} -> {} (codec {}, format {})\n{}", in.shown, output.string(), codec, ext,
                          *log);
}

Answer run_thumbnail(Tools t, Checked in, Params p)
{
    std::string time = given(p.timestamp) ? trimmed(p.timestamp) : std::string("00:00:01");
    InputName n = name_parts(in.input, "thumb", "");
    fs::path output = output_or(t, p, n.folder / fmt::format("{}-thumb.jpg", n.stem));
    std::optional<std::string> stop = co_await check_output(t, in, output);
    if (stop)
        co_return *stop;
    // With -ss before -i ffmpeg seeks in the input instead of decoding all that precedes the
    // moment, and -vframes 1 ends the run after one picture.
    std::vector<std::string> args = {"-y",       "-ss", time,        "-i", held_input(in),
                                     "-vframes", "1",   "-qscale:v", "2",  ffmpeg_path(output)};
    tc::RunResult log = co_await ffmpeg(t, in, std::move(args), 60);
    if (!log)
        co_return fmt::format("thumbnail error: {}", log.error().message());
    std::string answer = fmt::format("Thumbnail saved: {} @ {} -> {}\n{}", in.shown, time, output.string(), *log);
    // Attaches the picture for the model as well as saving it; a note from that step, if there is
    // one, is added to the answer.
    if (auto note = push_image_if_exists(t, output, "media_thumbnail"))
        answer += "\n" + *note;
    co_return answer;
}

// Frames per second; `fps` wins over `interval`. An interval of 5 gives 0.2, one of 0.1 is raised
// to 0.2 and gives 5, and with neither it is 0.5, a frame every two seconds. The clamps also keep
// the division away from zero.
double frame_rate(const Params& p)
{
    if (p.fps)
        return std::clamp(*p.fps, 0.05, 30.0);
    if (p.interval)
        return 1.0 / std::clamp(*p.interval, 0.2, 120.0);
    return 0.5;
}

// Wider than what this tool writes (frame_0001.jpg and so on): a user's own frame_x.png matches
// too. That does no harm, since files the run leaves alone are dropped by their times.
bool is_frame_name(const std::string& name)
{
    return name.size() > 5 && name.starts_with("frame_") && (name.ends_with(".jpg") || name.ends_with(".png"));
}

using FrameTimes = std::map<fs::path, fs::file_time_type>;

// The frame files of the folder with their modification times.
FrameTimes frame_files(const fs::path& folder)
{
    FrameTimes out;
    std::error_code ec;
    // A folder that can't be read gives an empty or partial map rather than an error. The second
    // error code, `e`, is per file, so one unreadable entry is skipped without ending the walk.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (!it->is_regular_file(e) || !is_frame_name(it->path().filename().string()))
            continue;
        auto written = it->last_write_time(e);
        if (!e)
            out.emplace(it->path(), written);
    }
    return out;
}

// The frame files that are new or were rewritten since `before`, by path.
// Comparing with the folder's own earlier times, not the clock, keeps a
// frame written in the first instant of the run (file times lag the clock
// by up to a tick) and drops every file the run left alone.
std::vector<fs::path> frames_written(const fs::path& folder, const FrameTimes& before)
{
    // The map is sorted by path and the numbers are padded with zeros, so frames come out in the
    // order of the video while four digits suffice.
    std::vector<fs::path> out;
    for (const auto& [path, written] : frame_files(folder)) {
        auto old = before.find(path);
        if (old == before.end() || old->second != written)
            out.push_back(path);
    }
    return out;
}

// Does not use check_output(), since its output is a folder of many files: it looks at the stop
// flag, asks permission for the folder and creates it itself.
Answer run_extract_frames(Tools t, Checked in, Params p)
{
    if (t.interrupted())
        co_return std::string(kStopped);
    double rate = frame_rate(p);
    // Limits the frames listed and attached, not those ffmpeg writes: the rest stay in the folder.
    // Absent gives 20, 0 gives 1, 100 gives 60.
    uint32_t limit = std::clamp<uint32_t>(p.max_frames.value_or(20), 1, 60);
    uint32_t scale = p.scale.value_or(0);
    fs::path folder;
    if (given(p.output)) {
        folder = t.resolve_path(*p.output);
        // An output that looks like an image file stands for its folder: "shots/a.jpg" puts the
        // frames in "shots" under their own names.
        const std::string& out = *p.output;
        if (out.ends_with(".jpg") || out.ends_with(".png") || out.ends_with(".jpeg"))
            folder = folder.has_parent_path() ? folder.parent_path() : folder;
    } else {
        InputName n = name_parts(in.input, "frames", "");
        folder = n.folder / fmt::format("{}_frames", n.stem);
    }
    std::optional<std::string> refusal = co_await t.gate_async(guard::Act::write(folder));
    if (refusal)
        co_return *refusal;
    std::error_code ec;
    // ffmpeg does not create missing folders. One that already exists is no error here.
    fs::create_directories(folder, ec);
    if (ec)
        co_return fmt::format("Failed to create output dir {}: {}", folder.string(), ec.message());
    // -2 lets ffmpeg work out the height from the aspect ratio and keep it even: a scale of 640
    // turns 1920x1080 into 640x360. A scale of 0 leaves the size alone.
    std::string filter = scale ? fmt::format("fps={},scale={}:-2", rate_text(rate), scale)
                               : fmt::format("fps={}", rate_text(rate));
    std::vector<std::string> args = {
        "-y", "-i", held_input(in), "-vf", filter, "-qscale:v", "2", ffmpeg_path(folder / "frame_%04d.jpg")};
    // Frames left in the folder by an earlier run are not this video's.
    FrameTimes before = frame_files(folder);
    tc::RunResult log = co_await ffmpeg(t, in, std::move(args), 300);
    if (!log)
        co_return fmt::format("extract_frames error: {}", log.error().message());
    std::vector<fs::path> files = frames_written(folder, before);
    // ffmpeg can succeed and still write no frame, so its log is given to show why.
    if (files.empty())
        co_return fmt::format("No frames extracted (fps={}, dir={}). ffmpeg log:\n{}", rate_text(rate),
                              folder.string(), *log);
    std::vector<fs::path> chosen;
    for (size_t i : select_frames(files.size(), limit))
        chosen.push_back(files[i]);
    size_t attached = 0;
    uint64_t bytes = 0;
    // A stop here ends only the attaching; the frames already on disk are still listed in the
    // answer.
    for (const auto& f : chosen) {
        if (t.interrupted())
            break;
        // An image that can't be attached is passed over and counts neither in the number nor in
        // the bytes.
        if (auto size = try_push_image(t, f, "media_extract_frames")) {
            ++attached;
            bytes += *size;
            // With images of 3 MiB each the third brings the total to 9 MiB, is kept, and ends the
            // loop.
            if (bytes > kFrameBytes)
                break;
        }
    }
    std::string listing;
    for (size_t i = 0; i < chosen.size(); ++i)
        listing += (i ? "\n" : "") + chosen[i].string();
    co_return fmt::format(
        "Extracted {} frames (fps={:.3f}, interval\u2248{:.2f}s, scale={}) -> {}\nFiles:\n{}\n{} frame(s) attached as "
        "vision images for this turn ({} pushed, {} bytes). Subsequent LLM turns will see them \u2014 use them to "
        "describe the video for models without native video support.\n{}",
        chosen.size(), rate, rate > 0 ? 1.0 / rate : 0.0, scale ? std::to_string(scale) : std::string("original"),
        folder.string(), listing, attached, attached, bytes, *log);
}

Answer run_resize(Tools t, Checked in, Params p)
{
    if (!p.width && !p.height)
        co_return std::string("media resize: provide `width` and/or `height`");
    // A missing side and a side of 0 mean the same: work it out from the other one. Both at 0
    // leave nothing to scale by.
    uint32_t w = p.width.value_or(0), h = p.height.value_or(0);
    if (w == 0 && h == 0)
        co_return std::string("media resize: width/height must be > 0");
    InputName n = name_parts(in.input, "resized", "mp4");
    // A side left out shows as 0 in the name: "talk.mp4" at width 1280 becomes "talk-1280x0.mp4".
    fs::path output = output_or(t, p, n.folder / fmt::format("{}-{}x{}.{}", n.stem, w, h, n.ext));
    std::optional<std::string> stop = co_await check_output(t, in, output);
    if (stop)
        co_return *stop;
    // Both sides given are used exactly, even if that distorts the picture. With one, -2 derives
    // the other as an even number: width 1280 turns 1920x1080 into 1280x720.
    std::string filter = w && h ? fmt::format("scale={}:{}", w, h)
                         : w    ? fmt::format("scale={}:-2", w)
                                : fmt::format("scale=-2:{}", h);
    // Scaling touches only the video, so the audio is copied without a new encoding.
    std::vector<std::string> args = {"-y", "-i", held_input(in), "-vf", filter, "-c:a", "copy", ffmpeg_path(output)};
    tc::RunResult log = co_await ffmpeg(t, in, std::move(args), 300);
    if (!log)
        co_return fmt::format("resize error: {}", log.error().message());
    co_return fmt::format("Resized: {} -> {} ({}x{})\n{}", in.shown, output.string(), w, h, *log);
}

Answer run_transcode(Tools t, Checked in, Params p)
{
    // There is no default here: ffmpeg chooses the container by the output's extension, which is
    // the very thing this operation is asked to change.
    if (!given(p.output))
        co_return std::string("media transcode: `output` is required (destination path with desired extension)");
    // Checked before check_output(), so bad arguments cost no permission request and create no
    // folder.
    auto extra = checked_extra_args(p.extra_args.value_or(""));
    if (!extra)
        co_return extra.error().message();
    fs::path output = t.resolve_path(*p.output);
    std::optional<std::string> stop = co_await check_output(t, in, output);
    if (stop)
        co_return *stop;
    std::vector<std::string> args = {"-y", "-i", held_input(in)};
    // Without a codec ffmpeg takes its default for the output's container.
    if (given(p.vcodec))
        args.insert(args.end(), {"-c:v", trimmed(p.vcodec)});
    if (given(p.acodec))
        args.insert(args.end(), {"-c:a", trimmed(p.acodec)});
    args.insert(args.end(), extra->begin(), extra->end());
    args.push_back(ffmpeg_path(output));
    tc::RunResult log = co_await ffmpeg(t, in, std::move(args), 600);
    if (!log)
        co_return fmt::format("transcode error: {}", log.error().message());
    co_return fmt::format("Transcoded: {} -> {}\n{}", in.shown, output.string(), *log);
}

Answer run_clip(Tools t, Checked in, Params p)
{
    auto extra = checked_extra_args(p.extra_args.value_or(""));
    if (!extra)
        co_return extra.error().message();
    InputName n = name_parts(in.input, "clip", "mp4");
    fs::path output = output_or(t, p, n.folder / fmt::format("{}-clip.{}", n.stem, n.ext));
    std::optional<std::string> stop = co_await check_output(t, in, output);
    if (stop)
        co_return *stop;
    // -ss goes before the input and -t after it, so the duration counts from the start point:
    // start 10 and duration 5 take seconds 10 to 15.
    std::vector<std::string> args = {"-y"};
    if (given(p.start))
        args.insert(args.end(), {"-ss", trimmed(p.start)});
    args.insert(args.end(), {"-i", held_input(in)});
    if (given(p.duration))
        args.insert(args.end(), {"-t", trimmed(p.duration)});
    // Streams are copied unless the extra arguments choose a codec, as "-c:v libx264" does.
    // Copying is quick and loses no quality, but the video can begin only at a keyframe, so the
    // cut may not fall exactly on `start`.
    std::string words = p.extra_args.value_or("");
    if (words.find("-c:") == std::string::npos && words.find("-c ") == std::string::npos)
        args.insert(args.end(), {"-c", "copy"});
    args.insert(args.end(), extra->begin(), extra->end());
    args.push_back(ffmpeg_path(output));
    tc::RunResult log = co_await ffmpeg(t, in, std::move(args), 300);
    if (!log) {
        // These messages point to the stream copy, so the answer suggests re-encoding. The
        // arguments in the hint contain "-c:", which turns the copy off in the next call.
        const std::string& e = log.error().message();
        if (e.find("copy") != std::string::npos || e.find("Non-monotonous") != std::string::npos)
            co_return fmt::format("clip with -c copy failed (try re-encoding): {}\nHint: pass extra_args=\"-c:v "
                                  "libx264 -c:a aac\" to re-encode the segment",
                                  e);
        co_return fmt::format("clip error: {}", e);
    }
    co_return fmt::format("Clipped: {} (start={}, duration={}) -> {}\n{}", in.shown, p.start.value_or("0"),
                          p.duration.value_or("end"), output.string(), *log);
}

}  // namespace

// The entry point: every outcome handled here, refusals and failures too, is returned as text for
// the model. An unknown operation is answered before the path is looked at.
Answer run(Tools t, std::string operation, Params p)
{
    std::optional<Op> op = op_of(operation);
    if (!op)
        co_return fmt::format("Unknown media operation {}. Use {}", quoted_literal(operation), kOperations);
    // Comes before the operation's own checks, so a resize without a size still goes through the
    // read permission first.
    Result<Checked> in = co_await check_input(t, *op, p);
    if (!in)
        co_return in.error().message();
    switch (*op) {
    case Op::Probe: co_return co_await run_probe(std::move(t), std::move(*in));
    case Op::ExtractAudio: co_return co_await run_extract_audio(std::move(t), std::move(*in), std::move(p));
    case Op::Thumbnail: co_return co_await run_thumbnail(std::move(t), std::move(*in), std::move(p));
    case Op::ExtractFrames: co_return co_await run_extract_frames(std::move(t), std::move(*in), std::move(p));
    case Op::Resize: co_return co_await run_resize(std::move(t), std::move(*in), std::move(p));
    case Op::Transcode: co_return co_await run_transcode(std::move(t), std::move(*in), std::move(p));
    case Op::Clip: co_return co_await run_clip(std::move(t), std::move(*in), std::move(p));
    }
    // Not reached for the values op_of() returns, as the switch has a case for each. Without a
    // default label the compiler can warn when a new operation lacks one.
    co_return std::string();
}

}  // namespace pelunox::tools::media
