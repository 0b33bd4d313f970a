/*
 * Asks a server for its tools, resources and prompts and joins them with the initialize answer
 * into one snapshot. build_snapshot reads the stored answer first, since the capabilities in it
 * decide which lists are requested at all. Each list goes through list_kind, which converts the
 * raw items that list_all has gathered page by page. The requests run one after another, and the
 * first failure ends the whole build, so no partial snapshot is returned.
 */
#include "mcp/snapshot.hpp"

#include <set>

#include <fmt/format.h>

#include "mcp/convert.hpp"

namespace pelunox::mcp {

namespace asio = boost::asio;

// The key is a view and the session a reference, both used again after each suspension, so they
// must outlive the coroutine; build_snapshot passes string literals as keys.
asio::awaitable<Result<std::vector<Json>>> list_all(Session& session, std::string method, std::string_view key)
{
    std::vector<Json> items;
    // Holds every cursor seen so far, not just the last one, so that a longer cycle is caught too:
    // answers naming a, b, a fail at the third instead of looping without end.
    std::set<std::string> cursors;
    std::optional<std::string> cursor;
    while (true) {
        std::optional<Json> params;
        if (cursor) {
            params = Json::object();
            (*params)["cursor"] = *cursor;
        }
        auto page = co_await session.request(method, std::move(params));
        if (!page)
            co_return fail(std::move(page.error()));
        if (!page->is_object())
            co_return fail(fmt::format("unexpected answer to {}: {}", method, to_compact_json(*page)));
        auto list = page->find(key);
        // A page without the key adds no items, but its nextCursor is still followed.
        if (list != page->end()) {
            if (!list->is_array())
                co_return fail(fmt::format("unexpected answer to {}: \"{}\" is not a list", method, key));
            for (auto& item : *list)
                items.push_back(std::move(item));
        }
        auto next = page->find("nextCursor");
        // A nextCursor that is null or anything but a string ends the listing just as a missing
        // one does.
        if (next == page->end() || !next->is_string())
            break;
        cursor = next->get<std::string>();
        if (!cursors.insert(*cursor).second)
            co_return fail(fmt::format("the server repeated the page cursor '{}' of {}", *cursor, method));
    }
    co_return items;
}

namespace {

template <typename Record, typename Convert>
asio::awaitable<Result<std::vector<Record>>> list_kind(Session& session, std::string method, std::string_view key,
                                                       std::string_view what, Convert convert)
{
    auto items = co_await list_all(session, std::move(method), key);
    if (!items)
        co_return fail(fmt::format("listing all {} failed: {}", what, items.error().message()));
    std::vector<Record> out;
    out.reserve(items->size());
    for (const auto& item : *items)
        out.push_back(convert(item));
    co_return out;
}

}  // namespace

asio::awaitable<Result<McpClientSnapshot>> build_snapshot(std::string server_name, Session& session)
{
    McpClientSnapshot snap;
    snap.server_name = std::move(server_name);
    // The session keeps this answer during its handshake, so initialize has to be done before the
    // snapshot is built.
    if (auto init = session.initialize_result(); init && init->is_object()) {
        if (auto info = init->find("serverInfo"); info != init->end() && info->is_object())
            snap.server_info = convert_server_info(*info);
        if (auto caps = init->find("capabilities"); caps != init->end())
            snap.capabilities = convert_server_capabilities(*caps);
        if (auto text = init->find("instructions"); text != init->end() && text->is_string())
            snap.instructions = text->get<std::string>();
    }
    if (snap.capabilities.tools) {
        auto tools = co_await list_kind<McpTool>(session, "tools/list", "tools", "tools", convert_tool);
        if (!tools)
            co_return fail(std::move(tools.error()));
        snap.tools = std::move(*tools);
    }
    if (snap.capabilities.resources) {
        auto resources =
            co_await list_kind<McpResource>(session, "resources/list", "resources", "resources", convert_resource);
        if (!resources)
            co_return fail(std::move(resources.error()));
        snap.resources = std::move(*resources);
    }
    if (snap.capabilities.prompts) {
        auto prompts = co_await list_kind<McpPrompt>(session, "prompts/list", "prompts", "prompts", convert_prompt);
        if (!prompts)
            co_return fail(std::move(prompts.error()));
        snap.prompts = std::move(*prompts);
    }
    co_return snap;
}

}  // namespace pelunox::mcp
