#pragma once
// The outcome of one step that acts in an app (an adapter run, a protocol
// server action, a replayed request): its value, or an error that also says
// whether the app may have been changed before the step failed. Interface
// dispatch moves to its next means only after a step that surely did
// nothing, so that no message is ever sent twice.

#include <string>

#include <tl/expected.hpp>

namespace pelunox::secretary::adapter {

struct StepError {
    std::string text;
    // False only when the step surely left the app untouched: nothing was
    // sent, the peer refused the request outright, or it was never reached.
    bool may_have_acted = false;
};

template <typename T>
using StepResult = tl::expected<T, StepError>;

// A failure that surely changed nothing.
inline tl::unexpected<StepError> untouched(std::string text)
{
    return tl::unexpected(StepError{std::move(text), false});
}
// A failure after which the app may have acted.
inline tl::unexpected<StepError> uncertain(std::string text)
{
    return tl::unexpected(StepError{std::move(text), true});
}

}  // namespace pelunox::secretary::adapter
