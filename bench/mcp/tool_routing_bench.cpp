// What the MCP manager costs each model request with 50 connected servers
// of 40 tools: taking the offered tool definitions and routing one call by
// its offered name. Also the rebuild after a server connects or leaves. The
// reference, measured in the same run, is a plain copy of the same 2000
// definitions. Goal: at most 1 ms per request.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <string>

#include "mcp/manager.hpp"

using namespace pelunox;
using Clock = std::chrono::steady_clock;

int tool_routing_bench_main(int, char**)
{
    mcp::McpManager manager("/nonexistent");
    for (int s = 0; s < 50; ++s) {
        auto client = std::make_shared<mcp::McpClient>();
        client->name = "server-" + std::to_string(s);
        for (int t = 0; t < 40; ++t) {
            mcp::McpTool tool;
            tool.name = "tool_" + std::to_string(t);
            tool.description = "Does thing " + std::to_string(t) + " of " + client->name;
            tool.input_schema = Json{{"type", "object"},
                                     {"properties", {{"path", {{"type", "string"}}}, {"n", {{"type", "integer"}}}}},
                                     {"required", Json::array({"path"})}};
            client->tools.push_back(std::move(tool));
        }
        manager.register_client(client->name, client);
    }
    const std::vector<llm::ToolDef> reference_defs = *manager.all_tool_definitions();

    boost::asio::io_context io;
    const int rounds = 200;
    size_t sink = 0;

    auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        auto copy = reference_defs;
        sink += copy.size();
    }
    auto reference = Clock::now() - t0;

    t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        auto defs = manager.all_tool_definitions();
        sink += defs->size();
        const std::string called = (*defs)[(i * 37) % defs->size()].name;
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                // Routed to its client, which has no connection here and answers at once.
                auto r = co_await manager.call_tool(called, Json::object());
                sink += r ? 1 : 0;
            },
            boost::asio::detached);
        io.run();
        io.restart();
    }
    auto ours = Clock::now() - t0;

    // A server leaving and coming back: the next request rebuilds the offer.
    auto spare = manager.client("server-0");
    t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        manager.register_client("server-0", spare);
        sink += manager.all_tool_definitions()->size();
    }
    auto rebuild = Clock::now() - t0;

    auto per = [&](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / rounds; };
    std::printf("2000 tool definitions + routing one call: %.1f us per request (goal <= 1000 us)\n", per(ours));
    std::printf("rebuild after a server connects: %.1f us\n", per(rebuild));
    std::printf("reference, a plain copy of the 2000 definitions: %.1f us\n", per(reference));
    return sink == 0;
}
