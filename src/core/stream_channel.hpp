#pragma once
// An unbounded first-in-first-out channel with one sending and one receiving
// end, for the events of a streamed model call. Sending never waits. The
// channel ends when the Sender is dropped (or closed): the receiver gets the
// buffered items, then nothing. When the Receiver is dropped the sender sees
// it at once (send() returns false) and its hook runs, so that the producer
// can stop its work.
//
//   auto [tx, rx] = StreamChannel<StreamEvent>::make();
//   while (auto ev = co_await rx.receive()) { ... }   // nullopt: ended

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/awaitable.hpp"

namespace pelunox {

template <typename T>
class StreamChannel {
    using Waiter = std::move_only_function<void(boost::system::error_code, std::optional<T>)>;

    struct State {
        std::mutex mu;
        std::deque<T> items;
        bool sender_closed = false;
        bool receiver_closed = false;
        Waiter waiter;
        uint64_t waiter_id = 0;
        std::function<void()> on_receiver_gone;
    };

public:
    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& o) noexcept
        {
            if (this != &o) {
                close();
                s_ = std::move(o.s_);
            }
            return *this;
        }
        ~Sender() { close(); }

        // Hands an item to the receiver; false (item dropped) when the
        // receiver is gone or the channel was closed.
        bool send(T item) const
        {
            if (!s_)
                return false;
            Waiter w;
            {
                std::lock_guard lock(s_->mu);
                if (s_->receiver_closed || s_->sender_closed)
                    return false;
                if (!s_->waiter) {
                    s_->items.push_back(std::move(item));
                    return true;
                }
                w = std::move(s_->waiter);
                s_->waiter = nullptr;
            }
            w(boost::system::error_code{}, std::optional<T>(std::move(item)));
            return true;
        }

        // Ends the channel after the buffered items.
        void close()
        {
            if (!s_)
                return;
            Waiter w;
            {
                std::lock_guard lock(s_->mu);
                s_->sender_closed = true;
                w = std::move(s_->waiter);
                s_->waiter = nullptr;
            }
            if (w)
                w(boost::system::error_code{}, std::nullopt);
            s_.reset();
        }

        bool receiver_alive() const
        {
            if (!s_)
                return false;
            std::lock_guard lock(s_->mu);
            return !s_->receiver_closed;
        }

        // Runs `f` once when the receiver is dropped (at once when it already
        // is), on the thread that drops it.
        void on_receiver_gone(std::function<void()> f) const
        {
            if (!s_)
                return;
            {
                std::lock_guard lock(s_->mu);
                if (!s_->receiver_closed) {
                    s_->on_receiver_gone = std::move(f);
                    return;
                }
            }
            f();
        }

    private:
        std::shared_ptr<State> s_;
    };

    class Receiver {
    public:
        Receiver() = default;
        explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& o) noexcept
        {
            if (this != &o) {
                close();
                s_ = std::move(o.s_);
            }
            return *this;
        }
        ~Receiver() { close(); }

        // The next item, or nothing once the channel has ended and is
        // drained. Cancelling the awaiting operation (Asio cancellation
        // slot) completes it with operation_aborted; the channel stays usable.
        Awaitable<std::optional<T>> receive()
        {
            auto s = s_;
            return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                               void(boost::system::error_code, std::optional<T>)>(
                [s](auto handler) { start_receive(s, std::move(handler)); }, boost::asio::use_awaitable);
        }

        // The next item when one is buffered.
        std::optional<T> try_receive()
        {
            if (!s_)
                return std::nullopt;
            std::lock_guard lock(s_->mu);
            if (s_->items.empty())
                return std::nullopt;
            T item = std::move(s_->items.front());
            s_->items.pop_front();
            return item;
        }

        // True when the sender is gone and nothing is buffered.
        bool ended() const
        {
            if (!s_)
                return true;
            std::lock_guard lock(s_->mu);
            return s_->sender_closed && s_->items.empty();
        }

        // Drops the buffered items and tells the sender nobody listens.
        void close()
        {
            if (!s_)
                return;
            std::function<void()> hook;
            {
                std::lock_guard lock(s_->mu);
                s_->receiver_closed = true;
                s_->items.clear();
                hook = std::move(s_->on_receiver_gone);
                s_->on_receiver_gone = nullptr;
            }
            if (hook)
                hook();
            s_.reset();
        }

    private:
        template <typename Handler>
        static void start_receive(const std::shared_ptr<State>& s, Handler handler)
        {
            auto deliver = [](Handler h, boost::system::error_code ec, std::optional<T> v) {
                auto hex = boost::asio::get_associated_executor(h);
                boost::asio::post(
                    hex, [h = std::move(h), ec, v = std::move(v)]() mutable { std::move(h)(ec, std::move(v)); });
            };
            if (!s) {
                deliver(std::move(handler), boost::asio::error::operation_aborted, std::nullopt);
                return;
            }
            std::unique_lock lock(s->mu);
            if (!s->items.empty()) {
                std::optional<T> v(std::move(s->items.front()));
                s->items.pop_front();
                lock.unlock();
                deliver(std::move(handler), {}, std::move(v));
                return;
            }
            if (s->sender_closed) {
                lock.unlock();
                deliver(std::move(handler), {}, std::nullopt);
                return;
            }
            uint64_t id = ++s->waiter_id;
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
                std::weak_ptr<State> weak = s;
                slot.assign([weak, id](boost::asio::cancellation_type) {
                    auto s = weak.lock();
                    if (!s)
                        return;
                    Waiter w;
                    {
                        std::lock_guard lock(s->mu);
                        if (s->waiter_id != id || !s->waiter)
                            return;
                        w = std::move(s->waiter);
                        s->waiter = nullptr;
                    }
                    w(boost::asio::error::operation_aborted, std::nullopt);
                });
            }
            s->waiter = [h = std::move(handler), deliver](boost::system::error_code ec, std::optional<T> v) mutable {
                // A cancellation completes from inside the slot's own handler,
                // which must not be cleared while it runs.
                auto slot = boost::asio::get_associated_cancellation_slot(h);
                if (slot.is_connected() && ec != boost::asio::error::operation_aborted)
                    slot.clear();
                deliver(std::move(h), ec, std::move(v));
            };
        }

        std::shared_ptr<State> s_;
    };

    static std::pair<Sender, Receiver> make()
    {
        auto s = std::make_shared<State>();
        return {Sender(s), Receiver(s)};
    }
};

}  // namespace pelunox
