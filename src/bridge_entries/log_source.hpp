#pragma once
// The source name of every line the relay bridge client writes.

namespace pelunox::bridge_entries {

inline constexpr const char* kLog = "bridge-entries";

}  // namespace pelunox::bridge_entries
