#pragma once
// The worker of one terminal turn and what it tells the interface. A turn
// streams one system text and one prompt straight from the provider (no
// tools, no history) on a thread of its own with a single-threaded runtime,
// and sends StreamMsg values over an unbounded channel that the interface
// drains without blocking. The shared model configuration is read under its
// lock only while it is copied; the turn's cancel token ends the stream
// early, and the turn then ends with Done and the usage so far.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <variant>

#include "cli/model_config.hpp"
#include "core/async.hpp"

namespace pelunox::cli::screen {

struct Token { std::string text; };
struct Tool { std::string name; };
struct Done {
    uint64_t tokens_in = 0;
    uint64_t tokens_out = 0;
    double cost = 0;
};
struct Error { std::string text; };
using StreamMsg = std::variant<Token, Tool, Done, Error>;

// The model configuration shared by the interface and its workers.
struct SharedConfig {
    mutable std::shared_mutex mu;
    ModelConfig value;

    ModelConfig copy() const
    {
        std::shared_lock lock(mu);
        return value;
    }
};
using SharedConfigPtr = std::shared_ptr<SharedConfig>;

// An unbounded many-producer channel; sends after the receiver is gone are
// dropped.
class MsgChannel {
public:
    void send(StreamMsg m)
    {
        std::lock_guard lock(mu_);
        q_.push_back(std::move(m));
    }
    std::optional<StreamMsg> try_receive()
    {
        std::lock_guard lock(mu_);
        if (q_.empty())
            return std::nullopt;
        StreamMsg m = std::move(q_.front());
        q_.pop_front();
        return m;
    }

private:
    std::mutex mu_;
    std::deque<StreamMsg> q_;
};
using MsgChannelPtr = std::shared_ptr<MsgChannel>;

// Streams the turn to its end on the calling thread (its own runtime) and
// sends Done; returns the error text of a turn that could not run.
std::optional<std::string> stream_direct_tx(const SharedConfigPtr& config, std::string system, std::string prompt,
                                            const MsgChannelPtr& tx, CancelToken cancel);

// Starts the worker thread of one turn: stream_direct_tx, then an Error
// message with its failure, if any.
std::thread start_worker(SharedConfigPtr config, std::string system, std::string prompt, MsgChannelPtr tx,
                         CancelToken cancel);

}  // namespace pelunox::cli::screen
