/*
 * Hands events from publishers to one reader, who either polls or parks a callback. A push serves
 * a parked callback first and otherwise queues the event, dropping the oldest beyond capacity.
 * Callbacks are moved out under the mutex and run after it is released, so they may use the
 * mailbox again.
 */
#include "events/mailbox.hpp"

namespace pelunox::events {

void to_json(Json& out, const Event& e)
{
    out = Json::object();
    out["type"] = e.type;
    out["data"] = e.data;
}

bool Mailbox::push(EventPtr e)
{
    std::optional<Waiter> w;
    {
        std::lock_guard lock(mu_);
        if (receiver_closed_ || sender_closed_)
            return false;
        // A waiter is parked only when nothing is queued, so handing the event over directly keeps
        // the order.
        if (waiter_) {
            w = std::move(waiter_);
            waiter_.reset();
        } else {
            items_.push_back(std::move(e));
            if (items_.size() > capacity_) {
                items_.pop_front();
                ++lost_;
            }
            return true;
        }
    }
    (*w)(std::move(e));
    return true;
}

void Mailbox::close_sender()
{
    std::optional<Waiter> w;
    {
        std::lock_guard lock(mu_);
        sender_closed_ = true;
        // Events still queued stay readable after this; only a waiter with nothing left to get is
        // woken with null.
        if (waiter_ && items_.empty()) {
            w = std::move(waiter_);
            waiter_.reset();
        }
    }
    if (w)
        (*w)(nullptr);
}

void Mailbox::close_receiver()
{
    std::optional<Waiter> w;
    {
        std::lock_guard lock(mu_);
        receiver_closed_ = true;
        items_.clear();
        if (waiter_) {
            w = std::move(waiter_);
            waiter_.reset();
        }
    }
    if (w)
        (*w)(nullptr);
}

bool Mailbox::receiver_gone() const
{
    std::lock_guard lock(mu_);
    return receiver_closed_;
}

EventPtr Mailbox::try_pop()
{
    std::lock_guard lock(mu_);
    if (receiver_closed_ || items_.empty())
        return nullptr;
    EventPtr e = std::move(items_.front());
    items_.pop_front();
    return e;
}

bool Mailbox::ended() const
{
    std::lock_guard lock(mu_);
    return ended_locked();
}

std::size_t Mailbox::lost() const
{
    std::lock_guard lock(mu_);
    return lost_;
}

void Mailbox::wait(Waiter waiter)
{
    EventPtr ready;
    {
        std::lock_guard lock(mu_);
        if (!receiver_closed_ && !items_.empty()) {
            ready = std::move(items_.front());
            items_.pop_front();
        } else if (!ended_locked()) {
            // Checking and parking share one lock, so no push can slip in between and leave the
            // reader asleep.
            waiter_ = std::move(waiter);
            return;
        }
    }
    waiter(std::move(ready));
}

}  // namespace pelunox::events
