#include "browser-automation/src/cdp/client.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "browser-automation/src/cdp/message_scan.hpp"
#include "browser-automation/src/cdp/ws_transport.hpp"
#include "browser-automation/src/cdp/ws_url.hpp"
#include "core/async.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::browser_automation::cdp {

namespace asio = boost::asio;

namespace {

constexpr double kDefaultCommandSecs = 60.0;
constexpr double kScreenshotSecs = 20.0;

using CommandOutcome = tl::expected<CdpResponse, CdpError>;
using CommandSlot = OneShot<CommandOutcome>;
using ConnectSlot = OneShot<tl::expected<void, CdpError>>;
using Opened = tl::expected<std::shared_ptr<Transport>, CdpError>;

std::chrono::nanoseconds to_duration(double secs)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(secs));
}

CdpError closed_error()
{
    return CdpError{CdpError::ConnectionClosed{}};
}

CdpErrorDetails read_error_details(const Json& error)
{
    CdpErrorDetails details;
    details.message = "unknown error";
    if (!error.is_object())
        return details;
    if (auto it = error.find("code"); it != error.end() && it->is_number_integer() && !it->is_number_unsigned())
        details.code = it->get<int64_t>();
    else if (it != error.end() && it->is_number_unsigned() && it->get<uint64_t>() <= uint64_t(INT64_MAX))
        details.code = int64_t(it->get<uint64_t>());
    if (auto it = error.find("message"); it != error.end() && it->is_string())
        details.message = it->get<std::string>();
    if (auto it = error.find("data"); it != error.end())
        details.data = *it;
    return details;
}

std::optional<int64_t> reply_id(const Json& message)
{
    auto it = message.find("id");
    if (it == message.end())
        return std::nullopt;
    if (it->is_number_unsigned())
        return it->get<uint64_t>() <= uint64_t(INT64_MAX) ? std::optional<int64_t>(int64_t(it->get<uint64_t>()))
                                                            : std::nullopt;
    if (it->is_number_integer())
        return it->get<int64_t>();
    return std::nullopt;
}

// Appends the string as JSON. Method names and session ids need no escapes
// and are copied as they are; anything else goes through the serializer,
// which refuses text that is not UTF-8.
void append_json_string(std::string& out, const std::string& text)
{
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (!plain) {
        out.append(Json(text).dump());
        return;
    }
    out.push_back('"');
    out.append(text);
    out.push_back('"');
}

}  // namespace

// The connection's state, shared by the client handles and the handlers in
// flight (the reader task among them). Apart from the event broadcast and
// the closed flag, every member is touched on the connection's strand only,
// which orders the ids, the writes, the pending map and the timers without
// locks.
struct CdpClient::State : std::enable_shared_from_this<State> {
    explicit State(const asio::any_io_executor& ex) : strand(asio::make_strand(ex)) {}

    asio::strand<asio::any_io_executor> strand;
    std::string ws_url;
    CdpEvents events{kEventCapacity};
    std::atomic<bool> closed_flag{false};

    // On the strand.
    std::shared_ptr<Transport> transport;
    bool connect_settled = false;
    std::optional<asio::steady_timer> connect_timer;
    asio::cancellation_signal connect_cancel;
    int64_t next_id = 1;
    bool reader_ended = false;
    struct Pending {
        std::shared_ptr<CommandSlot> slot;
        std::string method;
        double limit;
    };
    std::unordered_map<int64_t, Pending> pending;
    // Command time limits: one timer for the connection, set to the earliest
    // deadline of a waiting command. `deadlines` is a min-heap that may still
    // hold ids already answered; they are dropped when they reach its top
    // and when the heap is rebuilt.
    using Deadline = std::pair<asio::steady_timer::time_point, int64_t>;
    std::vector<Deadline> deadlines;
    std::optional<asio::steady_timer> deadline_timer;
    std::optional<asio::steady_timer::time_point> armed_for;

    ~State()
    {
        for (auto& [id, command] : pending)
            command.slot->send(tl::unexpected(closed_error()));
        events.close();
    }

    // Opens the socket on the strand; the first of the opening and the
    // timer settles the connect, and a time-out cancels the opening.
    void start_connect(WsUrl url, std::optional<double> timeout_secs, std::shared_ptr<ConnectSlot> slot)
    {
        asio::co_spawn(strand, open_transport(std::move(url)),
                       asio::bind_cancellation_slot(
                           connect_cancel.slot(),
                           asio::bind_executor(strand, [self = shared_from_this(), slot](std::exception_ptr failure,
                                                                                         Opened opened) {
                               if (failure)
                                   opened = tl::unexpected(ws_error("IO error: connection attempt failed"));
                               self->connect_finished(std::move(opened), slot);
                           })));
        if (!timeout_secs)
            return;
        asio::post(strand, [self = shared_from_this(), slot, secs = *timeout_secs] {
            if (self->connect_settled)
                return;
            self->connect_timer.emplace(self->strand, to_duration(secs));
            self->connect_timer->async_wait([weak = self->weak_from_this(), slot, secs](boost::system::error_code ec) {
                auto s = weak.lock();
                if (ec || !s || std::exchange(s->connect_settled, true))
                    return;
                s->connect_cancel.emit(asio::cancellation_type::terminal);
                slot->send(tl::unexpected(CdpError{CdpError::Timeout{"connect", secs}}));
            });
        });
    }

    void connect_finished(Opened opened, const std::shared_ptr<ConnectSlot>& slot)
    {
        if (std::exchange(connect_settled, true))
            return;  // timed out: the half-open socket goes with `opened`
        if (connect_timer)
            connect_timer->cancel();
        if (!opened) {
            slot->send(tl::unexpected(opened.error()));
            return;
        }
        transport = std::move(*opened);
        transport->on_write_failure([weak = weak_from_this()](std::span<const int64_t> ids, boost::system::error_code ec) {
            if (auto s = weak.lock())
                for (int64_t id : ids)
                    s->fail(id, ws_error(ec.message()));
        });
        asio::co_spawn(strand, reader_loop(shared_from_this()), asio::detached);
        slot->send({});
    }

    // Registers and writes one command. `body` is the request without its
    // id: the id is given here, so ids rise in the order of the writes.
    std::shared_ptr<CommandSlot> start_command(std::string method, std::string body, double limit)
    {
        auto slot = std::make_shared<CommandSlot>();
        asio::dispatch(strand, [self = shared_from_this(), slot, method = std::move(method), body = std::move(body),
                                limit]() mutable { self->register_command(slot, std::move(method), body, limit); });
        return slot;
    }

    void register_command(const std::shared_ptr<CommandSlot>& slot, std::string method, std::string_view body,
                          double limit)
    {
        if (reader_ended) {
            slot->send(tl::unexpected(closed_error()));
            return;
        }
        const int64_t id = next_id++;
        char prefix[32] = "{\"id\":";
        char* end = std::to_chars(prefix + 6, prefix + sizeof prefix - 1, id).ptr;
        *end++ = ',';
        pending.emplace(id, Pending{slot, std::move(method), limit});
        add_deadline(id, asio::steady_timer::clock_type::now() + to_duration(limit));
        transport->send_text({std::string_view(prefix, size_t(end - prefix)), body.substr(1)}, id);
    }

    static bool later_first(const Deadline& a, const Deadline& b) { return a.first > b.first; }

    void add_deadline(int64_t id, asio::steady_timer::time_point at)
    {
        // Answered commands are dropped from the heap when it grows well
        // past the number still waiting.
        if (deadlines.size() >= 2 * pending.size() + 1024) {
            std::erase_if(deadlines, [this](const Deadline& d) { return !pending.contains(d.second); });
            std::make_heap(deadlines.begin(), deadlines.end(), later_first);
        }
        deadlines.emplace_back(at, id);
        std::push_heap(deadlines.begin(), deadlines.end(), later_first);
        if (!armed_for || at < *armed_for)
            arm_deadline_timer(at);
    }

    void arm_deadline_timer(asio::steady_timer::time_point at)
    {
        if (!deadline_timer)
            deadline_timer.emplace(strand);
        armed_for = at;
        deadline_timer->expires_at(at);  // a wait for a later deadline ends as aborted
        deadline_timer->async_wait([weak = weak_from_this()](boost::system::error_code ec) {
            if (auto s = weak.lock(); s && !ec)
                s->expire_commands();
        });
    }

    // Fails every waiting command whose time is up, then waits for the
    // earliest one left.
    void expire_commands()
    {
        armed_for.reset();
        const auto now = asio::steady_timer::clock_type::now();
        while (!deadlines.empty()) {
            const Deadline top = deadlines.front();
            auto it = pending.find(top.second);
            if (it != pending.end() && top.first > now)
                break;
            std::pop_heap(deadlines.begin(), deadlines.end(), later_first);
            deadlines.pop_back();
            if (it != pending.end())
                fail(top.second, CdpError{CdpError::Timeout{it->second.method, it->second.limit}});
        }
        if (!deadlines.empty())
            arm_deadline_timer(deadlines.front().first);
    }

    std::optional<Pending> take_pending(int64_t id)
    {
        auto it = pending.find(id);
        if (it == pending.end())
            return std::nullopt;
        Pending command = std::move(it->second);
        pending.erase(it);
        return command;
    }

    void fail(int64_t id, CdpError error)
    {
        if (auto command = take_pending(id))
            command->slot->send(tl::unexpected(std::move(error)));
    }

    // A reply for a command nobody waits for any more (timed out) is dropped.
    void deliver(CdpResponse response)
    {
        auto command = take_pending(response.id);
        if (!command)
            return;
        if (response.error)
            command->slot->send(tl::unexpected(CdpError{CdpError::Protocol{command->method, response.error->message}}));
        else
            command->slot->send(std::move(response));
    }

    // True when the message was published as an event.
    bool handle_message(std::string_view text)
    {
        // A text no longer than the bound cannot nest past it: the scan
        // comes first only for longer ones.
        const bool may_be_deep = text.size() > kMaxMessageDepth;
        MessageScan scan;
        if (may_be_deep)
            scan = scan_message(text);
        Json message;
        if (scan.max_depth <= kMaxMessageDepth)
            message = parse_message(text);
        if (scan.max_depth > kMaxMessageDepth || message.is_discarded()) {
            // A reply we cannot read still ends its command at once.
            if (!may_be_deep)
                scan = scan_message(text);
            if (scan.top_level_id) {
                std::string why = scan.max_depth > kMaxMessageDepth
                                      ? "reply nested deeper than " + std::to_string(kMaxMessageDepth) + " levels"
                                      : "reply is not valid JSON";
                deliver(CdpResponse{*scan.top_level_id, std::nullopt, CdpErrorDetails{-1, why, std::nullopt}});
            }
            return false;
        }
        if (!message.is_object())
            return false;
        if (auto id = reply_id(message)) {
            CdpResponse response{*id, std::nullopt, std::nullopt};
            if (auto it = message.find("result"); it != message.end())
                response.result = std::move(*it);
            if (auto it = message.find("error"); it != message.end())
                response.error = read_error_details(*it);
            deliver(std::move(response));
            return false;
        }
        auto method = message.find("method");
        if (method == message.end() || !method->is_string())
            return false;
        auto event = std::make_shared<CdpEvent>();
        event->method = method->get<std::string>();
        if (auto it = message.find("params"); it != message.end())
            event->params = std::move(*it);
        if (auto it = message.find("sessionId"); it != message.end() && it->is_string())
            event->session_id = it->get<std::string>();
        events.publish(std::move(event));
        return true;
    }

    // The reader task: holds the state until the socket ends.
    asio::awaitable<void> reader_loop(std::shared_ptr<State> self)
    {
        // A binary message is read when it is UTF-8 (text ones the
        // transport has checked) and skipped otherwise.
        co_await transport->read_messages([this](std::string_view body, bool text) {
            return (text || utf8_well_formed(body)) && handle_message(body);
        });
        shut_down();
    }

    // The reader has ended: waiting and later commands fail at once, and
    // subscribers see the close.
    void shut_down()
    {
        reader_ended = true;
        closed_flag = true;
        auto waiting = std::move(pending);
        pending.clear();
        deadlines.clear();
        if (deadline_timer)
            deadline_timer->cancel();
        for (auto& [id, command] : waiting)
            command.slot->send(tl::unexpected(closed_error()));
        events.close();
    }
};

CdpClient::CdpClient(std::shared_ptr<State> state) : state_(std::move(state)) {}

CdpClient::~CdpClient()
{
    close();
}

asio::awaitable<tl::expected<std::shared_ptr<CdpClient>, CdpError>> CdpClient::connect(std::string ws_url,
                                                                                     std::optional<double> timeout_secs)
{
    auto url = parse_ws_url(ws_url);
    if (!url)
        co_return tl::unexpected(ws_error(url.error()));
    auto state = std::make_shared<State>(co_await asio::this_coro::executor);
    state->ws_url = std::move(ws_url);
    auto slot = std::make_shared<ConnectSlot>();
    state->start_connect(std::move(*url), timeout_secs, slot);
    auto opened = co_await slot->async_wait(asio::use_awaitable);
    if (!opened)
        co_return tl::unexpected(opened.error());
    co_return std::shared_ptr<CdpClient>(new CdpClient(std::move(state)));
}

asio::awaitable<tl::expected<CdpResponse, CdpError>> CdpClient::send_session(std::string method, Json params,
                                                                             std::optional<std::string> session_id,
                                                                             std::optional<double> timeout_secs)
{
    // The state stays alive while this command waits.
    std::shared_ptr<State> state = state_;
    // The request without its id, members in this order.
    std::string body = "{\"method\":";
    try {
        append_json_string(body, method);
        body.append(",\"params\":").append(params.dump());
        if (session_id) {
            body.append(",\"sessionId\":");
            append_json_string(body, *session_id);
        }
        body.push_back('}');
    } catch (const std::exception& e) {
        co_return tl::unexpected(CdpError{CdpError::Serialization{e.what()}});
    }
    auto slot = state->start_command(std::move(method), std::move(body), timeout_secs.value_or(kDefaultCommandSecs));
    co_return co_await slot->async_wait(asio::use_awaitable);
}

asio::awaitable<tl::expected<CdpResponse, CdpError>> CdpClient::send(std::string method, Json params,
                                                                     std::optional<double> timeout_secs)
{
    return send_session(std::move(method), std::move(params), std::nullopt, timeout_secs);
}

asio::awaitable<tl::expected<Json, CdpError>> CdpClient::evaluate(std::string expression,
                                                                  std::optional<std::string> session_id,
                                                                  bool return_by_value, bool await_promise)
{
    Json params = Json::object();
    params["expression"] = std::move(expression);
    params["returnByValue"] = return_by_value;
    params["awaitPromise"] = await_promise;
    auto reply = co_await send_session("Runtime.evaluate", std::move(params), std::move(session_id));
    if (!reply)
        co_return tl::unexpected(reply.error());
    co_return reply->result ? std::move(*reply->result) : Json::object();
}

asio::awaitable<tl::expected<std::string, CdpError>> CdpClient::capture_screenshot(std::optional<std::string> session_id,
                                                                                   std::string format,
                                                                                   std::optional<uint32_t> quality,
                                                                                   bool capture_beyond_viewport)
{
    Json params = Json::object();
    params["format"] = std::move(format);
    params["captureBeyondViewport"] = capture_beyond_viewport;
    if (quality)
        params["quality"] = std::min<uint32_t>(*quality, 100);
    auto reply = co_await send_session("Page.captureScreenshot", std::move(params), std::move(session_id), kScreenshotSecs);
    if (!reply)
        co_return tl::unexpected(reply.error());
    const Json* data = nullptr;
    if (reply->result && reply->result->is_object())
        if (auto it = reply->result->find("data"); it != reply->result->end() && it->is_string())
            data = &*it;
    if (!data)
        co_return tl::unexpected(CdpError{CdpError::Other{"no data in screenshot response"}});
    auto bytes = decode_base64(data->get_ref<const std::string&>());
    if (!bytes)
        co_return tl::unexpected(CdpError{CdpError::Other{"failed to decode screenshot base64: " + bytes.error()}});
    co_return std::move(*bytes);
}

std::shared_ptr<CdpEvents::Receiver> CdpClient::on_event()
{
    return state_->events.subscribe();
}

bool CdpClient::closed() const
{
    return state_->closed_flag;
}

void CdpClient::close()
{
    asio::post(state_->strand, [state = state_] {
        if (state->transport)
            state->transport->shutdown();
    });
}

const std::string& CdpClient::ws_url() const
{
    return state_->ws_url;
}

tl::expected<std::string, std::string> decode_base64(std::string_view text)
{
    auto value_of = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0)
        return tl::unexpected("Invalid input length " + std::to_string(text.size()));
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        size_t pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            char c = text[i + k];
            bool last_group = i + 4 == text.size();
            if (c == '=' && last_group && k >= 2 && (k == 3 || text[i + 3] == '=')) {
                v[k] = 0;
                ++pad;
                continue;
            }
            v[k] = value_of(c);
            if (v[k] < 0 || pad > 0)
                return tl::unexpected("Invalid symbol " + std::to_string(uint8_t(c)) + ", offset " +
                                      std::to_string(i + k) + ".");
        }
        uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out.push_back(char(n >> 16));
        if (pad < 2)
            out.push_back(char(n >> 8 & 0xff));
        if (pad < 1)
            out.push_back(char(n & 0xff));
    }
    return out;
}

}  // namespace pelunox::browser_automation::cdp
