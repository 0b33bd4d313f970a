// The media tool's helpers: log cutting, image queueing, the frame choice
// and the allow-list of extra ffmpeg arguments.

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "tools/codec.hpp"
#include "tools/media.hpp"

namespace pelunox::tools::media {

namespace fs = std::filesystem;

namespace {

// Counted in characters, not bytes. The note that truncate_log appends comes on top, so a cut log
// is somewhat longer than this.
constexpr size_t kLogChars = 2000;

// Options that take a value, by what they set: codecs, quality and rate,
// size and format of the picture and sound, filters, stream selection and
// the part of the input used.
constexpr std::array<std::string_view, 44> kValueOptions = {
    "-c",        "-c:v",      "-c:a",       "-c:s",      "-codec",     "-codec:v",   "-codec:a",   "-vcodec",
    "-acodec",   "-scodec",   "-b:v",       "-b:a",      "-crf",       "-cq",        "-qp",        "-preset",
    "-tune",     "-profile:v", "-level",    "-q:v",      "-q:a",       "-qscale:v",  "-qscale:a",  "-r",
    "-ar",       "-ac",       "-s",         "-aspect",   "-pix_fmt",   "-sample_fmt", "-g",        "-maxrate",
    "-minrate",  "-bufsize",  "-vf",        "-af",       "-filter:v",  "-filter:a",  "-map",       "-t",
    "-ss",       "-to",       "-frames:v",  "-vframes"};
// These words stand alone, so checked_extra_args judges the next word as a new option. After a
// word of kValueOptions it takes the next word as the value instead.
constexpr std::array<std::string_view, 6> kFlagOptions = {"-an", "-vn", "-sn", "-dn", "-shortest", "-y"};
// Each of these must be in kValueOptions too, because this list is consulted only for words that
// have already passed that one.
constexpr std::array<std::string_view, 4> kFilterOptions = {"-vf", "-af", "-filter:v", "-filter:a"};

// Filters that open files or devices, or take commands from outside.
constexpr std::array<std::string_view, 15> kFileFilters = {
    "movie",   "amovie", "subtitles", "ass",     "lut1d",  "lut3d",    "sendcmd",  "asendcmd",
    "zmq",     "azmq",   "ladspa",    "lv2",     "frei0r", "textfile", "fontfile"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word)
{
    for (auto w : list)
        if (w == word)
            return true;
    return false;
}

std::string refused(std::string_view word, std::string_view why)
{
    return fmt::format("Error: extra_args may not contain \"{}\": {}", word, why);
}

// The file-reading filter a filter graph names ("movie=...", "amovie=..."),
// if any: a name followed by "=" at the start or after a separator.
std::optional<std::string_view> file_filter_in(std::string_view graph)
{
    // Only the search uses this lowered copy. The name returned is a view into kFileFilters, so it
    // stays valid after the copy is gone.
    std::string lower = ascii_lower(graph);
    for (auto name : kFileFilters) {
        size_t at = 0;
        // Goes on past a hit inside a longer word. In "bass=g=5,ass=x" the "ass" at 1 follows a
        // "b" and is passed over; the one at 9 follows a comma and is returned.
        while ((at = lower.find(name, at)) != std::string::npos) {
            size_t end = at + name.size();
            bool starts = at == 0 || std::string_view(",;[]:'\" ").find(lower[at - 1]) != std::string_view::npos;
            if (starts && end < lower.size() && (lower[end] == '=' || lower[end] == ',' || lower[end] == ';'))
                return name;
            // A name that ends the graph has no character after it to test, yet it still counts: a
            // filter may be written without arguments.
            if (starts && end == lower.size())
                return name;
            at = end;
        }
    }
    return std::nullopt;
}

// A value that names a file ("/x", "a/b", "..") or a protocol ("concat:",
// "file:", "http:"): letters first, then ':' after letters, digits, '+',
// '-' or '.'.
bool names_file_or_protocol(std::string_view value)
{
    // One slash anywhere is enough. Filter graphs therefore have a test of their own:
    // "scale=iw/2:-1" would be refused here for its division.
    if (value.find('/') != std::string_view::npos || value.find('\\') != std::string_view::npos)
        return true;
    // A value that starts with a digit or a sign is done here, which keeps the colons of times and
    // stream choices usable: "00:01:30" and "0:a" are accepted.
    if (value.empty() || !std::isalpha(static_cast<unsigned char>(value[0])))
        return false;
    // Reads until the word can no longer be a protocol name. "file:x" reaches its colon and is
    // refused, while "libx264" runs to the end and is accepted.
    for (char c : value) {
        if (c == ':')
            return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.' && c != '_')
            return false;
    }
    return false;
}

}  // namespace

std::string truncate_log(std::string_view log)
{
    // The whole log is counted before any cut, because the note gives the full length: 2001
    // characters become the first 2000 and "(2001 chars total, truncated)".
    size_t n = utf8_char_count(log);
    if (n <= kLogChars)
        return std::string(log);
    return fmt::format("{}\u2026 ({} chars total, truncated)", utf8_first_chars(log, kLogChars), n);
}

std::optional<uint64_t> try_push_image(const Tools& tools, const fs::path& image, std::string label)
{
    std::ifstream in(image, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in.good() && !in.eof())
        return std::nullopt;
    std::string data = bytes.str();
    std::string ext = ascii_lower(image.extension().string());
    // Goes by the extension alone, never by the contents: "A.PNG" becomes image/png, and whatever
    // is neither .png nor .webp is labelled image/jpeg.
    std::string_view type = ext == ".png" ? "image/png" : ext == ".webp" ? "image/webp" : "image/jpeg";
    tools.push_pending_image(std::move(label), fmt::format("data:{};base64,{}", type, codec::base64_encode(data)));
    // The size of the raw file, not of the longer base64 text that was queued.
    return data.size();
}

std::optional<std::string> push_image_if_exists(const Tools& tools, const fs::path& image, std::string label)
{
    auto size = try_push_image(tools, image, std::move(label));
    if (!size)
        return std::nullopt;
    return fmt::format("Image attached for vision: {} ({} bytes)", image.string(), *size);
}

// Splits at ASCII whitespace, then judges the words from left to right and stops at the first
// refusal. Quotes have no meaning here, so a value containing a space becomes two words and the
// second is judged as an option.
Result<std::vector<std::string>> checked_extra_args(std::string_view extra)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < extra.size()) {
        while (i < extra.size() && is_ascii_space(extra[i]))
            ++i;
        size_t start = i;
        while (i < extra.size() && !is_ascii_space(extra[i]))
            ++i;
        if (i > start)
            words.emplace_back(extra.substr(start, i - start));
    }
    for (size_t k = 0; k < words.size(); ++k) {
        const std::string& word = words[k];
        if (listed(kFlagOptions, word))
            continue;
        if (!listed(kValueOptions, word)) {
            if (word == "-i")
                return fail(refused(word, "the input is the path parameter"));
            if (!word.starts_with("-"))
                return fail(refused(word, "a second output or input is not allowed"));
            return fail(refused(word, "only codec, quality, rate, size, filter and stream options are "
                                      "allowed"));
        }
        if (k + 1 == words.size())
            return fail(refused(word, "the option needs a value"));
        // Moves k onto the value so that the loop does not judge it as an option. In "-crf 23
        // -an", k goes from 0 to 1 for "23" and the loop resumes at "-an".
        const std::string& value = words[++k];
        if (listed(kFilterOptions, word)) {
            if (auto name = file_filter_in(value))
                return fail(refused(std::string(*name) + "=", "filters may not read files"));
        } else if (names_file_or_protocol(value)) {
            return fail(refused(value, "a value may not name a file or protocol"));
        }
    }
    return words;
}

Params params_from_json(const Json& args)
{
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (auto it = args.find(key); it != args.end() && it->is_string())
            return it->get<std::string>();
        return std::nullopt;
    };
    auto number = [&](const char* key) -> std::optional<double> {
        if (auto it = args.find(key); it != args.end() && it->is_number())
            return it->get<double>();
        return std::nullopt;
    };
    // A whole number may be stored as signed or unsigned, so both forms are tested. 640 is kept;
    // -1, 2.0 and 4294967296 come back absent.
    auto count = [&](const char* key) -> std::optional<uint32_t> {
        auto it = args.find(key);
        if (it == args.end())
            return std::nullopt;
        if (it->is_number_unsigned() && it->get<uint64_t>() <= UINT32_MAX)
            return static_cast<uint32_t>(it->get<uint64_t>());
        if (it->is_number_integer() && it->get<int64_t>() >= 0 && it->get<int64_t>() <= UINT32_MAX)
            return static_cast<uint32_t>(it->get<int64_t>());
        return std::nullopt;
    };
    Params p;
    if (!args.is_object())
        return p;
    p.path = text("path");
    p.output = text("output");
    p.format = text("format");
    p.timestamp = text("timestamp");
    p.interval = number("interval");
    p.fps = number("fps");
    p.max_frames = count("max_frames");
    p.scale = count("scale");
    p.width = count("width");
    p.height = count("height");
    p.vcodec = text("vcodec");
    p.acodec = text("acodec");
    p.start = text("start");
    p.duration = text("duration");
    p.extra_args = text("extra_args");
    return p;
}

std::string rate_text(double rate)
{
    // Without a precision, fmt writes as many digits as the value needs; a fixed six decimals
    // would turn a third into 0.333333.
    return fmt::format("{}", rate);
}

std::vector<size_t> select_frames(size_t count, size_t limit)
{
    std::vector<size_t> out;
    if (limit < count) {
        // With 10 frames and a limit of 4 the step is 2.5, and rounding down gives 0, 2, 5 and 7.
        // The step is above 1 here, so no position repeats and none reaches count. A limit of 0
        // leaves the list empty.
        double step = static_cast<double>(count) / static_cast<double>(limit);
        for (size_t i = 0; i < limit; ++i)
            out.push_back(static_cast<size_t>(static_cast<double>(i) * step));
    } else {
        for (size_t i = 0; i < count; ++i)
            out.push_back(i);
    }
    return out;
}

}  // namespace pelunox::tools::media
