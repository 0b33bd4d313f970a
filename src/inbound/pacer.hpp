#pragma once
// The conversation pacer: every message that passes the inbound router is
// held for a quiet period (10 s); another message of the same conversation
// (peer on a channel) joins it and restarts the wait, a typing peer
// stretches it (re-checked every 2 s, never beyond 90 s after the first
// message), and then the held texts fire as one message into the channel's
// queue (joined by line breaks, each text also kept on its own so that a
// waiting run's pattern can meet any one of them). A new message also stops the turn the conversation's previous
// message started; the input of that turn, when it fired less than 10
// minutes ago, is folded into the new request. A turn that has already sent
// its reply into the conversation is left alone and its input is not
// folded in: it was answered.
//
//   auto pacer = ConvoPacer::with_wait(executor, 10s, hooks);
//   co_await pacer->hold(message);               // from the router, one message at a time
//   pacer->retract(channel, peer, deleted_ids);  // deletions by the author
//
// Generations: every hold takes a new one and starts a timer task that
// carries it; only the timer whose generation is still the entry's fires,
// older ones end at their next look. Locks: pending, then typing inside it;
// last_fired alone; none is held across a wait.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connectors/identity.hpp"
#include "core/awaitable.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"

namespace pelunox::inbound {

// The channel, one NUL, the peer.
std::string convo_key(std::string_view channel, std::string_view peer);

// What stopping a conversation's previous turn stopped.
struct StopCount {
    int staff = 0;        // 1 when a running staff turn was told to stop
    std::size_t runs = 0; // workflow runs cancelled
};

// What the pacer calls out to; the manager wires these to the real stop of
// a turn, the decision trail, the channel queue and the drop record.
struct PacerHooks {
    std::function<Awaitable<StopCount>(std::string channel, std::string peer)> stop_turn;
    std::function<void(const connectors::InboundMessage&, std::string decision, std::string note)> record;
    std::function<Result<void>(connectors::InboundMessage)> enqueue;
    std::function<void(const connectors::InboundMessage&, std::string reason)> drop;
    // Whether the system has sent into the conversation since `since` (the
    // wall-clock time its last message fired); unset: never.
    std::function<bool(const std::string& channel, const std::string& peer,
                       std::chrono::system_clock::time_point since)>
        replied_since;
    // The journal entries of fragments taken back by their author.
    std::function<void(const std::vector<std::string>& journal_refs)> settle;
};

struct PacerLimits {
    std::chrono::seconds typing_lasts{8};
    std::chrono::seconds typing_recheck{2};
    std::chrono::seconds max_hold{90};
    std::chrono::seconds fold_in{600};
};

class ConvoPacer : public std::enable_shared_from_this<ConvoPacer> {
public:
    // Timer tasks run on `executor`; a null clock is the real one.
    static std::shared_ptr<ConvoPacer> with_wait(Executor executor, std::chrono::seconds wait, PacerHooks hooks,
                                                 std::shared_ptr<Clock> clock = nullptr);

    // Holds the message (stopping the conversation's previous turn first)
    // and starts its timer task; returns without waiting for it.
    Awaitable<void> hold(connectors::InboundMessage message);
    // Removes the held fragments whose platform or random id is one of
    // `ids`; how many. Fragments left behind fire after a fresh quiet
    // period of their own.
    std::size_t retract(std::string_view channel, std::string_view peer, const std::vector<std::string>& ids);
    // Whether one of `ids` belongs to the last message the conversation
    // fired (the one whose turn may be running).
    bool fired_with(std::string_view channel, std::string_view peer, const std::vector<std::string>& ids) const;
    Awaitable<StopCount> abort_previous(std::string channel, std::string peer);

    void note_typing(std::string_view channel, std::string_view peer, bool typing);
    bool typing_active(const std::string& key) const;

    // Tests and diagnostics: whether the conversation is held.
    bool holds(std::string_view channel, std::string_view peer) const;

private:
    struct Fragment {
        std::string platform_msg_id;
        std::string random_id;
        std::string text;
        std::vector<connectors::AttachmentMeta> attachments;
        std::vector<std::string> journal_refs;
    };
    struct Pending {
        connectors::InboundMessage message;
        std::vector<Fragment> fragments;
        Clock::TimePoint since;
        uint64_t generation = 0;
    };
    struct TypingMark {
        Clock::TimePoint at;
        bool typing = false;
    };
    struct Fired {
        Clock::TimePoint at;
        std::chrono::system_clock::time_point wall;
        std::string text;
        std::vector<std::string> ids;  // platform and random ids of its fragments
    };

    ConvoPacer(Executor executor, std::chrono::seconds wait, PacerHooks hooks, std::shared_ptr<Clock> clock);
    void start_timer(std::string key, uint64_t generation);
    Awaitable<void> fire_loop(std::string key, uint64_t generation);
    bool typing_active_locked(const std::string& key) const;
    // Whether the conversation's last fired message has had its answer.
    bool answered(const connectors::InboundMessage& message) const;

    Executor executor_;
    std::chrono::seconds wait_;
    PacerHooks hooks_;
    std::shared_ptr<Clock> clock_;
    PacerLimits limits_;
    std::atomic<uint64_t> seq_{1};
    mutable std::mutex pending_mu_;
    std::map<std::string, Pending, std::less<>> pending_;
    mutable std::mutex typing_mu_;
    std::map<std::string, TypingMark, std::less<>> typing_;
    mutable std::mutex fired_mu_;
    std::map<std::string, Fired, std::less<>> last_fired_;
};

}  // namespace pelunox::inbound
