// The git tool's helper command: one request of the model's git tool (a
// JSON object on standard input, see tool_requests.hpp) answered on
// standard output, then it exits. The manager starts it inside the model's
// confinement, so that the repository files the engine opens by name are
// looked up in the model's own view of the files: a link in the workspace
// leads where the model's shell could reach, and no further.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent-core/src/libgit2_api.hpp"
#include "git_internal/tool_requests.hpp"
#include "platform/model_helpers.hpp"

namespace {

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

int main()
{
    // What the library keeps for the process goes with it before the exit,
    // not left for the leak check of an instrumented build. Registered
    // first, so that it runs last, after every object kept for the process
    // (the engine's caches are function-local statics) is gone.
    std::atexit([] { pelunox::agent_core::release_libgit2(); });
    std::string input;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            write_all(2, "cannot read the request\n");
            return 2;
        }
        if (n == 0)
            break;
        input.append(buffer, static_cast<size_t>(n));
    }
    const pelunox::Json request = pelunox::Json::parse(input, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        write_all(2, "the request is not a JSON object\n");
        return 2;
    }
    if (auto why = request.find("unconfined"); why != request.end() && why->is_string())
        pelunox::platform::refuse_model_programs(why->get<std::string>());
    const std::string answer = pelunox::git_internal::answer_request(request);
    return write_all(1, answer) ? 0 : 1;
}
