/*
 * Keeps the channels in a map keyed by id and rewrites the whole of channels.json when they
 * change. Loading parses the file all or nothing, and a file that cannot be used is set aside
 * while the store starts empty. Once keep_tokens_in has supplied a secrets store, put and update
 * move plain secrets out of a channel's config and leave "secret:" references, which with_secrets
 * turns back into values on a copy. The store does no locking itself; the connector manager wraps
 * it in Locked.
 */
#include "connectors/store.hpp"

#include <algorithm>

#include "core/json/json_tree.hpp"
#include "core/json/record.hpp"
#include "core/log.hpp"
#include "core/text/utf8.hpp"
#include "secrets/secrets_store.hpp"
#include "stores/files.hpp"

namespace pelunox::connectors {

namespace {

constexpr std::string_view secret_prefix = "secret:";

// True for empty text too. Load uses it to treat a blank file as a store without channels rather
// than as a corrupt one.
bool only_json_space(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The channels of the file's text, or why it cannot be read. The whole text
// fails on one bad record, as it would leave the store half-known.
Result<std::map<std::string, Channel, std::less<>>> parse_channels(std::string_view text)
{
    if (!utf8_valid(text))
        return fail("not valid UTF-8");
    // A byte-order mark is valid UTF-8, so the check above lets it pass and it needs its own
    // message.
    if (text.starts_with("\xEF\xBB\xBF"))
        return fail("starts with a byte-order mark");
    auto tree = json::parse_json_tree(text);
    if (!tree)
        return fail(tree.error().message());
    if (tree->kind != json::JsonNode::Kind::Object)
        return fail("not a JSON object");
    std::map<std::string, Channel, std::less<>> out;
    // A key with a slash overrides the record's own id with the part after the first slash:
    // "team/tg-main" becomes "tg-main". Without a slash the id inside the record counts, not the
    // key. When two keys end in the same id, the later member replaces the earlier one.
    for (const auto& [name, node] : tree->members) {
        json::ReadContext ctx(text);
        // Puts the channel's key into the read context, so that a bad field is reported with the
        // channel it belongs to.
        ctx.push_key(name);
        Channel channel;
        if (!json::read_record(node, channel, ctx))
            return fail(ctx.error()->to_string());
        // Older files keyed channels "<scope>/<id>".
        if (auto slash = name.find('/'); slash != std::string::npos)
            channel.id = name.substr(slash + 1);
        // The key is copied out first because the channel itself is moved in the same call.
        std::string id = channel.id;
        out.insert_or_assign(std::move(id), std::move(channel));
    }
    return out;
}

}  // namespace

fs::path channels_path(const fs::path& data_dir) { return data_dir / "data" / "channels.json"; }

ChannelStore ChannelStore::load(const fs::path& data_dir)
{
    ChannelStore store(channels_path(data_dir));
    auto text = stores::read_text_file(store.path_);
    if (!text) {
        // Setting the file aside comes before returning the empty store, since the next write
        // would otherwise replace the channels that could not be read.
        stores::set_aside_corrupt(store.path_, text.error().message());
        return store;
    }
    if (!*text || only_json_space(**text))
        return store;
    auto channels = parse_channels(**text);
    if (!channels) {
        stores::set_aside_corrupt(store.path_, channels.error().message());
        return store;
    }
    store.channels_ = std::move(*channels);
    return store;
}

std::optional<Channel> ChannelStore::get(std::string_view id) const
{
    auto it = channels_.find(id);
    if (it == channels_.end())
        return std::nullopt;
    return it->second;
}

// Ids are unique across the whole store, so the first argument plays no part in the lookup.
std::optional<Channel> ChannelStore::get_in(std::string_view, std::string_view id) const { return get(id); }

std::vector<Channel> ChannelStore::list() const
{
    std::vector<Channel> out;
    out.reserve(channels_.size());
    for (const auto& [id, channel] : channels_)
        out.push_back(channel);
    sort_channels(out);
    return out;
}

Result<void> ChannelStore::put(const Channel& channel)
{
    // Checked before anything changes, so a rejected id leaves both the map and the file as they
    // were.
    TRY(check_channel_id(channel.id));
    Channel copy = channel;
    // Works on the copy: the caller's channel keeps its plain values, while the map and the file
    // get the references.
    move_secrets(copy);
    channels_.insert_or_assign(copy.id, std::move(copy));
    return write();
}

Result<void> ChannelStore::remove(std::string_view id)
{
    // An unknown id is not an error; the file is written all the same, and the result tells only
    // whether that write worked.
    if (auto it = channels_.find(id); it != channels_.end())
        channels_.erase(it);
    return write();
}

void ChannelStore::set_state(std::string_view id, Json state)
{
    auto it = channels_.find(id);
    if (it == channels_.end())
        return;
    // Replaces the whole state rather than merging it. The config is untouched, so no secrets need
    // moving here.
    it->second.state = std::move(state);
    save();
}

bool ChannelStore::update(std::string_view id, const std::function<bool(Channel&)>& change)
{
    auto it = channels_.find(id);
    if (it == channels_.end())
        return false;
    // The change runs on a copy, so a callback that returns false or throws leaves the stored
    // channel untouched. In the false case the result is still true, as it says that the channel
    // exists, not that it changed.
    Channel copy = it->second;
    if (!change(copy))
        return true;
    // Undoes any change of the id, which would otherwise disagree with the map key. This must
    // precede move_secrets, which builds the secret names from the id.
    copy.id = it->first;
    move_secrets(copy);
    it->second = std::move(copy);
    save();
    return true;
}

Result<void> ChannelStore::write()
{
    // The keys written are the bare ids, so a file that used "<scope>/<id>" keys takes the newer
    // form at its first write.
    Json doc = Json::object();
    for (const auto& [id, channel] : channels_)
        doc[id] = channel.to_json();
    // A failed write leaves the previous file in place; memory keeps the change.
    return stores::atomic_write_text(path_, to_pretty_json(doc));
}

void ChannelStore::keep_tokens_in(std::shared_ptr<secrets::SecretsStore> secrets,
                                  std::function<bool(std::string_view connector)> is_native)
{
    // Both members must be set before the loop, because move_token does nothing while either is
    // empty. The loop catches channels loaded earlier with their tokens still in plain text.
    secrets_ = std::move(secrets);
    is_native_ = std::move(is_native);
    bool moved = false;
    // move_secrets stands on the left of the || so that it runs for every channel; the other way
    // round, the first move would skip the rest.
    for (auto& [id, channel] : channels_)
        moved = move_secrets(channel) || moved;
    if (moved)
        save();
}

bool ChannelStore::move_token(Channel& channel)
{
    if (!secrets_ || !is_native_ || !channel.config.is_object())
        return false;
    auto it = channel.config.find("token_ref");
    if (it == channel.config.end() || !it->is_string())
        return false;
    const std::string& token = it->get_ref<const std::string&>();
    // Skipping values that already are references makes repeated calls harmless: a second pass
    // changes nothing and reports no move.
    if (token.empty() || token.starts_with(secret_prefix) || !is_native_(channel.connector))
        return false;
    // For channel tg-main the token is stored as "channel.tg-main.token" and token_ref becomes
    // "secret:channel.tg-main.token". The name depends only on the id, so a new token takes the
    // place of the old one. The config is changed only after the store has accepted the token.
    std::string name = "channel." + channel.id + ".token";
    if (auto stored = secrets_->set(name, token); !stored) {
        // The token stays where it was rather than being lost; the message
        // names the channel, never the token.
        log::linef("connectors", "cannot move the bot token of channel '{}' into the secrets store: {}", channel.id,
                   stored.error().message());
        return false;
    }
    *it = std::string(secret_prefix) + name;
    return true;
}

bool ChannelStore::move_secrets(Channel& channel)
{
    // Runs first because token_ref follows its own rule, tied to native connectors. A token moved
    // here is already a reference when the loop reaches it.
    bool moved = move_token(channel);
    if (!secrets_ || !channel.config.is_object())
        return moved;
    for (auto& [key, value] : channel.config.items()) {
        if (!secrets::is_secret_name(key) || !value.is_string())
            continue;
        const std::string& text = value.get_ref<const std::string&>();
        // `text` refers into `value`, so it must not be used after the assignment below.
        if (text.empty() || secrets::is_secret_ref(text))
            continue;
        std::string name = "channel." + channel.id + "." + key;
        if (auto stored = secrets_->set(name, text); !stored) {
            log::linef("connectors", "cannot move the setting '{}' of channel '{}' into the secrets store: {}", key,
                       channel.id, stored.error().message());
            // One setting that cannot be stored stays in plain text, and the remaining ones are
            // still tried.
            continue;
        }
        value = std::string(secret_prefix) + name;
        moved = true;
    }
    return moved;
}

Channel ChannelStore::with_secrets(Channel channel) const
{
    if (!secrets_ || !channel.config.is_object())
        return channel;
    // A reference that cannot be resolved stays in the config as its "secret:" text. The channel
    // was taken by value, so the opened secrets exist just in the returned copy and do not reach
    // the map or the file from here.
    for (auto& [key, value] : channel.config.items())
        if (secrets::is_secret_name(key) && value.is_string() &&
            secrets::is_secret_ref(value.get_ref<const std::string&>()))
            if (auto opened = secrets::resolve_ref(*secrets_, value.get_ref<const std::string&>()))
                value = std::move(*opened);
    return channel;
}

}  // namespace pelunox::connectors
