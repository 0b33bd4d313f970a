/*
 * Keeps a per-thread note of the current runtime and uses it to run asynchronous work from plain
 * threads. RuntimeScope sets the note, and drive, CommandRuntime and api_state read it. The state
 * source is separate and shared by the whole process; use_state_source must fill it before
 * api_state is called.
 */
#include "cli/runtime.hpp"

#include <cstdlib>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "chat/turn_cli.hpp"
#include "core/text/utf8.hpp"
#include "platform/runtime.hpp"

namespace pelunox::cli {

namespace {

// The runtime of this thread's command, set and put back by RuntimeScope.
thread_local std::optional<boost::asio::any_io_executor> tls_runtime;

// Set once by the entry, before the commands' threads start.
StateSource& state_source()
{
    static StateSource source;
    return source;
}

}  // namespace

RuntimeScope::RuntimeScope(boost::asio::any_io_executor ex) : previous_(tls_runtime) { tls_runtime = std::move(ex); }
// Puts back what the constructor saved, so nested scopes must end in reverse order on the thread
// that made them.
RuntimeScope::~RuntimeScope() { tls_runtime = previous_; }

std::optional<boost::asio::any_io_executor> current_runtime() { return tls_runtime; }

struct OwnRuntime::Impl {
    platform::Runtime runtime{0};
};

OwnRuntime::OwnRuntime() : impl_(std::make_unique<Impl>()) {}
OwnRuntime::~OwnRuntime() { impl_->runtime.stop(); }
boost::asio::any_io_executor OwnRuntime::executor() { return impl_->runtime.executor(); }

CommandRuntime::CommandRuntime()
{
    // A thread that already has a runtime keeps it; both pointers stay null and the destructor has
    // nothing to undo.
    if (current_runtime())
        return;
    own_ = std::make_unique<OwnRuntime>();
    scope_ = std::make_unique<RuntimeScope>(own_->executor());
}

// The scope goes before the runtime it names.
CommandRuntime::~CommandRuntime() { scope_.reset(); }

void runtime_detail::drive(Awaitable<void> work)
{
    if (auto ex = current_runtime()) {
        boost::asio::co_spawn(*ex, std::move(work), boost::asio::use_future).get();
        return;
    }
    OwnRuntime runtime;
    // Declared after the runtime and so destroyed before it, which keeps the thread from naming a
    // runtime that is gone.
    RuntimeScope scope(runtime.executor());
    boost::asio::co_spawn(runtime.executor(), std::move(work), boost::asio::use_future).get();
}

std::string working_dir(const std::optional<std::string>& dir)
{
    if (dir)
        return *dir;
    // A value that is not well-formed UTF-8 is passed over like an empty one.
    if (const char* v = std::getenv("PELUNOX_CWD"); v && *v && utf8_well_formed(v))
        return v;
    return chat::current_dir_text();
}

void use_state_source(StateSource states) { state_source() = std::move(states); }

chat::ChatRuntime api_state()
{
    const auto& source = state_source();
    if (!source.open)
        throw std::logic_error("the cli asked for its state before the entry gave it a source");
    auto ex = current_runtime();
    return source.open(ex ? *ex : idle_executor());
}

}  // namespace pelunox::cli
