#pragma once
// Working buffers that keep their capacity from one parse to the next. The
// parsers build their lists in one and hand out an exactly sized copy, so a
// list of n nodes costs one allocation instead of one per doubling, and the
// nodes are moved once. Buffers are taken and given back in nesting order
// (a nested parse takes the next one), one stack per thread.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace pelunox::md::parse {

template <typename T>
class Scratch {
public:
    Scratch()
    {
        Stack& s = stack();
        if (s.taken == s.items.size())
            s.items.push_back(std::make_unique<T>());
        item_ = s.items[s.taken++].get();
    }
    ~Scratch()
    {
        item_->clear();
        // A pathological text must not keep its buffers' size for good.
        if (item_->capacity() * sizeof(*item_->data()) > kKeptBytes)
            *item_ = T{};
        --stack().taken;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    T& operator*() const { return *item_; }
    T* operator->() const { return item_; }

private:
    static constexpr size_t kKeptBytes = 64 * 1024;
    struct Stack {
        std::vector<std::unique_ptr<T>> items;
        size_t taken = 0;
    };
    static Stack& stack()
    {
        thread_local Stack s;
        return s;
    }

    T* item_;
};

// The elements of a working list moved into a list of their own size.
template <typename T, typename A>
std::vector<T, A> moved_out(std::vector<T, A>& from)
{
    return std::vector<T, A>(std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace pelunox::md::parse
