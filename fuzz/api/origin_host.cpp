// The Host and Origin checks every request passes before its route. A
// request is served only when it names at most one Host, that Host (without
// a password) is a loopback host and its Origin, if any, is the UI's own;
// a repeated Host is answered 400 whatever its order; and the answer does
// not depend on the order of the other fields.
//
// Input: one byte of choices (bit 0: an API password is set), then header
// lines "name:value" separated by "\n".

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/http.hpp"
#include "api/middleware.hpp"
#include "core/text/ascii.hpp"
#include "fuzz_input.hpp"

namespace api = pelunox::api;
namespace fuzz = pelunox::fuzz;

namespace {

constexpr std::uint16_t kPort = 8090;

std::optional<unsigned> verdict(const std::vector<api::Headers::Field>& fields, const api::SecurityOptions& opts)
{
    api::Request req;
    for (const auto& f : fields)
        req.headers.add(f.name, f.value);
    auto refused = api::check_host_and_origin(req, opts);
    if (!refused)
        return std::nullopt;
    return refused->status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    api::SecurityOptions opts;
    opts.port = kPort;
    if (in.byte() & 1)
        opts.password = "pw";
    std::vector<api::Headers::Field> fields;
    while (!in.empty() && fields.size() < 16) {
        std::string_view line = in.until('\n');
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        fields.push_back({std::string(line.substr(0, colon)), std::string(pelunox::trim_ows(line.substr(colon + 1)))});
    }
    auto first = verdict(fields, opts);
    std::vector<api::Headers::Field> reversed(fields.rbegin(), fields.rend());
    fuzz::check(verdict(reversed, opts) == first, "the answer does not depend on the order of the fields");

    size_t hosts = 0;
    const std::string* host = nullptr;
    const std::string* origin = nullptr;
    for (const auto& f : fields) {
        if (api::iequals(f.name, "host")) {
            ++hosts;
            host = &f.value;
        }
        if (api::iequals(f.name, "origin") && !origin)
            origin = &f.value;
    }
    if (hosts > 1)
        fuzz::check(first == 400u, "a repeated Host is answered 400");
    if (first)
        return 0;
    fuzz::check(hosts <= 1, "a served request names one Host at most");
    if (!opts.password && host)
        fuzz::check(api::is_loopback_host(*host), "without a password only a loopback Host is served");
    if (origin && !opts.password) {
        const std::string p = std::to_string(kPort);
        fuzz::check(*origin == "http://127.0.0.1:" + p || *origin == "http://localhost:" + p ||
                        *origin == "http://[::1]:" + p,
                    "without a password only the UI's own Origin is served");
    }
    return 0;
}
