#pragma once
// Recording the HTTP calls an app's page makes while the Secretary drives
// it. A capture follows the browser's network events from a request's
// announcement to its completion, fetches the bodies the events do not
// carry, drops analytics and tracking traffic, and keeps the completed
// calls (at most 256, bodies cut to 262,144 characters) for its owner. It
// only observes: it never blocks or changes a request and reports nothing.
//
//   auto capture = co_await NetworkCapture::start(browser);
//   ... drive the page ...
//   auto records = capture ? co_await NetworkCapture::finish(std::move(*capture)) : {};

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "browser-automation/src/cdp/client.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"

namespace pelunox::secretary::network {

namespace asio = boost::asio;
using browser_automation::backend::CdpBackend;
using browser_automation::cdp::CdpClient;
using browser_automation::cdp::CdpEvent;
using Headers = std::map<std::string, std::string>;

inline constexpr size_t kMaxRecords = 256;
inline constexpr size_t kMaxBodyChars = 262144;

// One completed call of the page; in memory only.
struct NetworkRecord {
    std::string request_id;
    std::string method;  // "GET" when the announcement gave none
    std::string url;
    Headers request_headers;
    std::string request_body;
    uint16_t status = 0;  // 0: no response seen
    Headers response_headers;
    std::string response_body;  // decoded when the browser gave base64
    std::string resource_type;  // "XHR", "Fetch", "Document", ...; empty without a response
    double started = 0;         // the browser's monotonic seconds
    double finished = 0;
};

// A request in flight: the record's fields and what the collector needs to
// ask the browser for its bodies.
struct Pending {
    NetworkRecord record;
    std::optional<std::string> session_id;
    bool has_post_data = false;

    NetworkRecord finalize() &&;
};

// The records a collector appends and its owner takes, in completion order.
struct RecordList {
    std::mutex mu;
    std::vector<NetworkRecord> records;
};

// The collector's stop switch: set once by its owner.
struct CollectorHandle;

class NetworkCapture {
public:
    NetworkCapture(std::shared_ptr<CollectorHandle> task, std::shared_ptr<RecordList> records);
    NetworkCapture(NetworkCapture&&) noexcept = default;
    NetworkCapture& operator=(NetworkCapture&&) noexcept;
    ~NetworkCapture();  // stops the collector

    // Nothing when the browser has no DevTools connection.
    static Awaitable<std::optional<NetworkCapture>> start(std::shared_ptr<CdpBackend> browser);
    // Waits 150 ms for the last completions, stops the collector and gives
    // the records ordered by start time (ties in completion order).
    static Awaitable<std::vector<NetworkRecord>> finish(NetworkCapture capture);

    const std::shared_ptr<RecordList>& records() const { return records_; }

private:
    std::shared_ptr<CollectorHandle> task_;
    std::shared_ptr<RecordList> records_;
};

// Subscribes to the client's events now and starts the collector on `ex`.
std::shared_ptr<CollectorHandle> spawn(Executor ex, std::shared_ptr<CdpClient> client,
                                       std::shared_ptr<RecordList> records);
void stop(CollectorHandle& task);

// (request id, pending) of a "Network.requestWillBeSent" event, or nothing
// without a text request id or a request object.
std::optional<std::pair<std::string, Pending>> request_from_params(const CdpEvent& event);
// API traffic ("XHR", "Fetch", "Other" or no type yet), as opposed to
// documents, scripts, style sheets and media.
bool is_api_type(std::string_view type);
// Analytics, tracking and non-network URLs (data:, blob:, about:).
bool is_noise_url(std::string_view url);
// The body of a "Network.getResponseBody" result; empty when there is none
// or its base64 does not decode.
std::string body_from_result(const std::optional<Json>& result);
// Appends, dropping the earliest completed record when 256 are held.
void push_record(RecordList& list, NetworkRecord record);
// The first 262,144 characters.
std::string truncate(std::string_view text);
std::optional<std::string> str_of(const Json& value, std::string_view key);
// The key's object as text pairs (non-text values as empty text).
Headers object_of(const Json& value, std::string_view key);

}  // namespace pelunox::secretary::network
