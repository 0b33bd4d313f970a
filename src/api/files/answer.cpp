/*
 * Builds the status and body pairs of the file endpoints and holds the small path, stat and text
 * helpers they share. The stat wrappers return an errno value, which fs_failed() can turn into a
 * status and system_text() into words. The JSON text helpers append to a caller's string, so a
 * large answer can be written without building a JSON value.
 */
#include "api/files/answer.hpp"

#include <cerrno>
#include <cstring>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::api::files {

namespace {
Answer failure_answer(unsigned status, std::string_view message)
{
    Json body = Json::object();
    body["ok"] = false;
    body["error"] = std::string(message);
    return {status, std::move(body)};
}
}  // namespace

Answer fs_bad(std::string_view message)
{
    return failure_answer(400, message);
}

Answer fs_err(std::string_view message)
{
    return failure_answer(500, message);
}

Answer fs_failed(int code, std::string_view path, std::string_view message)
{
    // The path is judged before the code: an empty path gives 400 even though the system reports
    // ENOENT for it, which would otherwise be 404.
    if (path.empty() || path.find('\0') != std::string_view::npos || code == ENAMETOOLONG || code == ELOOP ||
        code == EINVAL)
        return failure_answer(400, message);
    if (code == ENOENT || code == ENOTDIR)
        return failure_answer(404, message);
    return failure_answer(500, message);
}

Answer fs_ok(Json rest)
{
    Json body = Json::object();
    body["ok"] = true;
    // Members are moved in after "ok", so an "ok" inside rest would replace the true set above.
    for (auto& [key, value] : rest.items())
        body[key] = std::move(value);
    return {200, std::move(body)};
}

bool fs_valid_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The length 3 is given because the set contains a NUL, at which a plain C string would end.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::uint64_t fs_mtime_millis(const struct stat& meta)
{
    // A time before 1970 becomes 0, as the cast to unsigned would wrap it to a huge number.
    // Otherwise 12 s and 345678901 ns give 12345.
    if (meta.st_mtim.tv_sec < 0)
        return 0;
    return static_cast<std::uint64_t>(meta.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(meta.st_mtim.tv_nsec) / 1'000'000;
}

std::string path_text(const std::filesystem::path& path)
{
    return utf8_lossy(path.native());
}

std::string system_text(int code)
{
    return std::strerror(code);
}

int stat_path(const std::filesystem::path& path, struct stat& out)
{
    return ::stat(path.c_str(), &out) == 0 ? 0 : errno;
}

int lstat_path(const std::filesystem::path& path, struct stat& out)
{
    // Unlike stat_path(), this describes a symbolic link itself, not its target.
    return ::lstat(path.c_str(), &out) == 0 ? 0 : errno;
}

void append_json_text(std::string& out, std::string_view text)
{
    out.push_back('"');
    append_json_escaped(out, text);
    out.push_back('"');
}

void append_json_escaped(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Plain bytes are only counted, then copied as one run when an escape or the end comes.
        // Bytes from 0x80 up pass unchanged, so the text should already be UTF-8.
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(text.substr(run));
}

std::string trimmed(std::string_view text)
{
    return std::string(unicode_trim(text));
}

}  // namespace pelunox::api::files
