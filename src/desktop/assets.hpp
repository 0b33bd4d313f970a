#pragma once
// The web UI files built into the executable (zlib-compressed at build time
// from frontend/dist) and the application icon.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::desktop {

namespace detail {
struct EmbeddedFile {
    const char* path;
    const char* content_type;
    const unsigned char* packed;
    std::size_t packed_size;
    std::size_t size;
};
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;
extern const unsigned char* const kTrayIconPng;
extern const std::size_t kTrayIconPngSize;
}  // namespace detail

struct UiFile {
    std::string content_type;
    std::string bytes;
};

// The file at the path ("index.html", "assets/app.js"; a leading "/" is
// ignored), decompressed; nothing when no such file was built in.
std::optional<UiFile> ui_file(std::string_view path);
// The paths of every built-in file.
std::vector<std::string> ui_file_names();

// The 32x32 RGBA PNG of the tray and window icon.
std::string_view icon_png();

}  // namespace pelunox::desktop
