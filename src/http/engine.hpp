#pragma once
// Internal to the http module: the libcurl multi handle driven by Asio and
// the state of one transfer. Included only by the module's sources.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <functional>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "core/awaitable.hpp"
#include "http/client.hpp"
#include "http/curl_api.hpp"

namespace pelunox::http::detail {

using HeadSignature = void(std::optional<TransportError>);
using ChunkSignature = void(HttpResult<std::optional<std::string>>);
// A waiting caller. The wrapper made by `wrap_handler` completes the Asio
// handler on its own executor, never inline: the engine may be inside a
// libcurl call, and the resumed caller must not re-enter it. The caller's
// loop counts as busy until the post has returned: a caller that runs a
// loop of its own ends it once its handler has run, which can be before
// this thread is out of the post, still waking the loop's threads.
using HeadHandler = std::move_only_function<HeadSignature>;
using ChunkHandler = std::move_only_function<ChunkSignature>;

template <typename Arg, typename Handler>
std::move_only_function<void(Arg)> wrap_handler(Handler handler)
{
    return [h = std::move(handler)](Arg value) mutable {
        auto slot = asio::get_associated_cancellation_slot(h);
        if (slot.is_connected())
            slot.clear();
        auto busy = asio::prefer(asio::get_associated_executor(h), asio::execution::outstanding_work.tracked);
        asio::post(busy, [h = std::move(h), v = std::move(value)]() mutable { std::move(h)(std::move(v)); });
    };
}

class Engine;

// One exchange, possibly across redirects. Every member is touched only on
// the engine's strand.
class Transfer : public std::enable_shared_from_this<Transfer> {
public:
    Transfer(std::shared_ptr<Engine> engine, Request request, const ClientOptions& options);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    std::shared_ptr<Engine> engine;
    Request request;
    ClientOptions options;
    std::string url;  // the URL of the current hop
    int redirects = 0;
    // The callback registered on request.cancel, forgotten when the
    // transfer goes.
    uint64_t cancel_id = 0;

    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    curl_mime* mime = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    bool active = false;  // added to the multi handle

    // Response of the current hop.
    int status = 0;
    Headers headers;
    std::string effective_url;
    bool headers_done = false;         // final headers handed to the caller
    std::optional<std::string> redirect_to;  // set while a redirect answer is skipped

    // Body.
    std::deque<std::string> chunks;
    size_t buffered = 0;
    bool paused = false;
    bool finished = false;  // no more body will come
    std::optional<TransportError> error;
    // Why the reach check refused a connection, when it did.
    std::string refusal;

    HeadHandler head_waiter;
    ChunkHandler chunk_waiter;
    asio::steady_timer idle_timer;
};

class EngineRegistry;

class Engine : public std::enable_shared_from_this<Engine> {
public:
    explicit Engine(Executor executor);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    using Strand = asio::strand<Executor>;
    Strand& strand() { return strand_; }

    // All of the following run on the strand.
    // Starts the transfer; `h` completes when the final headers arrived or
    // the transfer failed (also when it was cancelled before it started).
    void begin(const std::shared_ptr<Transfer>& t, HeadHandler h);
    void abort(const std::shared_ptr<Transfer>& t, TransportError error);
    // The reader took body bytes: resume a paused transfer when there is room.
    void drained(const std::shared_ptr<Transfer>& t);
    // Hands queued data, the end or the error to a waiting reader.
    void deliver(Transfer& t);
    // The event loop is going (its shutdown, with nothing running): drops
    // the transfers under way and the callers waiting on them, which
    // nothing will resume. Each running transfer and the engine own each
    // other, so without this both, and the callers' coroutines with all
    // they hold, would never be freed.
    void abandon();

private:
    struct Watch {
        explicit Watch(Strand& s) : descriptor(s) {}
        asio::posix::stream_descriptor descriptor;
        int what = 0;
        uint64_t id = 0;
        bool reading = false;
        bool writing = false;
    };

    static int socket_callback(CURL* easy, curl_socket_t fd, int what, void* userp, void* socketp);
    static int timer_callback(CURLM* multi, long timeout_ms, void* userp);
    static int close_callback(void* clientp, curl_socket_t fd);
    static size_t write_callback(char* data, size_t size, size_t count, void* userp);
    static size_t header_callback(char* data, size_t size, size_t count, void* userp);
    static curl_socket_t open_socket_callback(void* clientp, curlsocktype purpose, curl_sockaddr* address);

    void start(const std::shared_ptr<Transfer>& t);
    bool configure(Transfer& t);
    void add(const std::shared_ptr<Transfer>& t);
    void arm(Watch& w, curl_socket_t fd);
    void on_ready(curl_socket_t fd, uint64_t id, int direction, const boost::system::error_code& ec);
    void on_timer();
    void collect_done();
    void finish(const std::shared_ptr<Transfer>& t, CURLcode result);
    bool follow_redirect(const std::shared_ptr<Transfer>& t);
    void headers_complete(Transfer& t);
    void restart_idle_timer(Transfer& t);
    void fail(Transfer& t, TransportError error);

    friend class EngineRegistry;
    // First, so that it goes last: libcurl stays open while the engine's
    // handles and transfers live.
    Result<CurlHold> curl_;
    Strand strand_;
    std::atomic<EngineRegistry*> registry_{nullptr};
    CURLM* multi_ = nullptr;
    asio::steady_timer timer_;
    std::unordered_map<curl_socket_t, std::unique_ptr<Watch>> watches_;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> transfers_;
    uint64_t next_watch_id_ = 1;
};

// Sets what a request asks of an easy handle: its address, method, body,
// headers, limits and certificate checks, as every transfer of a client
// with these options sends it. The callbacks, form parts and the reach
// check's socket opener are the caller's. `errbuf` and `header_list` must
// live as long as the transfer; the header lines are appended to the list.
void set_request_options(CURL* easy, const Request& request, const std::string& url, const ClientOptions& options,
                         char* errbuf, curl_slist*& header_list);

// The failure of a finished transfer, classified from libcurl's code.
TransportError classify(CURLcode code, CURL* easy, const char* errbuf);

}  // namespace pelunox::http::detail
