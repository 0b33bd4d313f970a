#include "inbound/pacer.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "stores/ids.hpp"

namespace pelunox::inbound {

namespace asio = boost::asio;
using connectors::InboundMessage;

std::string convo_key(std::string_view channel, std::string_view peer)
{
    std::string key(channel);
    key += '\0';
    key += peer;
    return key;
}

namespace {

std::chrono::seconds whole_seconds(Clock::TimePoint::duration d)
{
    return std::chrono::duration_cast<std::chrono::seconds>(d);
}

}  // namespace

std::shared_ptr<ConvoPacer> ConvoPacer::with_wait(asio::any_io_executor executor, std::chrono::seconds wait,
                                                  PacerHooks hooks, std::shared_ptr<Clock> clock)
{
    if (!clock)
        clock = real_clock();
    return std::shared_ptr<ConvoPacer>(new ConvoPacer(std::move(executor), wait, std::move(hooks), std::move(clock)));
}

ConvoPacer::ConvoPacer(asio::any_io_executor executor, std::chrono::seconds wait, PacerHooks hooks,
                       std::shared_ptr<Clock> clock)
    : executor_(std::move(executor)), wait_(wait), hooks_(std::move(hooks)), clock_(std::move(clock))
{
}

asio::awaitable<StopCount> ConvoPacer::abort_previous(std::string channel, std::string peer)
{
    if (!hooks_.stop_turn)
        co_return StopCount{};
    co_return co_await hooks_.stop_turn(std::move(channel), std::move(peer));
}

bool ConvoPacer::answered(const InboundMessage& message) const
{
    if (!hooks_.replied_since)
        return false;
    std::chrono::system_clock::time_point since;
    {
        std::lock_guard lock(fired_mu_);
        auto it = last_fired_.find(convo_key(message.channel_id, message.peer));
        if (it == last_fired_.end())
            return false;
        since = it->second.wall;
    }
    return hooks_.replied_since(message.channel_id, message.peer, since);
}

asio::awaitable<void> ConvoPacer::hold(InboundMessage message)
{
    const std::string key = convo_key(message.channel_id, message.peer);
    // A turn that has sent its reply is done with its input: a follow-up is
    // a new request, not a correction of the old one.
    StopCount stopped = answered(message) ? StopCount{} : co_await abort_previous(message.channel_id, message.peer);
    const bool superseded = stopped.staff == 1 || stopped.runs > 0;

    std::optional<std::string> extra;
    if (superseded) {
        std::lock_guard lock(fired_mu_);
        auto it = last_fired_.find(key);
        if (it != last_fired_.end() && whole_seconds(clock_->now() - it->second.at) < limits_.fold_in &&
            !it->second.text.empty())
            extra = it->second.text;
    }

    const uint64_t gen = seq_.fetch_add(1);
    size_t count = 0;
    bool joined = false;
    {
        std::lock_guard lock(pending_mu_);
        Fragment fragment{message.platform_msg_id, message.random_id, message.text, message.attachments,
                          message.journal.refs};
        auto it = pending_.find(key);
        if (it != pending_.end()) {
            it->second.fragments.push_back(std::move(fragment));
            it->second.generation = gen;
            count = it->second.fragments.size();
        } else {
            Pending entry{message, {}, clock_->now(), gen};
            if (extra) {
                entry.fragments.push_back(Fragment{"", "", *extra, {}, {}});
                joined = true;
            }
            entry.fragments.push_back(std::move(fragment));
            count = entry.fragments.size();
            pending_.emplace(key, std::move(entry));
        }
    }

    std::string note = fmt::format("held for coalescing (fragment {} in window", count);
    if (joined)
        note += " \xE2\x80\x94 joined aborted turn's input";
    if (superseded)
        note += fmt::format(" \xE2\x80\x94 superseded live turn ({} staff, {} workflow run(s) aborted)", stopped.staff,
                            stopped.runs);
    note += ")";
    if (hooks_.record)
        hooks_.record(message, "debounced", std::move(note));
    start_timer(key, gen);
}

void ConvoPacer::start_timer(std::string key, uint64_t generation)
{
    asio::co_spawn(executor_, [self = shared_from_this(), key = std::move(key), generation]() {
        return self->fire_loop(key, generation);
    }, asio::detached);
}

asio::awaitable<void> ConvoPacer::fire_loop(std::string key, uint64_t generation)
{
    co_await clock_->sleep(std::chrono::duration_cast<std::chrono::milliseconds>(wait_));
    InboundMessage fired;
    size_t count = 0;
    bool capped = false;
    std::vector<std::string> ids;
    for (;;) {
        bool stretch = false;
        {
            std::lock_guard lock(pending_mu_);
            auto it = pending_.find(key);
            if (it == pending_.end() || it->second.generation != generation)
                co_return;
            Pending& entry = it->second;
            if (entry.fragments.empty()) {
                pending_.erase(it);
                co_return;
            }
            auto held = whole_seconds(clock_->now() - entry.since);
            if (held < limits_.max_hold && typing_active_locked(key)) {
                stretch = true;
            } else {
                fired = std::move(entry.message);
                fired.text.clear();
                fired.attachments.clear();
                fired.merged_texts.clear();
                fired.journal.refs.clear();
                for (size_t i = 0; i < entry.fragments.size(); ++i) {
                    auto& f = entry.fragments[i];
                    if (i)
                        fired.text += '\n';
                    fired.text += f.text;
                    // Every fragment's attachments travel with the message.
                    fired.attachments.insert(fired.attachments.end(), f.attachments.begin(), f.attachments.end());
                    fired.journal.refs.insert(fired.journal.refs.end(), f.journal_refs.begin(), f.journal_refs.end());
                    for (auto* id : {&f.platform_msg_id, &f.random_id})
                        if (!id->empty())
                            ids.push_back(*id);
                }
                fired.platform_msg_id = fired.channel_id + ":coalesced-" + stores::new_id();
                count = entry.fragments.size();
                if (count > 1)
                    for (const auto& f : entry.fragments)
                        fired.merged_texts.push_back(f.text);
                capped = held >= limits_.max_hold;
                pending_.erase(it);
            }
        }
        if (!stretch)
            break;
        co_await clock_->sleep(std::chrono::duration_cast<std::chrono::milliseconds>(limits_.typing_recheck));
    }

    if (hooks_.record)
        hooks_.record(fired, "coalesced",
                      fmt::format("fired after debounce ({} fragment{} combined{})", count, count == 1 ? "" : "s",
                                  capped ? " (hit max hold \xE2\x80\x94 firing despite typing)" : ""));
    {
        std::lock_guard lock(fired_mu_);
        last_fired_[key] = Fired{clock_->now(), std::chrono::system_clock::now(), fired.text, std::move(ids)};
    }
    auto queued = hooks_.enqueue ? hooks_.enqueue(fired) : Result<void>(ok());
    if (!queued && hooks_.drop)
        hooks_.drop(fired, queued.error().message());
}

std::size_t ConvoPacer::retract(std::string_view channel, std::string_view peer, const std::vector<std::string>& ids)
{
    const std::string key = convo_key(channel, peer);
    size_t removed = 0;
    std::optional<uint64_t> restart;
    std::vector<std::string> retracted;
    {
        std::lock_guard lock(pending_mu_);
        auto it = pending_.find(key);
        if (it == pending_.end())
            return 0;
        auto& fragments = it->second.fragments;
        auto matches = [&](const Fragment& f) {
            return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
                return !id.empty() && (id == f.platform_msg_id || id == f.random_id);
            });
        };
        for (const auto& f : fragments)
            if (matches(f))
                retracted.insert(retracted.end(), f.journal_refs.begin(), f.journal_refs.end());
        removed = std::erase_if(fragments, matches);
        if (fragments.empty()) {
            pending_.erase(it);
        } else if (removed) {
            // The timer that was waiting no longer owns the entry; the
            // fragments left get a quiet period of their own.
            it->second.generation = seq_.fetch_add(1);
            restart = it->second.generation;
        }
    }
    if (restart)
        start_timer(key, *restart);
    if (!retracted.empty() && hooks_.settle)
        hooks_.settle(retracted);
    return removed;
}

bool ConvoPacer::fired_with(std::string_view channel, std::string_view peer, const std::vector<std::string>& ids) const
{
    std::lock_guard lock(fired_mu_);
    auto it = last_fired_.find(convo_key(channel, peer));
    if (it == last_fired_.end())
        return false;
    const auto& fired_ids = it->second.ids;
    return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
        return !id.empty() && std::find(fired_ids.begin(), fired_ids.end(), id) != fired_ids.end();
    });
}

void ConvoPacer::note_typing(std::string_view channel, std::string_view peer, bool typing)
{
    if (channel.empty() || peer.empty())
        return;
    std::lock_guard lock(typing_mu_);
    typing_[convo_key(channel, peer)] = TypingMark{clock_->now(), typing};
}

bool ConvoPacer::typing_active(const std::string& key) const { return typing_active_locked(key); }

bool ConvoPacer::typing_active_locked(const std::string& key) const
{
    std::lock_guard lock(typing_mu_);
    auto it = typing_.find(key);
    return it != typing_.end() && it->second.typing && whole_seconds(clock_->now() - it->second.at) < limits_.typing_lasts;
}

bool ConvoPacer::holds(std::string_view channel, std::string_view peer) const
{
    std::lock_guard lock(pending_mu_);
    return pending_.contains(convo_key(channel, peer));
}

}  // namespace pelunox::inbound
