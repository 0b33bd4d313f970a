#pragma once
// What a refresh leaves out and its limits: 19 folder names never entered,
// lock files and minified names passed over, 46 binary extensions (compared
// in ASCII lower case), the size and count limits.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelunox::workspace_index {

inline constexpr size_t kMaxFiles = 8000;
inline constexpr uint64_t kMaxTotalBytes = 8'000'000;
inline constexpr uint64_t kMaxTextFileBytes = 4'194'304;
inline constexpr uint64_t kMaxDocumentBytes = 25'165'824;
inline constexpr size_t kMaxTextChars = 500'000;

inline constexpr std::string_view kTooManyFilesReason = "more than 8000 files";
inline constexpr std::string_view kSizeCapReason = "total indexed content exceeds the size cap";

// Exact, case-sensitive.
bool is_ignored_folder(std::string_view name);
// The lock-file names and names ending in ".min.js", ".min.css" or ".map".
bool is_ignored_file_name(std::string_view name);
// The part after the last dot; none without a dot or when the only dot is
// the first character.
std::optional<std::string_view> file_extension(std::string_view name);
// One of the 46 extensions, compared after ASCII lower-casing.
bool is_ignored_extension(std::string_view extension);

}  // namespace pelunox::workspace_index
