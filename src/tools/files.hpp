#pragma once
// The pager and the table of contents shared by read_file and
// read_document.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pelunox::tools::files {

// Numbered lines from `offset` (1-based), at most `limit` lines and about
// 50 KB, with a footer saying how to go on.
std::string file_read_lines(std::string_view text, uint64_t offset, uint64_t limit);
// Headings and declarations with their line numbers.
std::string file_toc(std::string_view text);

}  // namespace pelunox::tools::files
