// multipart/form-data bodies: the first line is the Content-Type value, the
// rest the body. Every part's data is a piece of the body.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/multipart.hpp"
#include "fuzz_input.hpp"

namespace api = pelunox::api;
namespace fuzz = pelunox::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    std::string_view content_type = in.until('\n');
    std::string_view body = in.rest();
    auto boundary = api::multipart_boundary(content_type);
    if (!boundary)
        return 0;
    auto fields = api::parse_multipart(body, *boundary);
    if (!fields)
        return 0;
    size_t total = 0;
    for (const auto& f : *fields) {
        fuzz::check(body.find(f.data) != std::string_view::npos, "a part's data comes from the body");
        total += f.data.size();
    }
    fuzz::check(total <= body.size(), "the parts together are no longer than the body");
    return 0;
}
