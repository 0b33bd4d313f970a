#include "secretary/network/capture.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async.hpp"
#include "core/text/base64.hpp"
#include "core/text/utf8.hpp"
#include "unicode/case.hpp"

namespace pelunox::secretary::network {

struct CollectorHandle {
    std::atomic<bool> stopped{false};
    std::shared_ptr<browser_automation::cdp::CdpEvents::Receiver> events;
};

namespace {

std::optional<double> number_of(const Json& value, std::string_view key)
{
    if (!value.is_object())
        return std::nullopt;
    auto it = value.find(key);
    if (it == value.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

void on_response(std::unordered_map<std::string, Pending>& pending, const Json& params)
{
    auto id = str_of(params, "requestId");
    if (!id)
        return;
    auto it = pending.find(*id);
    if (it == pending.end())
        return;
    NetworkRecord& r = it->second.record;
    if (auto response = params.find("response"); response != params.end()) {
        auto status = response->find("status");
        r.status = 0;
        // Only a non-negative integer counts; its low 16 bits are kept.
        if (status != response->end() && status->is_number_unsigned())
            r.status = static_cast<uint16_t>(status->get<uint64_t>() & 0xffff);
        else if (status != response->end() && status->is_number_integer() && status->get<int64_t>() >= 0)
            r.status = static_cast<uint16_t>(status->get<int64_t>() & 0xffff);
        r.response_headers = object_of(*response, "headers");
    }
    r.resource_type = str_of(params, "type").value_or("");
}

asio::awaitable<std::optional<Json>> ask(CdpClient& client, std::string method, std::string id,
                                         std::optional<std::string> session)
{
    auto reply =
        co_await client.send_session(std::move(method), Json{{"requestId", std::move(id)}}, std::move(session));
    if (!reply || !reply->result)
        co_return std::nullopt;
    co_return std::move(reply->result);
}

asio::awaitable<void> on_finished(CdpClient& client, CollectorHandle& task,
                                  std::unordered_map<std::string, Pending>& pending, const Json& params,
                                  RecordList& list)
{
    auto id = str_of(params, "requestId");
    if (!id)
        co_return;
    auto node = pending.extract(*id);
    if (node.empty())
        co_return;
    Pending entry = std::move(node.mapped());
    NetworkRecord& r = entry.record;
    r.finished = number_of(params, "timestamp").value_or(r.started);
    if (entry.has_post_data && r.request_body.empty()) {
        auto posted = co_await ask(client, "Network.getRequestPostData", *id, entry.session_id);
        if (posted)
            r.request_body = str_of(*posted, "postData").value_or("");
    }
    if (!is_api_type(r.resource_type) || is_noise_url(r.url))
        co_return;
    auto body = co_await ask(client, "Network.getResponseBody", *id, entry.session_id);
    r.response_body = body_from_result(body);
    // A stopped capture loses the call whose body was in flight.
    if (!task.stopped.load())
        push_record(list, std::move(entry).finalize());
}

asio::awaitable<void> collect(std::shared_ptr<CollectorHandle> task, std::shared_ptr<CdpClient> client,
                              std::shared_ptr<RecordList> list)
{
    std::unordered_map<std::string, Pending> pending;
    while (!task->stopped.load()) {
        auto item = co_await receive(*task->events);
        if (std::holds_alternative<MailboxClosed>(item))
            break;
        if (std::holds_alternative<MailboxLagged>(item))
            continue;  // the missed events are lost
        const CdpEvent& event = *std::get<0>(item);
        if (task->stopped.load())
            break;
        if (event.method == "Network.requestWillBeSent") {
            auto announced = request_from_params(event);
            if (!announced || is_noise_url(announced->second.record.url))
                continue;
            // A redirect is announced again under the same id: its last hop wins.
            pending.insert_or_assign(std::move(announced->first), std::move(announced->second));
        } else if (event.method == "Network.responseReceived") {
            on_response(pending, event.params);
        } else if (event.method == "Network.loadingFailed") {
            if (auto id = str_of(event.params, "requestId"))
                pending.erase(*id);
        } else if (event.method == "Network.loadingFinished") {
            co_await on_finished(*client, *task, pending, event.params, *list);
        }
    }
}

}  // namespace

bool is_api_type(std::string_view type)
{
    return type.empty() || type == "XHR" || type == "Fetch" || type == "Other";
}

NetworkRecord Pending::finalize() &&
{
    NetworkRecord out = std::move(record);
    out.request_body = truncate(out.request_body);
    out.response_body = truncate(out.response_body);
    return out;
}

NetworkCapture::NetworkCapture(std::shared_ptr<CollectorHandle> task, std::shared_ptr<RecordList> records)
    : task_(std::move(task)), records_(std::move(records))
{
}

NetworkCapture& NetworkCapture::operator=(NetworkCapture&& other) noexcept
{
    if (this != &other) {
        if (task_)
            stop(*task_);
        task_ = std::move(other.task_);
        records_ = std::move(other.records_);
    }
    return *this;
}

NetworkCapture::~NetworkCapture()
{
    if (task_)
        stop(*task_);
}

asio::awaitable<std::optional<NetworkCapture>> NetworkCapture::start(std::shared_ptr<CdpBackend> browser)
{
    auto client = browser->session()->cdp();
    if (!client)
        co_return std::nullopt;
    auto page = co_await browser->session()->get_or_create_cdp_session();
    if (page) {
        auto enabled = co_await client->send_session("Network.enable", Json::object(), page->second);
        (void)enabled;  // the session usually has the domain on already; record whatever comes
    }
    auto records = std::make_shared<RecordList>();
    auto task = spawn(co_await asio::this_coro::executor, client, records);
    co_return NetworkCapture(std::move(task), std::move(records));
}

asio::awaitable<std::vector<NetworkRecord>> NetworkCapture::finish(NetworkCapture capture)
{
    // Completions of calls the page has just made are still on their way.
    asio::steady_timer settle(co_await asio::this_coro::executor, std::chrono::milliseconds(150));
    co_await settle.async_wait(asio::use_awaitable);
    stop(*capture.task_);
    std::vector<NetworkRecord> out;
    {
        std::lock_guard lock(capture.records_->mu);
        out = std::exchange(capture.records_->records, {});
    }
    std::ranges::stable_sort(out, [](const NetworkRecord& a, const NetworkRecord& b) {
        return std::strong_order(a.started, b.started) < 0;
    });
    co_return out;
}

std::shared_ptr<CollectorHandle> spawn(asio::any_io_executor ex, std::shared_ptr<CdpClient> client,
                                       std::shared_ptr<RecordList> records)
{
    auto task = std::make_shared<CollectorHandle>();
    task->events = client->on_event();  // before the task starts: nothing after this call is missed
    asio::co_spawn(ex, collect(task, std::move(client), std::move(records)), asio::detached);
    return task;
}

void stop(CollectorHandle& task)
{
    task.stopped.store(true);
    task.events->close_receiver();  // wakes a collector waiting for an event
}

std::optional<std::pair<std::string, Pending>> request_from_params(const CdpEvent& event)
{
    const Json& params = event.params;
    auto id = str_of(params, "requestId");
    if (!id || !params.is_object())
        return std::nullopt;
    auto request = params.find("request");
    if (request == params.end())
        return std::nullopt;
    Pending p;
    NetworkRecord& r = p.record;
    r.request_id = *id;
    r.method = str_of(*request, "method").value_or("GET");
    r.url = str_of(*request, "url").value_or("");
    r.request_headers = object_of(*request, "headers");
    r.request_body = str_of(*request, "postData").value_or("");
    if (request->is_object())
        if (auto has = request->find("hasPostData"); has != request->end() && has->is_boolean())
            p.has_post_data = has->get<bool>();
    r.started = number_of(params, "timestamp").value_or(0);
    r.finished = r.started;
    p.session_id = event.session_id;
    return std::pair{*id, std::move(p)};
}

bool is_noise_url(std::string_view url)
{
    static constexpr std::array<std::string_view, 3> kSchemes = {"data:", "blob:", "about:"};
    static constexpr std::array<std::string_view, 13> kMarkers = {
        "google-analytics", "googletagmanager",     "mixpanel",           "sentry",     "segment.",
        "amplitude",        "hotjar",               "doubleclick",        "connect.facebook.net",
        "cloudflareinsights", "analytics.",         "/telemetry",         "beacon"};
    const std::string lower = unicode::lower_case(url);
    for (auto scheme : kSchemes)
        if (lower.starts_with(scheme))
            return true;
    return std::ranges::any_of(kMarkers, [&](std::string_view m) { return lower.find(m) != std::string::npos; });
}

std::string body_from_result(const std::optional<Json>& result)
{
    if (!result)
        return {};
    std::string body = str_of(*result, "body").value_or("");
    auto encoded = result->is_object() ? result->find("base64Encoded") : result->end();
    if (result->is_object() && encoded != result->end() && encoded->is_boolean() && encoded->get<bool>()) {
        auto bytes = base64_decode_checked(body);
        return bytes ? utf8_lossy(*bytes) : std::string();
    }
    return body;
}

void push_record(RecordList& list, NetworkRecord record)
{
    std::lock_guard lock(list.mu);
    if (list.records.size() >= kMaxRecords)
        list.records.erase(list.records.begin());
    list.records.push_back(std::move(record));
}

std::string truncate(std::string_view text) { return utf8_first_chars(text, kMaxBodyChars); }

std::optional<std::string> str_of(const Json& value, std::string_view key)
{
    if (!value.is_object())
        return std::nullopt;
    auto it = value.find(key);
    if (it == value.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

Headers object_of(const Json& value, std::string_view key)
{
    Headers out;
    if (!value.is_object())
        return out;
    auto it = value.find(key);
    if (it == value.end() || !it->is_object())
        return out;
    for (const auto& [name, v] : it->items())
        out[name] = v.is_string() ? v.get<std::string>() : std::string();
    return out;
}

}  // namespace pelunox::secretary::network
