#pragma once
// Codes from the user's paired phone: the recent texts that a phone plugin
// reports through its tool "mobile_recent_texts", and the code of the
// current sign-in picked from them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/awaitable.hpp"
#include "secretary/core/forward.hpp"

namespace pelunox::plugins {
class PluginManager;
}

namespace pelunox::secretary::login {

// One text as the phone reports it; `kind` "sms" marks a text message.
struct PhoneText {
    std::string kind;
    std::string text;

    bool operator==(const PhoneText&) const = default;
};

// The phone's recent texts, in the plugin's order; `since_ms` (Unix
// milliseconds) is passed on only when above 0. Any failure (no plugin with
// the tool, an error answer, output that is not JSON or has no "texts"
// list) gives an empty list; nothing is reported.
Awaitable<std::vector<PhoneText>> phone_recent_texts(std::shared_ptr<plugins::PluginManager> plugins,
                                                     std::int64_t since_ms, std::uint64_t limit);

// The code of the current sign-in among the last 40 texts: those that name
// the app's display title first, then in the phone's order; a text counts
// when it names the app, is an "sms" or mentions a code. Codes in `tried`
// are passed over.
Awaitable<std::optional<std::string>> otp_from_phone(std::shared_ptr<plugins::PluginManager> plugins,
                                                     const WebAppProfile& app, std::vector<std::string> tried,
                                                     std::int64_t since_ms);

}  // namespace pelunox::secretary::login
