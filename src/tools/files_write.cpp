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
#include "tools/held.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {


namespace {

// What lies at the place now, when it is a UTF-8 file: read through a
// descriptor opened in the held folder and judged.
std::optional<std::string> read_text(const Tools& t, const Place& place, const std::filesystem::path& p,
                                     std::optional<std::string>& refused)
{
    if (!place.existing || !S_ISREG(place.existing->st_mode))
        return std::nullopt;
    // O_NOFOLLOW makes the open fail if the name has become a link, and O_NONBLOCK keeps it from
    // waiting if a FIFO has taken the file's place since `existing` was filled in.
    platform::UniqueFd fd(held::open_at(place.folder.get(), place.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    // A refusal and a file without usable text both come back as nullopt. Only `refused` tells
    // them apart, so the caller has to look at it before using the result.
    if ((refused = t.judge_held(fd.get(), p, true)))
        return std::nullopt;
    auto text = held::read_all(fd.get());
    if (!text || codec::lossy_utf8(*text) != *text)
        return std::nullopt;
    return std::move(*text);
}

// Records are shown to the user and stored with the session: secrets stay
// hidden in them. Every record gets its own id.
Json diff_record(const Tools& t, const char* kind, const std::string& file, const std::string& before,
                 const std::string& after, const char* status)
{
    // Both texts are masked before the diff is made, so the patch and its line counts come from
    // the same masked text that is stored as `before` and `after`.
    std::string b = t.hide_secrets(before);
    std::string a = t.hide_secrets(after);
    std::string patch = files::unified_diff(b, a, file);
    auto [additions, deletions] = files::diff_stats(patch);
    Json r = Json::object();
    r["type"] = "file_diff";
    // The first eight characters of a UUID keep the id short, as in diff-write-1a2b3c4d.
    r["id"] = fmt::format("diff-{}-{}", kind, codec::uuid_v4().substr(0, 8));
    r["file"] = file;
    r["patch"] = std::move(patch);
    r["before"] = std::move(b);
    r["after"] = std::move(a);
    r["additions"] = additions;
    r["deletions"] = deletions;
    // Without a status from the caller, an empty text before means "added". edit_file passes
    // "modified" itself, so an edit never depends on this choice.
    r["status"] = status ? status : (before.empty() ? "added" : "modified");
    return r;
}

}  // namespace

// Replaces the whole file with `content`, making missing folders on the way. Every check that can
// refuse comes before held::replace, so a refused call leaves the file's content as it was.
std::string Tools::write_file(const std::string& path, const std::string& content) const
{
    if (ascii_blank(path))
        return "Error: write_file was called with an empty `path` argument, so nothing was written. Send the tool "
               "call again with a real file path (e.g. \"server/content.js\") and the file content.";
    auto p = resolve_path(path);
    if (auto refused = gate_write(p))
        return *refused;
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec))
        return fmt::format("Error writing file: \"{}\" resolves to {} which is a directory, not a file. Nothing was "
                           "written. Remove that directory first (e.g. run_bash: rm -rf \"{}\") or write to a file "
                           "path inside it.",
                           path, p.string(), p.string());
    std::string text = content;
    // Placeholders are turned back into secrets before place_judged may make folders, so a refusal
    // here leaves no new empty folders behind.
    if (auto refused = restore_secrets(text))
        return "Error writing file: " + *refused;
    auto place = place_judged(p, /*follow=*/true, /*make_folders=*/true);
    if (!place)
        return place.error().answer("Error writing file: ");
    // Asked again of the held place: the check by path above ran before the folder was opened, and
    // the name may lead to something else by now.
    if (place->existing && S_ISDIR(place->existing->st_mode))
        return fmt::format("Error writing file: \"{}\" resolved to {} which is a directory, not a file. Nothing "
                           "was written. Remove that directory or write to a file path inside it.",
                           path, p.string());
    std::optional<std::string> refused;
    // Read ahead of held::replace, since the record needs the old text. value_or("") makes a
    // missing file and a refused one look alike, which is why `refused` is tested next.
    std::string before = read_text(*this, *place, p, refused).value_or("");
    if (refused)
        return *refused;
    emit_tool_running("write_file", path);
    if (auto r = held::replace(*place, text); !r)
        return "Error writing file: " + r.error().message();
    if (diffs)
        diffs->push(diff_record(*this, "write", path, before, text, nullptr));
    return fmt::format("Written {} bytes to {}", text.size(), path);
}

// Replaces the first occurrence of `old_text` and leaves later ones alone: with "a=1, a=2", old
// "a=" and new "b=", the file becomes "b=1, a=2". The file must already exist, and no folder is
// made for it.
std::string Tools::edit_file(const std::string& path, const std::string& old_text, const std::string& new_text) const
{
    if (ascii_blank(path))
        return "Error: edit_file was called with an empty `path` argument, so nothing was edited. Send the tool call "
               "again with a real file path.";
    auto p = resolve_path(path);
    if (auto refused = gate_write(p))
        return *refused;
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec))
        return fmt::format(
            "Error editing file: \"{}\" resolves to {} which is a directory, not a file. Nothing was edited.", path,
            p.string());
    auto place = place_judged(p, /*follow=*/true, /*make_folders=*/false);
    // A refusal is passed on in its own words. Every other failure to reach the place is answered
    // as a file that was not found.
    if (!place && !place.error().refused.empty())
        return place.error().refused;
    if (!place || !place->existing)
        return "File not found: " + path;
    std::string old_s = old_text, new_s = new_text;
    // The model saw the file masked: put the secrets back on both sides.
    if (auto refused = restore_secrets(old_s))
        return "Error editing file: " + *refused;
    if (auto refused = restore_secrets(new_s))
        return "Error editing file: " + *refused;
    platform::UniqueFd fd(held::open_at(place->folder.get(), place->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return "Error reading file: " + std::error_code(errno, std::generic_category()).message();
    if (auto refused = judge_held(fd.get(), p, true))
        return *refused;
    auto read = held::read_all(fd.get());
    if (!read)
        return "Error reading file: " + read.error().message();
    std::string before = std::move(*read);
    // lossy_utf8 gives back the same bytes only for valid UTF-8, so a difference means that the
    // file cannot be edited as text.
    if (codec::lossy_utf8(before) != before)
        return "Error reading file: stream did not contain valid UTF-8";
    std::string after;
    if (secret_in_text(before)) {
        // A file holding a secret hidden from the model is edited as the
        // model was shown it, with placeholders for the secrets: a guess at
        // a secret's letters never matches, so whether an edit succeeds
        // tells nothing of them.
        std::string shown = hide_secrets(before);
        // The search uses `old_text` as the model sent it, not the restored `old_s`, because
        // `shown` holds placeholders where the secrets were.
        size_t at = shown.find(old_text);
        if (at == std::string::npos)
            return "Could not find the specified text to replace in " + path;
        shown.replace(at, old_text.size(), new_text);
        // The whole text is restored, not just the replaced part: every placeholder that
        // hide_secrets put into `shown` has to become its secret again before the file is written.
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
    // The new text goes in through the held place, as `fd` was opened for reading only.
    if (auto r = held::replace(*place, after); !r)
        return "Error editing file: " + r.error().message();
    if (diffs)
        diffs->push(diff_record(*this, "edit", path, before, after, "modified"));
    return fmt::format("Edited {} successfully", path);
}

}  // namespace pelunox::tools
