/*
 * Picks the ffmpeg encoder and file extension for a format word from a fixed table, and creates
 * the folder an output file goes into. The two jobs are independent and share no state.
 */
#include "media/codec.hpp"

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "core/text/ascii.hpp"

namespace pelunox::media {

namespace {

struct FormatRow {
    std::string_view word;
    std::string_view codec;
    std::string_view ext;
};

// Words here must be lower case, since the lookup lowers only the caller's word: "OGG" becomes
// "ogg" and gives libvorbis.
constexpr std::array<FormatRow, 9> kFormats = {{{"mp3", "libmp3lame", "mp3"},
                                                {"aac", "aac", "m4a"},
                                                {"m4a", "aac", "m4a"},
                                                {"ogg", "libvorbis", "ogg"},
                                                {"vorbis", "libvorbis", "ogg"},
                                                {"opus", "libopus", "opus"},
                                                {"flac", "flac", "flac"},
                                                {"wav", "pcm_s16le", "wav"},
                                                {"wma", "wmav2", "wma"}}};

}  // namespace

std::pair<std::string, std::string> audio_codec_for_format(std::string_view word)
{
    std::string lower = ascii_lower(word);
    for (const auto& row : kFormats)
        if (row.word == lower)
            return {std::string(row.codec), std::string(row.ext)};
    return {"aac", "m4a"};
}

std::optional<std::string> ensure_parent(const std::filesystem::path& output)
{
    std::filesystem::path parent = output.parent_path();
    // A bare "song.mp3" has no parent, so there is nothing to create; nullopt means success.
    if (parent.empty())
        return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    // create_directories also returns false for a folder that already exists, so only ec tells a
    // failure.
    if (ec)
        return fmt::format("mkdir {}: {}", parent.string(), ec.message());
    return std::nullopt;
}

}  // namespace pelunox::media
