// Resolving a legacy POST endpoint announced by a server against the
// stream's URL. Input: base URL, a line feed, the announced text. A resolved
// endpoint is absolute and resolves to itself again.

#include <cstddef>
#include <cstdint>

#include "fuzz_input.hpp"
#include "mcp/endpoint_url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pelunox::fuzz::Input input(data, size);
    std::string_view base = input.until('\n');
    std::string_view announced = input.rest();
    auto endpoint = pelunox::mcp::resolve_legacy_endpoint(base, announced);
    if (endpoint) {
        auto again = pelunox::mcp::resolve_legacy_endpoint(base, *endpoint);
        pelunox::fuzz::check(again.has_value() && *again == *endpoint, "a resolved endpoint is not stable");
        (void)pelunox::mcp::same_origin(base, *endpoint);
    }
    return 0;
}
