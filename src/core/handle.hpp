#pragma once
// share_handle: a subsystem's narrow handle over the composition root, held
// by a shared pointer that also keeps the root alive, so the stores the
// handle refers to outlive every task that holds it. The handle is built
// once, where the subsystem is wired, from anything that offers the members
// its constructor reads (the root, or a wider handle). A handle with a
// `root_alive` member (a std::weak_ptr<const void>) is given a weak
// reference to its root, for work that may outlive the handle but must stop
// with the root. share_mutable_handle gives the same for holders that keep
// the handle in a pointer to a changeable one.

#include <memory>
#include <type_traits>

namespace pelunox {

template <typename Handle, typename Root>
std::shared_ptr<Handle> share_mutable_handle(const std::shared_ptr<Root>& root)
{
    if (!root)
        return nullptr;
    struct Owned {
        std::shared_ptr<Root> root;
        Handle handle;
    };
    auto owned = std::make_shared<Owned>(Owned{root, Handle(*root)});
    if constexpr (requires { owned->handle.root_alive = std::weak_ptr<const void>(root); })
        owned->handle.root_alive = std::weak_ptr<const void>(root);
    return std::shared_ptr<Handle>(owned, &owned->handle);
}

template <typename Handle, typename Root>
std::shared_ptr<const Handle> share_handle(const std::shared_ptr<Root>& root)
{
    return share_mutable_handle<Handle>(root);
}

// A handle that does not keep its root alive, for a background task that
// must end with the root: the handle needs a `root_alive` member, which the
// task locks before each use of the handle (and holds while it uses it).
template <typename Handle, typename Root>
std::shared_ptr<const Handle> watch_handle(const std::shared_ptr<Root>& root)
{
    if (!root)
        return nullptr;
    auto handle = std::make_shared<Handle>(*root);
    handle->root_alive = std::weak_ptr<const void>(root);
    return handle;
}

// True for a type other than the handle itself: a handle's converting
// constructor takes any root but never stands in for its copy.
template <typename Root, typename Handle>
concept OtherThan = !std::is_base_of_v<Handle, std::remove_cvref_t<Root>>;

// A root or handle that names its data directory.
template <typename Root>
concept WithDataDir = requires(const Root& root) { root.data_dir; };

}  // namespace pelunox
