/*
 * Looks up web UI files in the table compiled into the executable and unpacks them on demand;
 * nothing is cached, so each successful ui_file call returns a copy of its own.
 */
#include "desktop/assets.hpp"

#include <zlib.h>

namespace pelunox::desktop {

std::optional<UiFile> ui_file(std::string_view path)
{
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    for (std::size_t i = 0; i < detail::kEmbeddedFileCount; ++i) {
        const auto& f = detail::kEmbeddedFiles[i];
        if (path != f.path)
            continue;
        UiFile out;
        out.content_type = f.content_type;
        out.bytes.resize(f.size);
        // Going in, the room in the buffer; coming out, the bytes written, to which the result is
        // then cut. Data zlib rejects is answered like an unknown path.
        uLongf size = static_cast<uLongf>(f.size);
        if (f.size > 0 &&
            uncompress(reinterpret_cast<Bytef*>(out.bytes.data()), &size, f.packed, static_cast<uLong>(f.packed_size)) !=
                Z_OK)
            return std::nullopt;
        out.bytes.resize(size);
        return out;
    }
    return std::nullopt;
}

std::vector<std::string> ui_file_names()
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < detail::kEmbeddedFileCount; ++i)
        names.emplace_back(detail::kEmbeddedFiles[i].path);
    return names;
}

std::string_view icon_png()
{
    return {reinterpret_cast<const char*>(detail::kTrayIconPng), detail::kTrayIconPngSize};
}

}  // namespace pelunox::desktop
