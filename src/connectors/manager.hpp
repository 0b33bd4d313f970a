#pragma once
// ConnectorManager: the connector framework's hub, one per AppState. It
// holds the registry of connector kinds read from config/ai/connectors, the
// channel store, the inbound bus and the relay bridge registry, and it is
// the one door for outbound traffic: send / send_reply deliver a text
// through the runtime of the channel's connector kind, call_interface runs
// one of the channel's named operations.
//
//   auto connectors = ConnectorManager::create(data_dir, {.plugins = slot});
//   auto inbound = connectors->subscribe_inbound();         // before any producer starts
//   auto note = co_await connectors->send("tg-main", "12345", "hello");
//   if (!note) ... note.error().message() ...
//
// Locks: the kinds registry and the channel store each have their own
// blocking mutex, held only for a lookup, a copy or a change with its file
// write; no operation holds both, and none is held while a runtime is
// awaited. Every outcome of an outbound operation is a success text or an
// error text, to be shown or logged unchanged.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/bridge.hpp"
#include "connectors/bus.hpp"
#include "connectors/journal.hpp"
#include "connectors/kinds.hpp"
#include "connectors/runtimes.hpp"
#include "connectors/store.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/locked.hpp"
#include "plugins/forward.hpp"

namespace pelunox::connectors {

namespace fs = std::filesystem;

struct ConnectorManagerOptions {
    // Longest time for a webhook reply POST to a channel's reply_url, and
    // for connecting to it.
    std::chrono::milliseconds reply_timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds reply_connect_timeout{std::chrono::seconds(10)};
    // The slot of the plugin manager whose plugins serve the plugin runtimes
    // (none: no plugin serves a channel).
    std::shared_ptr<plugins::ManagerSlot> plugins;
};

class ConnectorManager {
public:
    // Seeds the built-in kinds, loads the channel store and reads the kinds
    // folder, in that order. Never fails: what cannot be read contributes
    // nothing.
    static std::shared_ptr<ConnectorManager> create(fs::path data_dir, ConnectorManagerOptions options = {});
    ConnectorManager(fs::path data_dir, ConnectorManagerOptions options = {});
    ConnectorManager(const ConnectorManager&) = delete;
    ConnectorManager& operator=(const ConnectorManager&) = delete;

    const fs::path& data_dir() const { return data_dir_; }
    // The kinds folder: <data>/config/ai/connectors.
    fs::path base_dir() const;

    // ---- connector kinds ----
    // Re-reads every kind folder (outside the lock) and swaps the registry.
    void reload_connectors();
    // A copy of the kind registered under exactly this name.
    std::optional<ConnectorConfig> get_connector(std::string_view name) const;
    // Copies of every kind, sorted by name (byte order).
    std::vector<ConnectorConfig> list_connectors() const;

    // ---- channels ----
    // The store behind its own lock: `channels().lock()->get(id)`, or
    // `channels().with([&](ChannelStore& s) { ... })` for a read-modify-write.
    Locked<ChannelStore>& channels() { return channels_; }

    // ---- inbound bus ----
    // Keeps the message in the inbound journal (connectors/journal.hpp),
    // then publishes it: the number of receivers that took it (0: nobody
    // listened). A second copy of a message already waiting in the journal
    // is published without an entry of its own (the router drops it as a
    // repeat). An error when the journal could not keep it: nothing was
    // published, and the runtime must not confirm the message to its
    // source, which then sends it again.
    Result<size_t> accept_inbound(InboundMessage message);
    // accept_inbound for producers that cannot hold a message back: one the
    // journal could not keep is logged and published all the same.
    size_t publish_inbound(InboundMessage message);
    // The journal's side of the road: handling of the entries began, and
    // they were handled (answered, handed on or dropped with a reason).
    void begin_inbound(const std::vector<std::string>& refs);
    void settle_inbound(const std::vector<std::string>& refs);
    // The entries left from the last run (taken once); empty without a data
    // directory.
    InboundJournal::Replay take_inbound_replay();
    // Publishes a message taken from the journal again, as it stands.
    size_t republish_inbound(InboundMessage message);
    // Publishes nothing when `message_ids` is empty.
    void publish_delete(std::string_view channel_id, std::string_view peer, std::vector<std::string> message_ids);
    // The router's receiver: room for kInboundBacklog events, and the ones
    // it still loses kept for it to record (InboundReceiver::take_dropped).
    static constexpr std::size_t kInboundBacklog = 8192;
    InboundReceiver subscribe_inbound();

    // ---- runtimes ----
    BridgeRegistry& bridge() { return bridge_; }
    // The plugin manager in the options' slot now (null: none).
    std::shared_ptr<plugins::PluginManager> plugin_manager() const;
    // Installs the runtimes built above this module; the ones left empty in
    // `runtimes` keep answering that they are not available yet.
    void install_runtimes(ChannelRuntimes runtimes);

    // ---- outbound ----
    // Delivers `text` to `peer` on the channel: the runtime's delivery note,
    // or the error. The manager must outlive the wait.
    Awaitable<Result<std::string>> send(std::string channel_id, std::string peer, std::string text);
    // As send, quoting an earlier message (reference and date in the
    // platform's terms; either may be empty). Only web-app runtimes pass them
    // on.
    Awaitable<Result<std::string>> send_reply(std::string channel_id, std::string peer, std::string text,
                                              std::string reply_to, std::string reply_date);
    // Runs the channel's interface `interface` with `args`: the answer text,
    // or the error.
    Awaitable<Result<std::string>> call_interface(std::string channel_id, std::string interface, Json args);

private:
    // A channel that passed check_channel, with its kind.
    struct Checked {
        Channel channel;
        ConnectorConfig kind;
    };
    // The channel and its kind, or the error of the first check that fails
    // (unknown channel, disabled channel, kind not installed). For interface
    // calls the interface check comes before the kind lookup.
    Result<Checked> check_channel(const std::string& channel_id, const std::string* interface);
    ChannelRuntimes runtimes() const;
    Awaitable<Result<std::string>> deliver(std::string channel_id, std::string peer, std::string text,
                                           std::string reply_to, std::string reply_date);
    Awaitable<Result<std::string>> network_send(Channel channel, std::string peer, std::string text,
                                                std::string reply_to, std::string reply_date);
    Awaitable<Result<std::string>> call_webhook(Channel channel, std::string interface, Json args);
    Awaitable<Result<std::string>> call_network(Channel channel, std::string interface, Json args);

    fs::path data_dir_;
    ConnectorManagerOptions options_;
    InboundBus inbound_;
    // Null without a data directory.
    std::unique_ptr<InboundJournal> journal_;
    mutable std::mutex kinds_mu_;
    std::map<std::string, ConnectorConfig, std::less<>> kinds_;
    Locked<ChannelStore> channels_;
    BridgeRegistry bridge_;
    mutable std::mutex runtimes_mu_;
    ChannelRuntimes runtimes_;
};

}  // namespace pelunox::connectors
