#include "connectors/catalog.hpp"

#include "core/text/unicode.hpp"

namespace pelunox::connectors {

namespace {

// A stored value placed on one line of the catalogue: line breaks and tabs
// become spaces, so a title or description cannot start a line of its own.
std::string one_line(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view sep)
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += sep;
        out += items[i];
    }
    return out;
}

std::string interface_line(const InterfaceDef& iface)
{
    std::vector<std::string> args;
    for (const auto& a : iface.args)
        args.push_back(a.name + ": " + a.type + (a.required ? " (required)" : ""));
    return "    interface " + iface.name + "(" + joined(args, ", ") + ") \u2014 " + one_line(iface.description) + "\n";
}

std::string routing_line(const ChannelRouting& r)
{
    if (r.mode == "workflow")
        return "    inbound routing: workflow " + r.workflow + "\n";
    if (r.mode == "group")
        return "    inbound routing: group " + r.group + "\n";
    if (r.mode == "staff")
        return "    inbound routing: staff " + (r.default_staff.empty() ? std::string("(none)") : r.default_staff) + "\n";
    return {};
}

}  // namespace

std::string channel_catalog_text(const ChannelStore& store)
{
    auto channels = store.list();
    if (channels.empty())
        return "No channels are connected right now.";
    std::string out;
    for (const Channel& c : channels) {
        if (!c.enabled)
            continue;
        out += "- " + c.id + " (connector: " + c.connector + ", title: \"" + one_line(c.title) + "\")\n";
        for (const auto& iface : c.capabilities.interfaces)
            out += interface_line(iface);
        if (!c.allow_from.empty())
            out += "    trusted recipients (allow_from): " + joined(c.allow_from, ", ") + "\n";
        out += routing_line(c.routing);
    }
    out.resize(unicode_trim_end(out).size());
    return out;
}

std::string available_channel_ids(const ChannelStore& store)
{
    auto channels = store.list();
    if (channels.empty())
        return "no channels are connected";
    std::vector<std::string> ids;
    for (const Channel& c : channels)
        ids.push_back(c.id);
    return joined(ids, ", ");
}

Json channel_listing_json(const Channel& channel)
{
    Json ignored = Json::array();
    for (const auto& p : channel.ignore)
        ignored.push_back(Json{{"peer", p.peer}, {"title", p.title}});
    Json interfaces = Json::array();
    for (const auto& iface : channel.capabilities.interfaces) {
        Json args = Json::array();
        for (const auto& a : iface.args)
            args.push_back(Json{{"name", a.name}, {"type", a.type}, {"required", a.required}, {"description", a.description}});
        interfaces.push_back(
            Json{{"name", iface.name}, {"title", iface.title}, {"description", iface.description}, {"args", args}});
    }
    const auto& r = channel.routing;
    Json out = Json::object();
    out["id"] = channel.id;
    out["connector"] = channel.connector;
    out["title"] = channel.title;
    out["enabled"] = channel.enabled;
    out["allow_from"] = channel.allow_from;
    out["ignored"] = std::move(ignored);
    out["routing"] = Json{{"mode", r.mode}, {"default_staff", r.default_staff}, {"group", r.group}, {"workflow", r.workflow}};
    out["interfaces"] = std::move(interfaces);
    return out;
}

Json ignore_entries_json(const Channel& channel)
{
    Json out = Json::array();
    for (const auto& p : channel.ignore)
        out.push_back(Json{{"peer", p.peer}, {"title", p.title}, {"at", p.at}});
    return out;
}

Json channel_ignore_listing_json(const Channel& channel)
{
    Json out = Json::object();
    out["channel"] = channel.id;
    out["ignored"] = ignore_entries_json(channel);
    return out;
}

Json ignored_peer_row_json(const IgnoredPeer& peer)
{
    Json out = Json::object();
    out["peer"] = peer.peer;
    out["title"] = peer.title;
    out["at"] = peer.at;
    out["aliases"] = peer.aliases;
    return out;
}

}  // namespace pelunox::connectors
