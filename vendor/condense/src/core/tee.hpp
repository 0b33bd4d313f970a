#pragma once
// Full-output tee files: a filter that cuts a long list saves the whole list
// to "{seconds}_{slug}.log" in the tee directory and adds a hint naming the
// file in a form a shell accepts. Best effort: whenever anything stands in
// the way no file is written and the caller leaves the hint out.
//
// Files are created with mode 0600 under a temporary name (O_EXCL |
// O_NOFOLLOW) and renamed into place, so a planted link is never followed.
// Secrets: while a TeeHiderScope is alive on a thread, every tee file written
// on that thread holds the content after that scope's hider ran over it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "condense/src/core/config.hpp"

namespace pelunox::condense::tee {

// Replaces the secrets in a text (the guard's hiding, for one run).
using SecretHider = std::function<std::string(std::string_view)>;

class TeeHiderScope {
public:
    explicit TeeHiderScope(SecretHider hider);
    ~TeeHiderScope();
    TeeHiderScope(const TeeHiderScope&) = delete;
    TeeHiderScope& operator=(const TeeHiderScope&) = delete;

private:
    SecretHider previous_;
};

// "[full output: {path}]", or nothing when no file was written.
std::optional<std::string> force_tee_hint(std::string_view content, std::string_view slug);
// "[see remaining: tail -n +{first_line} {path}]", or nothing.
std::optional<std::string> force_tee_tail_hint(std::string_view content, std::string_view slug, uint64_t first_line);
// Writes the tee file; its path, or nothing.
std::optional<std::filesystem::path> force_tee_path(std::string_view content, std::string_view slug);

// CONDENSE_TEE_DIR, else the configured directory, else
// <local data folder>/condense/tee; nothing when none is known.
std::optional<std::filesystem::path> get_tee_dir(const Config& config);
bool create_tee_dir(const std::filesystem::path& dir);
std::optional<std::filesystem::path> write_tee_file(std::string_view content, std::string_view slug,
                                                    const std::filesystem::path& dir, uint64_t max_file_size,
                                                    uint64_t max_files);
std::string sanitize_slug(std::string_view slug);
void cleanup_old_files(const std::filesystem::path& dir, uint64_t max_files);
// "~/..." under the home folder; quoted for a shell when it needs quoting.
std::string display_shell_path(const std::filesystem::path& path);
std::string escape_double_quoted_path(std::string_view text);

}  // namespace pelunox::condense::tee
