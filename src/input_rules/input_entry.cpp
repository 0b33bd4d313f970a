/*
 * Turns a channel record into the input entries that stand for it, and takes entry ids apart
 * again. entry_from_channel derives the kind first, from the connector and the configured input,
 * since the feeds, the filterable flag and the sender identification depend on it.
 * entries_from_channel copies that entry for each selected capability and replaces what differs.
 * Nothing is cached, so a changed channel shows in the next call.
 */
#include "input_rules/input_entry.hpp"

#include <algorithm>

#include "core/text/unicode.hpp"

namespace pelunox::input_rules {

namespace {

// The text under `key` of the channel's config; empty when missing or not a text.
std::string config_text(const connectors::Channel& channel, const char* key)
{
    if (!channel.config.is_object())
        return {};
    auto it = channel.config.find(key);
    return it != channel.config.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_device_channel(const connectors::Channel& channel)
{
    return channel.connector == "pelunox-mobile" || channel.connector.starts_with("plugin:");
}

// The order decides: a web app channel is social whatever its input says. A device channel needs
// the exact input "notification" or "sms"; with an empty input, or one such as "sms/in", it falls
// through to "other".
std::string kind_of(const connectors::Channel& channel, const std::string& input)
{
    if (is_webapp_channel(channel))
        return "social";
    if (is_device_channel(channel) && input == "notification")
        return "notification";
    if (is_device_channel(channel) && input == "sms")
        return "social";
    const auto& c = channel.connector;
    if (c == "email" || c == "whatsapp" || c == "pelunox-email" || c == "pelunox-whatsapp")
        return "social";
    return "other";
}

// The first non-empty value wins: the configured web app, then the device, then the connector. A
// channel with none of them has an empty source, which joined_source then leaves out together with
// the separator.
std::string source_of(const connectors::Channel& channel)
{
    if (auto app = config_text(channel, "webapp"); !app.empty())
        return "web app \u00b7 " + app;
    if (auto device = config_text(channel, "device_id"); !device.empty())
        return "device \u00b7 " + device;
    if (!channel.connector.empty())
        return "connector \u00b7 " + channel.connector;
    return {};
}

// Returns how a sender is identified and whether that identifier is stable; only web app channels
// give false. The substring tests also cover prefixed connectors, so "pelunox-email" yields
// "address".
std::pair<std::string, bool> uid_of(const connectors::Channel& channel, const std::string& kind,
                                    const std::string& input)
{
    const auto& c = channel.connector;
    if (is_webapp_channel(channel))
        return {"name-hash", false};
    if (kind == "social" && input == "sms")
        return {"phone", true};
    if (kind == "notification")
        return {"package", true};
    if (c.find("whatsapp") != std::string::npos || c.find("email") != std::string::npos)
        return {"address", true};
    if (c != "telegram-api")
        return {"id", true};
    return {"platform-id", true};
}

std::vector<std::string> feeds_for(const std::string& id, const std::string& kind)
{
    std::vector<std::string> feeds{id};
    if (kind == "social")
        feeds.push_back(filtered_feed(id));
    return feeds;
}

// "<channel title> · <own source>", or whichever of the two is not empty.
std::string joined_source(const std::string& title, const std::string& source)
{
    if (!title.empty() && !source.empty())
        return title + " \u00b7 " + source;
    return title.empty() ? source : title;
}

}  // namespace

bool is_webapp_channel(const connectors::Channel& channel)
{
    return channel.connector == "secretary-webapp" || channel.id.starts_with("secretary-");
}

Json InputEntry::to_json() const { return json::write_record(*this); }

tl::expected<InputEntry, json::ReadError> InputEntry::from_json_text(std::string_view text)
{
    return json::read_json_record<InputEntry>(text);
}

InputEntry entry_from_channel(const connectors::Channel& channel)
{
    const std::string input = config_text(channel, "input");
    InputEntry e;
    e.id = channel.id;
    e.channel = channel.id;
    e.kind = kind_of(channel, input);
    e.title = channel.title.empty() ? channel.id : channel.title;
    e.source = source_of(channel);
    e.workspace = channel.workspace;
    e.enabled = channel.enabled;
    e.filterable = e.kind == "social";
    e.feeds = feeds_for(e.id, e.kind);
    for (const auto& peer : channel.ignore) {
        Json row = Json::object();
        row["peer"] = peer.peer;
        row["title"] = peer.title;
        row["at"] = peer.at;
        row["aliases"] = peer.aliases;
        e.ignored.push_back(std::move(row));
    }
    e.allow_from = channel.allow_from;
    // uid_of reads e.kind, so this has to come after the kind is set.
    std::tie(e.uid, e.uid_stable) = uid_of(channel, e.kind, input);
    return e;
}

std::vector<InputEntry> entries_from_channel(const connectors::Channel& channel)
{
    InputEntry own = entry_from_channel(channel);
    const std::string input = config_text(channel, "input");
    std::vector<InputEntry> out;
    for (const auto& cap : channel.capabilities.inputs) {
        // An empty configured input is a prefix of every id and so selects all capabilities, while
        // "sms" selects both "sms/in" and "sms/out".
        if (!cap.id.starts_with(input))
            continue;
        InputEntry e = own;
        // The first selected capability keeps the plain channel id. For channel "phone" with
        // "sms/in" and "sms/out" selected, the ids are "phone" and "phone/sms.out".
        if (!out.empty()) {
            std::string dotted = cap.id;
            std::replace(dotted.begin(), dotted.end(), '/', '.');
            e.id = channel.id + "/" + dotted;
        }
        e.title = cap.title.empty() ? cap.id : cap.title;
        e.source = joined_source(channel.title, own.source);
        // The copied feeds still carry the channel's own id, so they are rebuilt from the id set
        // above. The kind stays that of the channel.
        e.feeds = feeds_for(e.id, e.kind);
        out.push_back(std::move(e));
    }
    // Moving the own entry is fine here, as nothing reads it afterwards. Its source goes out
    // without the channel title in front.
    if (out.empty())
        out.push_back(std::move(own));
    return out;
}

InputEntry base_entry_for(const connectors::Channel& channel)
{
    InputEntry e = entry_from_channel(channel);
    e.source = joined_source(channel.title, e.source);
    return e;
}

// Goes through the full entry, so the answer always agrees with the kind that entries report.
bool is_social_channel(const connectors::Channel& channel) { return entry_from_channel(channel).kind == "social"; }

// Only one leading "secretary-" is dropped: "secretary-mail" becomes "secretary_mail", and "phone"
// becomes "secretary_phone".
std::string filtered_feed(std::string_view id)
{
    constexpr std::string_view prefix = "secretary-";
    if (id.starts_with(prefix))
        id.remove_prefix(prefix.size());
    return "secretary_" + std::string(id);
}

std::string channel_of_entry(std::string_view entry_id)
{
    // Without a slash, find returns npos and substr keeps the whole id.
    return std::string(entry_id.substr(0, entry_id.find('/')));
}

// "tg/group: 42" gives ("group", "42"). A capability id such as "phone/sms.out" matches neither
// prefix and gives none, as does a blank id after the colon. Later slashes or colons stay part of
// the returned id.
std::optional<std::pair<std::string, std::string>> entry_refinement(std::string_view entry_id)
{
    auto slash = entry_id.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = entry_id.substr(slash + 1);
    for (std::string_view kind : {"group", "chat"}) {
        std::string prefix = std::string(kind) + ":";
        if (!rest.starts_with(prefix))
            continue;
        auto id = unicode_trim(rest.substr(prefix.size()));
        if (id.empty())
            return std::nullopt;
        return std::pair{std::string(kind), std::string(id)};
    }
    return std::nullopt;
}

}  // namespace pelunox::input_rules
