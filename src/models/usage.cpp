/*
 * Writes token counters as a JSON object and reads them back.
 */
#include "models/usage.hpp"

namespace pelunox::models {

void to_json(Json& j, const LlmUsage& u)
{
    // Replaces whatever `j` held, so no earlier member survives.
    j = Json::object();
    j["input"] = u.input;
    j["output"] = u.output;
    j["reasoning"] = u.reasoning;
    j["cache_read"] = u.cache_read;
    j["cache_write"] = u.cache_write;
}

Result<LlmUsage> usage_from_json(const Json& j)
{
    FieldReader r(j);
    LlmUsage u;
    // The counters are not compared with each other: a `cache_read` above `input` is accepted.
    u.input = TRY(r.get_or<uint64_t>("input", 0));
    u.output = TRY(r.get_or<uint64_t>("output", 0));
    u.reasoning = TRY(r.get_or<uint64_t>("reasoning", 0));
    u.cache_read = TRY(r.get_or<uint64_t>("cache_read", 0));
    u.cache_write = TRY(r.get_or<uint64_t>("cache_write", 0));
    return u;
}

}  // namespace pelunox::models
