#pragma once
// The working memory of a turn (an ordered list of MemoryStep records) and
// RunError, the error value of a turn and of its model calls.
//
// The list of one turn is shared (MemoryHandle) between the run, step
// generation, compaction and step callbacks. Its lock is only ever held to
// append, replace or copy records, never across a wait, so a plain mutex
// serves coroutines and worker threads alike:
//   run.memory->with([&](auto& steps) { steps.push_back(...); });
//   auto copy = run.memory->get();

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/locked.hpp"
#include "llm/messages.hpp"

namespace pelunox::agent {

struct MemoryStep {
    // A task given to the agent: the user's message and its images.
    struct Task {
        std::string task;
        std::vector<std::string> images;
        bool operator==(const Task&) const = default;
    };
    // A step answered with free-form output (code action, prose, repaired or
    // interrupted output).
    struct Action {
        uint64_t step = 0;
        std::string model_output;
        std::string code;  // empty when none
        std::string observation;
        bool is_final = false;
        std::string reasoning;
        std::vector<std::string> images;
        // The provider's signature of `reasoning` (Anthropic thinking blocks
        // are only accepted back with it); empty when none.
        std::string reasoning_signature;
        bool operator==(const Action&) const = default;
    };
    // A step answered with native tool calls; observations[i] belongs to
    // tool_calls[i] (readers pair them up to the shorter length).
    struct ToolCalls {
        uint64_t step = 0;
        std::string text;
        std::vector<llm::ToolCallRef> tool_calls;
        std::vector<std::string> observations;
        std::string reasoning;
        std::vector<std::string> images;
        // The provider's signature of `reasoning`; empty when none.
        std::string reasoning_signature;
        bool operator==(const ToolCalls&) const = default;
    };
    // Provider-native blocks of a step, passed back verbatim.
    struct ProviderBlocks {
        uint64_t step = 0;
        std::vector<Json> blocks;
        bool operator==(const ProviderBlocks&) const = default;
    };
    // A plain user-role message injected by the loop (controller verdicts,
    // nudges, the continuation after an answered question).
    struct UserMessage {
        std::string text;
        bool operator==(const UserMessage&) const = default;
    };
    // The summary that replaced older steps at compaction.
    struct Summary {
        std::string text;
        bool operator==(const Summary&) const = default;
    };

    using Value = std::variant<Task, Action, ToolCalls, ProviderBlocks, UserMessage, Summary>;
    Value value;

    MemoryStep() = default;
    template <typename T>
        requires std::is_constructible_v<Value, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, MemoryStep>)
    MemoryStep(T&& v) : value(std::forward<T>(v))
    {
    }

    template <typename T>
    const T* get_if() const { return std::get_if<T>(&value); }
    template <typename T>
    T* get_if() { return std::get_if<T>(&value); }
    template <typename T>
    bool is() const { return std::holds_alternative<T>(value); }

    bool operator==(const MemoryStep&) const = default;
};

using MemorySteps = std::vector<MemoryStep>;
// The shared working memory of one turn.
using MemoryHandle = std::shared_ptr<Locked<MemorySteps>>;

// The older part of a restored working memory that was not built: a history
// so long that the turn's first request compacts all of it is restored from
// its newest messages only (enough for what the summary request shows), and
// what the summary replaces is built only if the summary does not come
// (memory_rebuild::restore_memory_tail).
struct OlderSteps {
    // The first stored message whose steps the memory holds, and its id.
    size_t boundary = 0;
    std::string boundary_id;
    // How many restored steps the memory starts with; the turn's own follow.
    size_t built = 0;
    // The characters and lines of the history text of the steps left out
    // (loop_control::history_text_size, summed over them).
    size_t chars = 0;
    size_t lines = 0;
    // The summary of the newest compaction, which heads the older part.
    std::optional<std::string> summary;
};

struct RunError {
    // What the error displays as.
    std::string message;
    // Machine-readable code (a provider error code); absent for plain errors.
    std::optional<std::string> code;
    // HTTP status of the provider reply that failed.
    std::optional<uint16_t> status;
    // The failing endpoint was the maker's hosted gateway.
    bool gateway = false;
    // The delay the provider asked for (Retry-After), when the error came
    // with one; a retry then waits at least this long.
    std::optional<uint64_t> retry_after_ms;

    static RunError plain(std::string message) { return RunError{std::move(message), std::nullopt, std::nullopt, false, std::nullopt}; }
    static RunError plain(std::string_view message) { return plain(std::string(message)); }
    static RunError plain(const char* message) { return plain(std::string(message)); }

    // The display form: the message alone.
    const std::string& to_string() const { return message; }

    bool operator==(const RunError&) const = default;
};

// The text of the interrupted ending.
inline constexpr std::string_view kInterruptedText = "Agent interrupted.";

}  // namespace pelunox::agent
