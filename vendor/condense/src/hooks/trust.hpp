#pragma once
// The trust gate of filter files. A project or global filter file counts only
// while its exact bytes match the SHA-256 digest recorded for it in the trust
// store ("trusted_filters.json" in the folder "condense" of the user's local
// data folder), or under the continuous-integration override
// (CONDENSE_TRUST_PROJECT_FILTERS=1 with one of CI, GITHUB_ACTIONS,
// GITLAB_CI, JENKINS_URL, BUILDKITE set). This system only reads the store.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace pelunox::condense::trust {

struct TrustEntry {
    std::string sha256;
    std::string trusted_at;
};

struct TrustStore {
    uint32_t version = 0;
    std::map<std::string, TrustEntry> trusted;
};

struct TrustStatus {
    enum class Kind { Trusted, Untrusted, ContentChanged, EnvOverride };
    Kind kind = Kind::Untrusted;
    std::string expected;  // ContentChanged: the recorded digest
    std::string actual;    // ContentChanged: the digest of the current bytes
};

// ("project", ".condense/filters.toml") and, when the user configuration
// folder is known, ("global", <config>/condense/filters.toml).
std::vector<std::pair<std::string, std::filesystem::path>> gated_filter_paths_labeled();

// The verdict on one file, with the file's text exactly for Trusted and
// EnvOverride; an error when the path cannot be canonicalised, or when the
// override is in force and the file cannot be read.
Result<std::pair<TrustStatus, std::optional<std::string>>> check_trust_with_content(
    const std::filesystem::path& path);

Result<TrustStore> read_store();
Result<std::filesystem::path> store_path();
Result<std::string> canonical_key(const std::filesystem::path& path);
// Parses the text of a trust store.
Result<TrustStore> parse_store(std::string_view text);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace pelunox::condense::trust
