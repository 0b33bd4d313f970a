// The router's pattern reader and path matching. The input holds route
// patterns, one a line, up to a blank line; every later line is a request
// "METHOD path". Each match is dispatched, so the captures are decoded too.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "api/http.hpp"
#include "api/router.hpp"
#include "fuzz_input.hpp"

namespace api = pelunox::api;
namespace fuzz = pelunox::fuzz;

namespace {

// The modulo maps any byte to a valid entry: a 7-character pattern line gives 7 % 6 = 1, Post.
api::RouteMethod route_method(uint8_t n)
{
    static constexpr api::RouteMethod kMethods[] = {api::RouteMethod::Get, api::RouteMethod::Post,
                                                    api::RouteMethod::Put, api::RouteMethod::Patch,
                                                    api::RouteMethod::Delete, api::RouteMethod::Any};
    return kMethods[n % std::size(kMethods)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    api::Router router;
    // Gives requests that match no route an answer too, which the check after dispatch relies on.
    router.set_fallback([](api::Request&) { return api::empty_response(404); });
    for (std::string_view line = in.until('\n'); !line.empty(); line = in.until('\n')) {
        // The handler keeps its own copy of the pattern, since it runs after this loop has moved
        // on.
        std::string pattern(line);
        (void)router.add(route_method(static_cast<uint8_t>(line.size())), pattern,
                         [pattern](api::Request&) { return api::text_response(200, pattern); });
    }
    while (!in.empty()) {
        std::string_view line = in.until('\n');
        // Without a space, find gives npos and the whole line becomes the method.
        std::string_view method = line.substr(0, line.find(' '));
        // "GET /a" gives the path "/a". For a bare "GET" the size test avoids substr(4) on three
        // characters, which would throw.
        std::string_view path = method.size() < line.size() ? line.substr(method.size() + 1) : std::string_view{};
        api::Request req;
        req.method = api::parse_method(method);
        req.method_text = std::string(method);
        req.path = std::string(path);
        req.target = req.path;
        auto match = router.match(req.method, path);
        if (match.kind == api::Router::Match::Found)
            fuzz::check(match.entry != nullptr, "a found route has an entry");
        (void)api::Router::body_limit(match);
        // Dispatched whether or not a route was found. The handlers here and the fallback return
        // their response directly, so an answer must be there at once.
        auto answer = router.dispatch_now(match, req);
        fuzz::check(answer.has_value(), "a plain route answers at once");
    }
    (void)router.routes();
    return 0;
}
