#include "tools/unconfined.hpp"

#include <cctype>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "platform/confine.hpp"
#include "platform/ports.hpp"

namespace pelunox::tools {

namespace {

// Whether `number` stands in `text` as a number of its own (no digit
// before or after it).
bool names_number(std::string_view text, std::string_view number)
{
    for (size_t at = text.find(number); at != std::string_view::npos; at = text.find(number, at + 1)) {
        bool before = at > 0 && std::isdigit(static_cast<unsigned char>(text[at - 1]));
        size_t end = at + number.size();
        bool after = end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]));
        if (!before && !after)
            return true;
    }
    return false;
}

// A number in `text` that is a port of the block on which something listens.
std::optional<std::uint16_t> listened_port_named(std::string_view text, platform::PortRange range)
{
    if (range.empty())
        return std::nullopt;
    for (size_t at = 0; at < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[at]))) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end - at <= 5) {
            unsigned long n = std::stoul(std::string(text.substr(at, end - at)));
            if (n <= 65535 && range.contains(static_cast<std::uint16_t>(n)) &&
                !platform::port_is_free(static_cast<std::uint16_t>(n)))
                return static_cast<std::uint16_t>(n);
        }
        at = end;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> unconfined_objection(std::string_view command)
{
    auto s = platform::confine::status();
    if (s.active)
        return std::nullopt;
    const std::string why = "this system cannot keep the model's commands from the manager's own API and data "
                            "(" + (s.reason.empty() ? std::string("no confinement") : s.reason) + ")";
    // Only what is left open: the ports where they are not closed, the
    // folders where they are not hidden.
    if (!s.network) {
        for (auto port : s.ports)
            if (names_number(command, std::to_string(port)))
                return fmt::format("it names port {}, the manager's own; {}", port, why);
        // Of the services' block, the ports a service listens on now.
        if (auto port = listened_port_named(command, s.port_range))
            return fmt::format("it names port {}, a service of the manager's; {}", *port, why);
    }
    if (!s.files) {
        for (const auto& folder : s.hidden)
            if (command.find(folder) != std::string_view::npos)
                return fmt::format("it names {}, a folder of the manager's; {}", folder, why);
        for (std::string_view word : {"PELUNOX_DATA_DIR", "protect.key"})
            if (command.find(word) != std::string_view::npos)
                return fmt::format("it names {}; {}", word, why);
    }
    return std::nullopt;
}

}  // namespace pelunox::tools
