#pragma once
// Registered states: a subsystem that plugs into the root (the Secretary)
// keeps its state and the hooks it fills in here, keyed by the type of its
// own record, so the root holds them without knowing their types. A state
// is made once, when its subsystem registers at start or on its first use,
// and lives as long as the root. Hook records are filled in at start,
// before the first task reads them.

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>

namespace pelunox {

class RegisteredStates {
public:
    // The state of type T; `make` builds it the first time (it must not
    // reach back into this registry).
    template <typename T, typename Make>
    std::shared_ptr<T> get_or_create(Make&& make) const
    {
        std::lock_guard lock(mutex_);
        auto& slot = states_[std::type_index(typeid(T))];
        if (!slot)
            slot = std::shared_ptr<T>(make());
        return std::static_pointer_cast<T>(slot);
    }

    template <typename T>
    std::shared_ptr<T> get_or_create() const
    {
        return get_or_create<T>([] { return std::make_shared<T>(); });
    }

    // The state of type T, or null while none is registered.
    template <typename T>
    std::shared_ptr<T> get() const
    {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    mutable std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace pelunox
