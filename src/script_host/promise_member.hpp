#pragma once
// Runs the work of a promise member of the host object on the context's
// thread and settles the promise the script got with the work's answer.

#include <string>

#include "core/awaitable.hpp"
#include "jsengine/context.hpp"

namespace pelunox::script_host {

// A promise fulfilled with the text `work` answers. The work reports its
// failures inside that text; only an exception escaping it rejects.
JSObjectRef text_promise(jsengine::Context& context, Awaitable<std::string> work);

// A promise fulfilled with undefined once `work` ends.
JSObjectRef void_promise(jsengine::Context& context, Awaitable<void> work);

}  // namespace pelunox::script_host
