#pragma once
// The Secretary's standing orders ("brief.md"): rendered once with the
// manager's own number, and later only that number's line is rewritten, so
// the user's own edits of the brief survive.
//
//   std::string brief = orders::render_brief(config.user_mobile);
//   orders::refresh_brief_boss_line(staff_folder, "+49 170 1234567");

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::secretary::orders {

// The head, router and outbound parts, each without trailing white space,
// joined by one line break; the number stands on the boss line as given
// (untrimmed), "(not set yet)" when it is blank. No trailing line break.
std::string render_brief(std::string_view boss_number);

// Replaces the first boss line of "brief.md" in `folder` with one holding
// the number; writes only when there was such a line. Reports nothing.
void refresh_brief_boss_line(const std::filesystem::path& folder, std::string_view boss_number);

// The text cut into lines that keep their line break; a last piece without
// one is kept when it is not empty.
std::vector<std::string_view> lines_inclusive(std::string_view text);

}  // namespace pelunox::secretary::orders
