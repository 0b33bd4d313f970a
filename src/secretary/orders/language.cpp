#include "secretary/orders/language.hpp"

#include <fmt/format.h>

#include "auth_pelunox/account.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "agents/standing_orders.hpp"
#include "stores/files.hpp"

namespace pelunox::secretary::orders {

std::string user_app_language() { return user_app_language(stores::data_dir()); }

std::string user_app_language(const std::filesystem::path& data_dir)
{
    return ascii_lower(unicode_trim(auth_pelunox::load_auth(data_dir).language));
}

std::string_view language_display_name(std::string_view code)
{
    if (code == "en")
        return "English";
    if (code == "zh")
        return "Chinese";
    return "Persian (Farsi)";
}

std::string language_standing_order() { return language_standing_order_for(user_app_language()); }

std::string language_standing_order_for(std::string_view code)
{
    const std::string_view name = language_display_name(code);
    return fmt::format(
        "## Language \u2014 every message follows the office's app language (always on)\n"
        "\n"
        "The office's app language is {0} (set in Settings \u2192 Language). Write EVERY outgoing message in {0}:\n"
        "to the manager on any app and to any client on any channel, greeting replies included, whatever the\n"
        "language of the message you answer. This replaces any older standing-order wording that names a fixed\n"
        "language.\n"
        "\n"
        "The only exception: the manager set a different language for one conversation, directly in that chat or\n"
        "through a memory or an earlier message of that chat. That conversation follows the manager's choice;\n"
        "every other conversation stays in {0}.",
        name);
}

void install_language_order(agents::StandingOrderSources& orders)
{
    orders.language = [] { return language_standing_order(); };
}

}  // namespace pelunox::secretary::orders
