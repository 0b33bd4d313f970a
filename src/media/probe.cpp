/*
 * Describes a media file by running ffprobe and reading its JSON, or else by running "ffmpeg -i"
 * and picking lines out of its printed text. Both programs are started through one helper that
 * sets the time limit, the stop check and the held input. The ffprobe path reports every failure
 * as an empty result, so probe() looks at the stop flag itself before falling back. Each path ends
 * in a summary function that needs no process and works on the captured data alone.
 */
#include "media/probe.hpp"

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "media/locate.hpp"
#include "media/run.hpp"
#include "platform/model_helpers.hpp"
#include "platform/process.hpp"

namespace pelunox::media {

namespace fs = std::filesystem;

namespace {

// A number gives "?" as well, since only strings are taken; ffprobe writes duration, size and
// bit_rate as JSON strings.
std::string string_or_unknown(const Json& object, const char* key)
{
    if (object.is_object())
        if (auto it = object.find(key); it != object.end() && it->is_string())
            return it->get<std::string>();
    return "?";
}

// Guards the later get<uint64_t>(), which would turn a width of -1 into 18446744073709551615. A
// signed value passes when it is not below zero; a fraction or a string does not.
bool whole_non_negative(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && (it->is_number_unsigned() || (it->is_number_integer() && it->get<int64_t>() >= 0));
}

Result<platform::CaptureResult> run_probe_program(const fs::path& program, std::vector<std::string> args,
                                                  const StopFlag& stop, const Trees& trees, For whose,
                                                  const ModelPlace& place, int input_fd)
{
    platform::SpawnOptions spawn;
    spawn.program = program.string();
    spawn.args = std::move(args);
    spawn.stdin_mode = platform::Stdio::Null;
    // Comes after the defaults above, so that what it sets for a held input is not overwritten by
    // Stdio::Null.
    prepare_spawn(spawn, whose, place, input_fd);
    platform::CaptureOptions capture;
    capture.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kProbeLimit);
    // The callback reads the flag without a null check, so it is installed only when there is a
    // flag. It captures its own copy of the handle.
    if (stop)
        capture.cancelled = [stop] { return stop->load(); };
    capture.poll_interval = std::chrono::milliseconds(200);
    capture.trees = trees;
    auto r = platform::run_captured(spawn, capture);
    if (!r)
        return fail(r.error());
    return std::move(*r);
}

std::optional<ProbeInfo> probe_with_ffprobe(const fs::path& path, const StopFlag& stop, const Trees& trees, For whose,
                                            const ModelPlace& place, int input_fd)
{
    auto ffprobe = find_ffprobe();
    if (!ffprobe)
        return std::nullopt;
    auto r = run_probe_program(*ffprobe,
                               {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
                                "-show_chapters", input_fd >= 0 ? std::string(kHeldInput) : path.string()},
                               stop, trees, whose, place, input_fd);
    // A run that failed, one without an exit status and one with a failing status all count as no
    // answer, which lets probe() try ffmpeg.
    if (!r || !r->status || !r->status->success())
        return std::nullopt;
    // With exceptions turned off, malformed text comes back as a discarded value, tested next.
    Json json = Json::parse(r->out.text(), nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    // The file by its own name, not by the descriptor it was read through.
    if (input_fd >= 0 && json.contains("format") && json["format"].is_object() && json["format"].contains("filename"))
        json["format"]["filename"] = path.string();
    std::string summary = summarize_probe_json(json);
    return ProbeInfo{std::move(summary), std::move(json)};
}

}  // namespace

std::string summarize_probe_json(const Json& json)
{
    std::vector<std::string> lines;
    if (json.is_object() && json.contains("format")) {
        const Json& f = json["format"];
        lines.push_back(fmt::format("format: {} | duration: {}s | size: {} bytes | bitrate: {}",
                                    string_or_unknown(f, "format_name"), string_or_unknown(f, "duration"),
                                    string_or_unknown(f, "size"), string_or_unknown(f, "bit_rate")));
    }
    if (json.is_object() && json.contains("streams") && json["streams"].is_array()) {
        size_t i = 0;
        // The number is the position in the array, so an entry that is not an object still uses
        // one up and shows as "?  / ?" without size or language. A full line reads "stream #0:
        // video / h264 1920x1080 lang=eng".
        for (const auto& s : json["streams"]) {
            std::string size;
            if (s.is_object() && whole_non_negative(s, "width") && whole_non_negative(s, "height"))
                size = fmt::format(" {}x{}", s["width"].get<uint64_t>(), s["height"].get<uint64_t>());
            std::string lang;
            if (s.is_object())
                if (auto tags = s.find("tags"); tags != s.end() && tags->is_object())
                    if (auto l = tags->find("language"); l != tags->end() && l->is_string())
                        lang = " lang=" + l->get<std::string>();
            lines.push_back(fmt::format("stream #{}: {} / {}{}{}", i++, string_or_unknown(s, "codec_type"),
                                        string_or_unknown(s, "codec_name"), size, lang));
        }
    }
    if (lines.empty())
        return json.dump();
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i)
        out += (i ? "\n" : "") + lines[i];
    return out;
}

std::string summarize_ffmpeg_output(const fs::path& path, const std::string& text)
{
    std::string summary = fmt::format("file: {}\n", path.string());
    size_t start = 0;
    // The limit of 60 counts every line looked at, blank and unmatched ones too, not the lines
    // kept.
    for (int n = 0; n < 60 && start < text.size(); ++n) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto first = line.find_first_not_of(" \t\r\n\f\v");
        auto last = line.find_last_not_of(" \t\r\n\f\v");
        // A blank line has no first character to keep, and substr would throw when given npos as
        // its start.
        std::string trimmed = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
        if (trimmed.find("Duration:") != std::string::npos || trimmed.find("Stream #") != std::string::npos ||
            trimmed.find("Input #") != std::string::npos)
            summary += trimmed + "\n";
    }
    // Fewer than two lines once trimmed: only the "file:" line.
    if (summary.find('\n') == summary.size() - 1) {
        // The fallback keeps the first 1000 characters, not bytes. UTF-8 continuation bytes
        // (10xxxxxx) are not counted, and the loop stops on the first byte of character 1001, so
        // none is split: for 1200 two-byte letters cut is 2000. A shorter text is kept whole.
        size_t count = 0, cut = 0;
        for (cut = 0; cut < text.size(); ++cut)
            if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80 && count++ == 1000)
                break;
        summary += text.substr(0, cut);
    }
    while (!summary.empty() && std::string_view(" \t\r\n\f\v").find(summary.back()) != std::string_view::npos)
        summary.pop_back();
    return summary;
}

Result<ProbeInfo> probe(const fs::path& path, const StopFlag& stop, const Trees& trees, For whose,
                        const ModelPlace& place, int input_fd)
{
    if (auto info = probe_with_ffprobe(path, stop, trees, whose, place, input_fd))
        return std::move(*info);
    // An interrupted ffprobe run looks like any other failure here, so without this test ffmpeg
    // would still be started.
    if (stop && stop->load())
        return fail("interrupted");
    auto ffmpeg = find_ffmpeg();
    if (!ffmpeg)
        return fail(fmt::format("No ffmpeg/ffprobe found to probe {}. Install ffmpeg or set PELUNOX_FFMPEG_PATH. ({})",
                                path.string(), availability()));
    // Given no output file, ffmpeg prints the description and exits with an error, so the exit
    // status is not examined. -nostdin keeps it from taking standard input for commands.
    auto r = run_probe_program(
        *ffmpeg, {"-nostdin", "-hide_banner", "-i", input_fd >= 0 ? std::string(kHeldInput) : path.string()}, stop,
        trees, whose, place, input_fd);
    // Tested before the run's own error, so a stopped probe reports "interrupted" rather than a
    // failed ffmpeg.
    if (stop && stop->load())
        return fail("interrupted");
    if (!r)
        return fail(fmt::format("ffmpeg probe failed: {}", r.error().message()));
    std::error_code ec;
    // Only a file read by its path is checked; with a held descriptor the path is just a label and
    // need not exist.
    if (input_fd < 0 && !fs::exists(fs::status(path, ec)))
        return fail(fmt::format("File not found: {}", path.string()));
    // ffmpeg prints its description on standard error, so that stream has to be included.
    std::string text = utf8_lossy(r->out.text()) + utf8_lossy(r->err.text());
    ProbeInfo info;
    // Must come before the text is moved into "raw" below.
    info.summary = summarize_ffmpeg_output(path, text);
    info.json = Json::object();
    info.json["probe_source"] = "ffmpeg -i";
    info.json["path"] = path.string();
    info.json["raw"] = std::move(text);
    return info;
}

}  // namespace pelunox::media
