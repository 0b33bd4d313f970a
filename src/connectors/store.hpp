#pragma once
// Every configured channel, in memory and mirrored to "data/channels.json"
// of the data directory: one JSON object from channel id to channel record,
// pretty-printed, written whole (mode 0600) after every change.
//
// The store has no lock of its own: its owner (the connector manager) keeps
// it behind one mutex, and a read-modify-write of a channel is done under
// one hold of it (`update`). Reads are served from memory as copies.
//
// A channels file that cannot be read (not UTF-8, not JSON, one bad record)
// starts the store empty and is first set aside as
// "channels.json.corrupt-<stamp>", unchanged, so the next write cannot wipe
// out the channels it still holds.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/types.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "secrets/forward.hpp"

namespace pelunox::connectors {

namespace fs = std::filesystem;

// <data dir>/data/channels.json
fs::path channels_path(const fs::path& data_dir);

class ChannelStore {
public:
    // Reads the channels file; never fails (see above). A member name
    // holding "/" is an older "<scope>/<id>" key: the record takes the part
    // after the first "/" as its id.
    static ChannelStore load(const fs::path& data_dir);

    // Exact, case-sensitive lookups; the scope of get_in plays no part.
    std::optional<Channel> get(std::string_view id) const;
    std::optional<Channel> get_in(std::string_view scope, std::string_view id) const;

    // Copies of every channel, sorted by id (sort_channels).
    std::vector<Channel> list() const;

    // Stores a copy under the record's id, replacing any record with that id,
    // and saves. Refuses an id that check_channel_id refuses; a failed write
    // is reported too (memory keeps the change).
    Result<void> put(const Channel& channel);

    // Removes the channel if present and saves in every case; the failure of
    // the write, if any.
    Result<void> remove(std::string_view id);

    // Replaces the state of an existing channel and saves; an unknown id
    // changes and writes nothing.
    void set_state(std::string_view id, Json state);

    // Read-modify-write of one channel: `change` edits the stored record in
    // place (its id cannot change) and answers whether it changed anything;
    // only then is the file written. False when there is no such channel.
    bool update(std::string_view id, const std::function<bool(Channel&)>& change);

    // Forgets every channel in memory only; the file is left as it is (the
    // application reset deletes it afterwards).
    void clear_all() { channels_.clear(); }

    // Writes the whole map to the file. Failures are not reported: memory
    // keeps the change and the previous file stays.
    void save() { (void)write(); }
    // save() that reports a failed write.
    Result<void> write();

    // Native (Telegram) channels name their bot token by reference. With a
    // secrets store attached, a literal token in config.token_ref of a
    // channel whose connector `is_native` names is moved into the secrets
    // store as "channel.<id>.token" and the record keeps "secret:<name>":
    // on every put and update, and at once for the channels already held.
    // `is_native` must not take the lock that guards this store.
    // Besides, every other setting named like a secret ("bot_token",
    // "api_key", secrets::is_secret_name) is moved there as
    // "channel.<id>.<key>", whatever the connector.
    void keep_tokens_in(std::shared_ptr<secrets::SecretsStore> secrets,
                        std::function<bool(std::string_view connector)> is_native);
    // The channel with the secret-named settings that are references into
    // the secrets store replaced by their values, for the plugin that serves
    // it; references that cannot be opened stay as they are.
    Channel with_secrets(Channel channel) const;

    const fs::path& path() const { return path_; }

private:
    explicit ChannelStore(fs::path path) : path_(std::move(path)) {}

    // Moves a literal token into the secrets store; true when it did.
    bool move_token(Channel& channel);
    // move_token, and the other secret-named settings; true when it moved any.
    bool move_secrets(Channel& channel);

    fs::path path_;
    std::map<std::string, Channel, std::less<>> channels_;
    std::shared_ptr<secrets::SecretsStore> secrets_;
    std::function<bool(std::string_view)> is_native_;
};

}  // namespace pelunox::connectors
