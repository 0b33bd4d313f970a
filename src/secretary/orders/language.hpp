#pragma once
// The "Language" standing order: every outgoing message of the Secretary is
// written in the office's app language (the language of the stored sign-in
// record), whatever the language of the message it answers. It is computed
// on each call and never stored.

#include <filesystem>
#include <string>
#include <string_view>

#include "agents/standing_orders.hpp"

namespace pelunox::secretary::orders {

// The office's app language code, trimmed and lower-cased; empty when the
// sign-in record has none. Without a folder, the data directory's.
std::string user_app_language();
std::string user_app_language(const std::filesystem::path& data_dir);

// "en" -> "English", "zh" -> "Chinese", anything else "Persian (Farsi)";
// the code is compared exactly.
std::string_view language_display_name(std::string_view code);

// The order for the office's app language, and for a given code (compared
// exactly, without trimming or lower-casing).
std::string language_standing_order();
std::string language_standing_order_for(std::string_view code);

// Makes the persona catalogue append language_standing_order() to the
// Secretary's persona, for the root whose sources these are (once at
// start-up).
void install_language_order(agents::StandingOrderSources& orders);

}  // namespace pelunox::secretary::orders
