#pragma once
// Record ids and time stamps shared by every store.

#include <chrono>
#include <string>
#include <string_view>

namespace pelunox::stores {

// 12 lower-case hex digits: the first 48 bits of a random version-4 UUID.
std::string new_id();

// Now in UTC as RFC 3339: "2025-03-01T08:15:30+00:00", with 3, 6 or 9
// fraction digits only when the sub-second part is not zero.
std::string now_iso();
std::string format_iso(std::chrono::system_clock::time_point t);

// Whether an id may become part of a file name: 1 to 128 characters of
// A-Z a-z 0-9 _ - . :, not starting with a dot and holding no "..". Ids that
// fail are refused before any file operation.
bool is_safe_id(std::string_view id);

}  // namespace pelunox::stores
