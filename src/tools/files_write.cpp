// write_file and edit_file, with their file-diff records.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "tools/codec.hpp"
#include "tools/diff.hpp"
#include "tools/files.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace files {

Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view content)
{
    namespace sfs = std::filesystem;
    std::error_code ec;
    // Writing through a link replaces what it points at, not the link.
    sfs::path target = sfs::is_symlink(path, ec) ? sfs::weakly_canonical(path, ec) : path;
    if (ec)
        target = path;
    sfs::path dir = target.has_parent_path() ? target.parent_path() : sfs::path(".");
    std::string tmpl = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return fail(std::error_code(errno, std::generic_category()).message());
    auto cleanup = [&](int err) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return fail(std::error_code(err, std::generic_category()).message());
    };
    struct stat st{};
    mode_t mode = 0666 & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    if (::stat(target.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    if (::fchmod(fd, mode) != 0)
        return cleanup(errno);
    size_t done = 0;
    while (done < content.size()) {
        ssize_t w = ::write(fd, content.data() + done, content.size() - done);
        if (w < 0)
            return cleanup(errno);
        done += static_cast<size_t>(w);
    }
    if (::fsync(fd) != 0)
        return cleanup(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return fail(std::error_code(err, std::generic_category()).message());
    }
    if (::rename(tmpl.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return fail(std::error_code(err, std::generic_category()).message());
    }
    return ok();
}

}  // namespace files

namespace {

std::optional<std::string> read_text(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = std::move(ss).str();
    if (codec::lossy_utf8(text) != text)
        return std::nullopt;
    return text;
}

// Records are shown to the user and stored with the session: secrets stay
// hidden in them. Every record gets its own id.
Json diff_record(const Tools& t, const char* kind, const std::string& file, const std::string& before,
                 const std::string& after, const char* status)
{
    std::string b = t.hide_secrets(before);
    std::string a = t.hide_secrets(after);
    std::string patch = files::unified_diff(b, a, file);
    auto [additions, deletions] = files::diff_stats(patch);
    Json r = Json::object();
    r["type"] = "file_diff";
    r["id"] = fmt::format("diff-{}-{}", kind, codec::uuid_v4().substr(0, 8));
    r["file"] = file;
    r["patch"] = std::move(patch);
    r["before"] = std::move(b);
    r["after"] = std::move(a);
    r["additions"] = additions;
    r["deletions"] = deletions;
    r["status"] = status ? status : (before.empty() ? "added" : "modified");
    return r;
}

}  // namespace

std::string Tools::write_file(const std::string& path, const std::string& content) const
{
    if (ascii_blank(path))
        return "Error: write_file was called with an empty `path` argument, so nothing was written. Send the tool "
               "call again with a real file path (e.g. \"server/content.js\") and the file content.";
    auto p = resolve_path(path);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec))
        return fmt::format("Error writing file: \"{}\" resolves to {} which is a directory, not a file. Nothing was "
                           "written. Remove that directory first (e.g. run_bash: rm -rf \"{}\") or write to a file "
                           "path inside it.",
                           path, p.string(), p.string());
    if (auto refused = gate_write(p))
        return *refused;
    std::string text = content;
    if (auto refused = restore_secrets(text))
        return "Error writing file: " + *refused;
    std::string before = read_text(p).value_or("");
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path(), ec);
    emit_tool_running("write_file", path);
    if (auto r = files::replace_file_atomically(p, text); !r) {
        if (std::filesystem::is_directory(p, ec))
            return fmt::format("Error writing file: \"{}\" resolved to {} which is a directory, not a file. Nothing "
                               "was written. Remove that directory or write to a file path inside it.",
                               path, p.string());
        return "Error writing file: " + r.error().message();
    }
    if (diffs)
        diffs->push(diff_record(*this, "write", path, before, text, nullptr));
    return fmt::format("Written {} bytes to {}", text.size(), path);
}

std::string Tools::edit_file(const std::string& path, const std::string& old_text, const std::string& new_text) const
{
    if (ascii_blank(path))
        return "Error: edit_file was called with an empty `path` argument, so nothing was edited. Send the tool call "
               "again with a real file path.";
    auto p = resolve_path(path);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec))
        return fmt::format(
            "Error editing file: \"{}\" resolves to {} which is a directory, not a file. Nothing was edited.", path,
            p.string());
    if (auto refused = gate_write(p))
        return *refused;
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0)
        return "File not found: " + path;
    std::string old_s = old_text, new_s = new_text;
    // The model saw the file masked: put the secrets back on both sides.
    if (auto refused = restore_secrets(old_s))
        return "Error editing file: " + *refused;
    if (auto refused = restore_secrets(new_s))
        return "Error editing file: " + *refused;
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return "Error reading file: " + std::error_code(errno, std::generic_category()).message();
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string before = std::move(ss).str();
    if (codec::lossy_utf8(before) != before)
        return "Error reading file: stream did not contain valid UTF-8";
    std::string after;
    if (secret_in_text(before)) {
        // A file holding a secret hidden from the model is edited as the
        // model was shown it, with placeholders for the secrets: a guess at
        // a secret's letters never matches, so whether an edit succeeds
        // tells nothing of them.
        std::string shown = hide_secrets(before);
        size_t at = shown.find(old_text);
        if (at == std::string::npos)
            return "Could not find the specified text to replace in " + path;
        shown.replace(at, old_text.size(), new_text);
        if (auto refused = restore_secrets(shown))
            return "Error editing file: " + *refused;
        after = std::move(shown);
    } else {
        size_t at = before.find(old_s);
        if (at == std::string::npos)
            return "Could not find the specified text to replace in " + path;
        after = before;
        after.replace(at, old_s.size(), new_s);
    }
    emit_tool_running("edit_file", path);
    if (auto r = files::replace_file_atomically(p, after); !r)
        return "Error editing file: " + r.error().message();
    if (diffs)
        diffs->push(diff_record(*this, "edit", path, before, after, "modified"));
    return fmt::format("Edited {} successfully", path);
}

}  // namespace pelunox::tools
