#include "agent/exec/exec_download.hpp"

#include <memory>

#include "agent/exec/args_parse.hpp"

namespace pelunox::agent::exec {

namespace {

std::optional<std::string> optional_text(const Json& a, const char* key)
{
    if (a.is_object() && a.contains(key) && a.at(key).is_string())
        return a.at(key).get<std::string>();
    return std::nullopt;
}

}  // namespace

trauma_download::Options download_options(const Json& a)
{
    trauma_download::Options o;
    o.url = args::get_tool_arg(a, "url");
    o.path = args::get_tool_arg(a, "path");
    if (a.is_object() && a.contains("headers") && a.at("headers").is_object())
        for (const auto& [k, v] : a.at("headers").items())
            if (v.is_string())
                o.headers[k] = v.get<std::string>();
    o.method = optional_text(a, "method");
    if (a.is_object() && a.contains("retries") && a.at("retries").is_number_integer())
        o.retries = static_cast<uint32_t>(a.at("retries").get<int64_t>());
    if (a.is_object() && a.contains("resume") && a.at("resume").is_boolean())
        o.resume = a.at("resume").get<bool>();
    o.accept = optional_text(a, "accept");
    o.body = optional_text(a, "body");
    return o;
}

boost::asio::awaitable<std::string> download_route(tools::Tools tools, Json a)
{
    auto shared = std::make_shared<const tools::Tools>(std::move(tools));
    trauma_download::Options o = download_options(a);
    o.base = shared->ctx.working_dir;
    o.gate = [shared](const std::filesystem::path& p) { return shared->gate_write(p); };
    o.for_model = true;
    auto done = co_await trauma_download::download_with_options(std::move(o));
    if (!done)
        co_return "Error: " + done.error().message();
    co_return std::move(*done);
}

}  // namespace pelunox::agent::exec
