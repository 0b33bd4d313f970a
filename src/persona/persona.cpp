/*
 * Keeps one profile text per company on disk and turns it into a prompt block. Readers go from
 * persona_path_for through current_for to persona_hint_for, and a blank profile counts as none.
 * Writing prepares a complete temporary file first, then shifts the numbered backups and renames
 * the new file into place.
 */
#include "persona/persona.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "models/company_ids.hpp"
#include "stores/files.hpp"

namespace pelunox::persona {

namespace fs = std::filesystem;

namespace {

bool is_default(std::string_view company_id)
{
    return models::normalize_company_id(company_id) == models::default_company_id;
}

std::string os_error(std::string_view what, const fs::path& path, int err)
{
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(err));
}

// Writes the text to a new file "<name>.XXXXXX.md.tmp" beside the profile
// and flushes it; returns its path.
Result<fs::path> write_temporary(const fs::path& profile, std::string_view text)
{
    // The temporary file shares the profile's folder, so the final rename stays within one file
    // system and can replace the profile in one step.
    std::string pattern = (profile.parent_path() / (profile.stem().string() + ".XXXXXX.md.tmp")).string();
    // 7 is the length of ".md.tmp", the part after the X's; mkstemps fills them in within pattern,
    // which then holds the real file name.
    int fd = ::mkstemps(pattern.data(), 7);
    if (fd < 0)
        return fail(os_error("cannot create", pattern, errno));
    fs::path tmp = pattern;
    // The error number comes in as an argument because close and unlink may overwrite errno.
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(os_error("cannot write", tmp, err));
    };
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 is reported as EIO; otherwise the loop could repeat without
        // progress.
        if (n <= 0)
            return abandon(n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
    }
    // The bytes must reach the disk before the rename, or a crash could leave the profile's name
    // on an incomplete file.
    if (::fsync(fd) != 0)
        return abandon(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(os_error("cannot write", tmp, err));
    }
    return tmp;
}

fs::path backup(const fs::path& profile, int n)
{
    return fs::path(profile.string() + "." + std::to_string(n));
}

}  // namespace

fs::path persona_path_for(const fs::path& data_dir, std::string_view company_id)
{
    std::string name =
        is_default(company_id) ? "persona.md" : "persona-" + models::sanitize_company_id(company_id) + ".md";
    return data_dir / "ai" / name;
}

std::optional<std::string> current_for(const fs::path& data_dir, std::string_view company_id)
{
    auto text = stores::read_text_file(persona_path_for(data_dir, company_id));
    // The trimmed text serves only for the blank test; the caller gets the text with its outer
    // whitespace.
    if (!text || !*text || unicode_trim(**text).empty())
        return std::nullopt;
    return std::move(**text);
}

std::string persona_hint_for(const fs::path& data_dir, std::string_view company_id)
{
    auto text = current_for(data_dir, company_id);
    if (!text)
        return "";
    return fmt::format("\n\n=== USER PROFILE (long-term \xE2\x80\x94 always consider this) ===\n{}\n===",
                       unicode_trim(*text));
}

// With profile D and backups C, B, A, a successful write of E leaves E in the profile and D, C, B
// as backups 1 to 3. Linking D rather than moving it means the profile's name exists throughout.
Result<void> write_persona_for(const fs::path& data_dir, std::string_view company_id, std::string_view text)
{
    fs::path profile = persona_path_for(data_dir, company_id);
    (void)stores::create_private_dir(profile.parent_path());
    fs::path tmp = TRY(write_temporary(profile, text));

    // Oldest first; a missing source is skipped and failures are ignored.
    ::rename(backup(profile, 2).c_str(), backup(profile, 3).c_str());
    ::rename(backup(profile, 1).c_str(), backup(profile, 2).c_str());
    ::link(profile.c_str(), backup(profile, 1).c_str());

    if (::rename(tmp.c_str(), profile.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(os_error("cannot replace", profile, err));
    }
    // Flushing the folder makes the renames themselves durable. This is best effort: the new
    // profile is already in place, so a failure here is not reported.
    if (int dir = ::open(profile.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::string persona_watermark_key(std::string_view company_id)
{
    return is_default(company_id) ? "__persona__" : "__persona__" + models::sanitize_company_id(company_id);
}

}  // namespace pelunox::persona
