#include "dedevi/conversion.hpp"

#include <fmt/format.h>

#include "dedevi/shared/saturating.hpp"

namespace pelunox::dedevi::conversion {

namespace {
// The budget of the conversion on this thread, set and put back by Budget.
thread_local Budget* current_budget = nullptr;

}  // namespace

Budget::Budget(const std::atomic<bool>* cancel, std::chrono::steady_clock::duration time_limit)
    : cancel_(cancel), deadline_(std::chrono::steady_clock::now() + time_limit), previous_(current_budget)
{
    current_budget = this;
}

Budget::~Budget() { current_budget = previous_; }

namespace {

ConvertError cells_exceeded()
{
    return ConvertError::resource_limit("max_document_cells",
                                        fmt::format("tables exceed {} grid positions", limits::max_document_cells));
}

}  // namespace

Expected<void> Budget::charge_cells(uint64_t n)
{
    cells_ = sat::add(cells_, n);
    if (cells_ > limits::max_document_cells)
        return failure(cells_exceeded());
    return {};
}

Expected<void> Budget::ensure_cells(uint64_t n) const
{
    if (sat::add(cells_, n) > limits::max_document_cells)
        return failure(cells_exceeded());
    return {};
}

Expected<void> Budget::charge_bytes(uint64_t n)
{
    bytes_ = sat::add(bytes_, n);
    if (bytes_ > limits::max_document_bytes)
        return failure(ConvertError::resource_limit(
            "max_document_bytes", fmt::format("document text exceeds {} bytes", limits::max_document_bytes)));
    return {};
}

Expected<void> Budget::check_time() const
{
    if (cancel_ && cancel_->load(std::memory_order_relaxed))
        return failure(ConvertError::resource_limit("max_conversion_time", "conversion cancelled"));
    if (std::chrono::steady_clock::now() > deadline_)
        return failure(ConvertError::resource_limit(
            "max_conversion_time", fmt::format("conversion exceeds {} s", limits::max_conversion_seconds)));
    return {};
}

uint64_t Budget::cells_left() const { return cells_ >= limits::max_document_cells ? 0 : limits::max_document_cells - cells_; }

uint64_t Budget::bytes_left() const { return bytes_ >= limits::max_document_bytes ? 0 : limits::max_document_bytes - bytes_; }

uint64_t cells_left() { return current_budget ? current_budget->cells_left() : limits::max_document_cells; }

uint64_t bytes_left() { return current_budget ? current_budget->bytes_left() : limits::max_document_bytes; }

Expected<void> charge_cells(uint64_t n) { return current_budget ? current_budget->charge_cells(n) : Expected<void>{}; }

Expected<void> ensure_cells(uint64_t n) { return current_budget ? current_budget->ensure_cells(n) : Expected<void>{}; }

Expected<void> charge_bytes(uint64_t n) { return current_budget ? current_budget->charge_bytes(n) : Expected<void>{}; }

Expected<void> check_time() { return current_budget ? current_budget->check_time() : Expected<void>{}; }

}  // namespace pelunox::dedevi::conversion
