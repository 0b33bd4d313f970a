// Request records read from a body and from a query string. The body goes
// through the same extractor a handler uses; wherever the request tree and
// the strict reader both accept the text they must give the same value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/extract.hpp"
#include "api/http.hpp"
#include "api/requests.hpp"
#include "core/json/json.hpp"
#include "core/json/json_tree.hpp"
#include "fuzz_input.hpp"

namespace api = pelunox::api;
namespace fuzz = pelunox::fuzz;

namespace {

template <typename... Records>
void read_bodies(const api::Request& req)
{
    (..., (void)api::json_body<Records>(req));
}

template <typename... Records>
void read_queries(const api::Request& req)
{
    (..., (void)api::query_record<Records>(req));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto tree = pelunox::json::parse_json_tree(text);
    auto strict = pelunox::parse_json(text);
    if (tree && strict)
        fuzz::check(pelunox::json::to_json_value(*tree) == *strict, "the request tree and the strict reader agree");

    api::Request req;
    req.method = api::Method::Post;
    req.headers.add("Content-Type", "application/json");
    req.body = std::string(text);
    req.query = std::string(text);
    read_bodies<api::CreateSessionRequest, api::OpenAppTabRequest,
                api::BulkAddModelsRequest, api::WisdomSettingsPatch, api::MemorySettingsPatch,
                api::GroupPayload, api::DeleteMemoriesRequest, api::FsWriteRequest>(req);
    (void)api::json_value_body(req);
    (void)api::optional_json_body<api::CompactRequest>(req);
    read_queries<api::MemoryListQuery, api::FindFileQuery, api::FsDiffQuery>(req);
    (void)api::query_pairs(req);
    return 0;
}
