#pragma once
// Storage for the tree's lists. A parse makes a great many small lists that
// all die together with the tree, so they are cut one after another from
// 64 KiB chunks instead of being asked of the general allocator one by one.
// Each chunk counts the pieces still in use and is given back when the last
// of them goes, so a piece may outlive its parse, move to another list or be
// freed on another thread.

#include <cstddef>
#include <new>

namespace pelunox::md::ast {

namespace node_pool {

inline constexpr size_t kAlign = 16;

// `bytes` of storage aligned to kAlign.
void* take(size_t bytes);

// Gives back storage from take().
void give(void* p) noexcept;

// Asks for huge pages under the whole 2 MiB pages of [data, data + bytes),
// a large buffer about to be filled: the system then clears it in a few
// steps instead of 4 KiB at a time. Only a hint.
void ask_huge_pages(void* data, size_t bytes) noexcept;

}  // namespace node_pool

template <typename T>
struct NodeAlloc {
    using value_type = T;

    NodeAlloc() = default;
    template <typename U>
    NodeAlloc(const NodeAlloc<U>&) noexcept
    {}

    T* allocate(size_t n)
    {
        static_assert(alignof(T) <= node_pool::kAlign);
        if (n > size_t(-1) / 2 / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(node_pool::take(n * sizeof(T)));
    }
    void deallocate(T* p, size_t) noexcept { node_pool::give(p); }

    template <typename U>
    bool operator==(const NodeAlloc<U>&) const noexcept
    {
        return true;
    }
};

}  // namespace pelunox::md::ast
