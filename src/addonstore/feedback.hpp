#pragma once
// Feedback on a store addon (rate, comment, delete a comment, report): each
// builds one store URL from the addon's name and relays the call through
// store_json_call; nothing is kept locally.

#include <cstdint>
#include <filesystem>
#include <string>

#include "addonstore/client.hpp"
#include "core/awaitable.hpp"

namespace pelunox::addonstore {

Awaitable<StoreAnswer> store_rate(std::filesystem::path data_dir, std::string name, std::uint8_t stars);
Awaitable<StoreAnswer> store_comment(std::filesystem::path data_dir, std::string name, std::string text);
Awaitable<StoreAnswer> store_comment_delete(std::filesystem::path data_dir, std::string name, std::int64_t comment_id);
Awaitable<StoreAnswer> store_report(std::filesystem::path data_dir, std::string name, std::string reason,
                                    std::string description);

}  // namespace pelunox::addonstore
