/*
 * Joins the kinds registry, the inbound journal and bus, and the installed runtimes behind one
 * object. An inbound message is first kept in the journal, then published with the entry's
 * reference; whoever handles it reports back through begin_inbound and settle_inbound with those
 * references. Entries left from an earlier run come out of take_inbound_replay and go back on the
 * bus through republish_inbound. The registry and the runtimes each have their own mutex, and
 * readers get copies, so nothing handed out changes under a later reload or install.
 */
#include "connectors/manager.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"

namespace pelunox::connectors {

std::shared_ptr<ConnectorManager> ConnectorManager::create(fs::path data_dir, ConnectorManagerOptions options)
{
    return std::make_shared<ConnectorManager>(std::move(data_dir), options);
}

// The bus is a member, made without receivers. Seeding touches only the
// kinds folder, so the store may be read before it.
ConnectorManager::ConnectorManager(fs::path data_dir, ConnectorManagerOptions options)
    : data_dir_(std::move(data_dir)),
      options_(std::move(options)),
      channels_(ChannelStore::load(data_dir_))
{
    // With an empty data directory journal_ stays null, and the inbound methods then work without
    // it: messages are published directly, begin and settle do nothing, and the replay is empty.
    if (!data_dir_.empty())
        journal_ = std::make_unique<InboundJournal>(data_dir_ / "data" / "inbound-queue");
    // Seeding must come before the reload, or the first start on a new data directory would
    // register none of the built-in kinds.
    seed_connector_folders(data_dir_);
    reload_connectors();
}

std::shared_ptr<plugins::PluginManager> ConnectorManager::plugin_manager() const
{
    // The slot is asked on every call, so a manager placed in it later is found without rebuilding
    // this object.
    return options_.plugins ? options_.plugins->get() : nullptr;
}

fs::path ConnectorManager::base_dir() const { return data_dir_ / "config" / "ai" / "connectors"; }

void ConnectorManager::reload_connectors()
{
    // Read and parse before taking the lock: readers never wait for the disk
    // and never see a half-filled registry.
    std::map<std::string, ConnectorConfig, std::less<>> fresh;
    std::error_code ec;
    // A folder that cannot be opened ends the loop at once and leaves the registry empty after the
    // swap. An error while advancing ends it early, and the kinds read so far still replace the
    // old ones.
    for (fs::directory_iterator it(base_dir(), ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code keeps one unreadable entry from ending the whole listing through
        // `ec`.
        std::error_code type_ec;
        if (!fs::is_directory(it->path(), type_ec))
            continue;
        // Of several folders declaring one name, the one listed last wins.
        if (auto kind = load_connector_config(it->path() / "connector.toml"))
            fresh.insert_or_assign(kind->name, std::move(*kind));
    }
    std::lock_guard lock(kinds_mu_);
    // The old registry ends up in `fresh`, which was declared before the lock and so is destroyed
    // after the mutex is released.
    kinds_.swap(fresh);
}

std::optional<ConnectorConfig> ConnectorManager::get_connector(std::string_view name) const
{
    std::lock_guard lock(kinds_mu_);
    auto it = kinds_.find(name);
    if (it == kinds_.end())
        return std::nullopt;
    // Returned by value, because a reload may swap the map as soon as the lock is gone.
    return it->second;
}

std::vector<ConnectorConfig> ConnectorManager::list_connectors() const
{
    std::vector<ConnectorConfig> out;
    {
        std::lock_guard lock(kinds_mu_);
        out.reserve(kinds_.size());
        for (const auto& [name, kind] : kinds_)
            out.push_back(kind);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ConnectorConfig& a, const ConnectorConfig& b) { return a.name < b.name; });
    return out;
}

Result<size_t> ConnectorManager::accept_inbound(InboundMessage message)
{
    if (journal_) {
        // There are three outcomes: an error, an empty value for a copy of a waiting message, or
        // the reference of the new entry. On an error the return comes before the publish, so no
        // receiver sees a message its source will send again.
        auto kept = journal_->keep(message);
        if (!kept)
            return fail(kept.error());
        // A copy of a message already waiting goes on without an entry of
        // its own: the router's dedup drops it, with its record.
        if (*kept)
            message.journal.refs = {std::move(**kept)};
    }
    return inbound_.publish(InboundEvent::message(std::move(message)));
}

size_t ConnectorManager::publish_inbound(InboundMessage message)
{
    // Passes a copy, since the message is needed again below when the journal refuses it.
    auto accepted = accept_inbound(message);
    if (accepted)
        return *accepted;
    log::line("inbound", fmt::format("channel '{}': {}", message.channel_id, accepted.error().message()));
    return inbound_.publish(InboundEvent::message(std::move(message)));
}

void ConnectorManager::begin_inbound(const std::vector<std::string>& refs)
{
    // Messages published without an entry carry no references, so a handler may report each
    // message without checking first.
    if (journal_ && !refs.empty())
        journal_->begin(refs);
}

void ConnectorManager::settle_inbound(const std::vector<std::string>& refs)
{
    if (journal_ && !refs.empty())
        journal_->settle(refs);
}

InboundJournal::Replay ConnectorManager::take_inbound_replay()
{
    return journal_ ? journal_->take_replay() : InboundJournal::Replay{};
}

size_t ConnectorManager::republish_inbound(InboundMessage message)
{
    // Bypasses accept_inbound because the journal already holds this message's entry.
    return inbound_.publish(InboundEvent::message(std::move(message)));
}

void ConnectorManager::publish_delete(std::string_view channel_id, std::string_view peer,
                                      std::vector<std::string> message_ids)
{
    if (message_ids.empty())
        return;
    // Deletions go straight to the bus without a journal entry. The views are copied into strings
    // because the event may outlive the caller's buffers.
    inbound_.publish(InboundEvent::deletion(
        InboundDelete{std::string(channel_id), std::string(peer), std::move(message_ids)}));
}

InboundReceiver ConnectorManager::subscribe_inbound() { return inbound_.subscribe_keeping_drops(kInboundBacklog); }

void ConnectorManager::install_runtimes(ChannelRuntimes runtimes)
{
    std::lock_guard lock(runtimes_mu_);
    // An empty function never clears a slot, so several modules can each install their own part. A
    // call that gives just telegram_send leaves an earlier webapp_send in place.
    auto keep = [](auto& slot, auto& given) {
        if (given)
            slot = std::move(given);
    };
    keep(runtimes_.telegram_send, runtimes.telegram_send);
    keep(runtimes_.webapp_send, runtimes.webapp_send);
    keep(runtimes_.webapp_call, runtimes.webapp_call);
    keep(runtimes_.network_recipient, runtimes.network_recipient);
    keep(runtimes_.network_endpoint, runtimes.network_endpoint);
    keep(runtimes_.network_run, runtimes.network_run);
}

ChannelRuntimes ConnectorManager::runtimes() const
{
    std::lock_guard lock(runtimes_mu_);
    // The copy lets callers await a runtime without holding the mutex; a later install affects
    // only copies taken after it.
    return runtimes_;
}

}  // namespace pelunox::connectors
