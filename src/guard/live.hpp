#pragma once
// The shared guard of a running manager, replaceable while it runs: copies
// of a LiveGuard share one cell, so a policy file saved from the interface
// reaches every holder at once. Readers take a snapshot (a turn keeps the
// guard it started with); `->` takes one for the length of a call.
//
// Guards replaced are kept until the last copy of the cell goes, so a plain
// pointer or reference taken before a replacement stays valid. Replacements
// are rare (a user saving the policy file), so this costs little.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "guard/forward.hpp"

namespace pelunox::guard {

class LiveGuard {
public:
    LiveGuard() : cell_(std::make_shared<Cell>()) {}
    // A cell of its own holding `guard` (copies made later share it).
    LiveGuard(std::shared_ptr<const Guard> guard) : LiveGuard() { cell_->current = std::move(guard); }

    std::shared_ptr<const Guard> load() const
    {
        std::lock_guard lock(cell_->mu);
        return cell_->current;
    }
    operator std::shared_ptr<const Guard>() const { return load(); }

    // Holds the snapshot until the end of the full expression.
    std::shared_ptr<const Guard> operator->() const { return load(); }
    const Guard& operator*() const { return *get(); }
    const Guard* get() const { return load().get(); }
    explicit operator bool() const { return load() != nullptr; }

    // Every copy sees `guard` from now on.
    void replace(std::shared_ptr<const Guard> guard) const
    {
        std::lock_guard lock(cell_->mu);
        if (cell_->current)
            cell_->retired.push_back(std::move(cell_->current));
        cell_->current = std::move(guard);
    }

    friend bool operator==(const LiveGuard& a, const std::shared_ptr<const Guard>& b) { return a.load() == b; }

private:
    struct Cell {
        std::mutex mu;
        std::shared_ptr<const Guard> current;
        std::vector<std::shared_ptr<const Guard>> retired;
    };
    std::shared_ptr<Cell> cell_;
};

}  // namespace pelunox::guard
