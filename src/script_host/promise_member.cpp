#include "script_host/promise_member.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>

namespace pelunox::script_host {

// A promise fulfilled with the text `work` answers. The work reports its
// failures inside that text; only an exception escaping it rejects.
JSObjectRef text_promise(jsengine::Context& context, Awaitable<std::string> work)
{
    auto [promise, deferred] = context.deferred();
    boost::asio::co_spawn(context.executor(), std::move(work),
                          [deferred = deferred](std::exception_ptr error, std::string text) {
                              if (error)
                                  deferred->reject("host operation failed");
                              else
                                  deferred->resolve_text(text);
                          });
    return promise;
}

// A promise fulfilled with undefined once `work` ends.
JSObjectRef void_promise(jsengine::Context& context, Awaitable<void> work)
{
    auto [promise, deferred] = context.deferred();
    boost::asio::co_spawn(context.executor(), std::move(work), [deferred = deferred](std::exception_ptr error) {
        if (error)
            deferred->reject("host operation failed");
        else
            deferred->resolve_undefined();
    });
    return promise;
}

}  // namespace pelunox::script_host
