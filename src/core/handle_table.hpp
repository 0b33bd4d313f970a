#pragma once
// Objects a script or a client refers to by number: open sockets, WebSocket
// connections and the like. Numbers count from 1 and are never given out
// twice. The lock is held only to look up, insert and remove, never while an
// object is used, so a caller may wait on an object it found.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace pelunox::core {

template <class T>
class HandleTable {
public:
    std::shared_ptr<T> find(std::uint64_t id)
    {
        std::lock_guard lock(mu_);
        auto it = items_.find(id);
        return it == items_.end() ? nullptr : it->second;
    }

    // Removes the object and hands it to the caller.
    std::shared_ptr<T> take(std::uint64_t id)
    {
        std::lock_guard lock(mu_);
        auto it = items_.find(id);
        if (it == items_.end())
            return nullptr;
        auto item = std::move(it->second);
        items_.erase(it);
        return item;
    }

    std::uint64_t insert(std::shared_ptr<T> item)
    {
        std::uint64_t id = next_id_.fetch_add(1);
        std::lock_guard lock(mu_);
        items_[id] = std::move(item);
        return id;
    }

    // Sets the object under a number given out before (a replaced connection).
    void put(std::uint64_t id, std::shared_ptr<T> item)
    {
        std::lock_guard lock(mu_);
        items_[id] = std::move(item);
    }

    // Removes the entry only while it still holds `item`, so a late clean-up
    // never drops what replaced it. Returns whether it removed it.
    bool erase_if_same(std::uint64_t id, const std::shared_ptr<T>& item)
    {
        std::lock_guard lock(mu_);
        auto it = items_.find(id);
        if (it == items_.end() || it->second != item)
            return false;
        items_.erase(it);
        return true;
    }

    // Calls `visit` on every object, under the lock: for the last clean-up.
    template <class F>
    void for_each(F&& visit)
    {
        std::lock_guard lock(mu_);
        for (auto& [id, item] : items_)
            visit(item);
    }

private:
    std::mutex mu_;
    std::map<std::uint64_t, std::shared_ptr<T>> items_;
    std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace pelunox::core
