// The notification queue keeps its memory bounded while nobody subscribes,
// and the handler queues exactly the change notifications.
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "mcp/client_handler.hpp"
#include "mcp/notification_queue.hpp"

namespace pelunox::mcp {
namespace {

TEST(NotificationQueue, KeepsTheNewestWithoutSubscribers)
{
    // The context is never run: push and size do their work directly, without a handler having to
    // execute.
    boost::asio::io_context io;
    auto queue = std::make_shared<NotificationQueue>(io.get_executor());
    for (int i = 0; i < 1005; ++i)
        queue->push(Json{{"n", i}});
    EXPECT_EQ(queue->size(), NotificationQueue::kUnsubscribedLimit);
    // The limit holds only while the subscriber count is zero. Once one is counted, the next push
    // adds to the full queue instead of displacing an item, so the size is the limit plus one.
    queue->subscriber_added();
    queue->push(Json{{"n", 1005}});
    EXPECT_EQ(queue->size(), NotificationQueue::kUnsubscribedLimit + 1);
}

TEST(NotificationQueue, HandlerQueuesOnlyChangeNotifications)
{
    boost::asio::io_context io;
    auto queue = std::make_shared<NotificationQueue>(io.get_executor());
    McpNotificationClient handler(build_client_info("2025-11-25"), queue);
    // None of these three announces a change, so the size stays 0; the two list_changed
    // notifications below then account for the whole count of 2.
    handler.handle_notification("notifications/message", Json{{"level", "info"}});
    handler.handle_notification("notifications/progress", Json::object());
    handler.handle_notification("notifications/cancelled", Json::object());
    EXPECT_EQ(queue->size(), 0u);
    handler.handle_notification("notifications/tools/list_changed", Json::object());
    handler.handle_notification("notifications/resources/list_changed", Json::object());
    EXPECT_EQ(queue->size(), 2u);
    // The comparison is on text, so the order of the members counts as well as their values.
    EXPECT_EQ(to_compact_json(handler.identity()),
              R"({"protocolVersion":"2025-11-25","capabilities":{"roots":{"listChanged":false}},"clientInfo":{"name":"PeluNox","version":"1.20.0"}})");
}

}  // namespace
}  // namespace pelunox::mcp
