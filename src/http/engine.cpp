/*
 * Runs HTTP transfers on one libcurl multi handle, driven by socket readiness and timers of an
 * Asio event loop. A transfer enters through begin, is configured and added to the multi handle.
 * libcurl then calls back with headers and body pieces, which are queued and handed to the single
 * waiting reader. When libcurl reports a transfer done, it is taken out of the handle and either
 * ends, fails with a classified error, or is configured again for the next redirect hop. Engine
 * and transfer state has no lock and relies on the strand; the per-loop registry of engines has
 * its own mutex.
 */
#include "http/engine.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "url/url.hpp"

namespace pelunox::http::detail {

namespace {

// Hands a value to a waiting caller once; the waiter is then empty.
template <typename Handler, typename Value>
void complete(Handler& h, const asio::any_io_executor&, Value&& value)
{
    // No waiter is a normal case: a result may arrive while nobody is asking for it.
    if (!h)
        return;
    // The field is emptied before the call, so a handler that installs the next waiter while it
    // runs does not have it wiped out afterwards.
    auto waiter = std::move(h);
    h = nullptr;
    waiter(std::forward<Value>(value));
}

// Scheme, host and port of a URL as the URL reader reads it (the port
// always written, the scheme's default when none is given): the origin a
// request goes to, since the reader's text is what libcurl is handed.
// Empty when it cannot be read.
std::string origin_of(const std::string& address)
{
    auto u = url::parse(address);
    if (!u)
        return std::string();
    return fmt::format("{}://{}:{}", u->scheme, u->host, u->effective_port());
}

// A Location value resolved against the URL it answered, as the URL reader
// resolves it; empty when it cannot be read.
std::string resolve_url(const std::string& base, std::string_view location)
{
    auto from = url::parse(base);
    if (!from)
        return std::string();
    auto to = url::parse(location, *from);
    return to ? to->href() : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------
// Transfer

Transfer::Transfer(std::shared_ptr<Engine> e, Request r, const ClientOptions& o)
    : engine(std::move(e)), request(std::move(r)), options(o), url(request.url),
      idle_timer(engine->strand())
{
    // These are the transfer's own copy of the client's options, so a request's limit replaces the
    // client's for this transfer alone: 5 s in the request wins over 90 s in the client, and zero
    // leaves the 90 s.
    if (request.timeout.count() > 0)
        options.timeout = request.timeout;
    if (request.idle_timeout.count() > 0)
        options.idle_timeout = request.idle_timeout;
}

Transfer::~Transfer()
{
    // Once this returns the token's callback has either been dropped or has
    // finished on the thread that cancelled: it posts nothing to a loop that
    // may be gone by the time the token fires.
    if (request.cancel)
        request.cancel->forget(cancel_id);
    // The easy handle goes first because it still points at the header list and the form parts. It
    // is no longer in the multi handle here: while it is, the engine's map holds a reference that
    // keeps this destructor from running.
    if (easy)
        curl().easy_cleanup(easy);
    if (header_list)
        curl().slist_free_all(header_list);
    if (mime)
        curl().mime_free(mime);
}

// ---------------------------------------------------------------------------
// The engines of one event loop, told when it shuts down.

class EngineRegistry : public asio::detail::execution_context_service_base<EngineRegistry> {
public:
    explicit EngineRegistry(asio::execution_context& context) : execution_context_service_base(context) {}

    void add(Engine* engine)
    {
        std::lock_guard lock(mu_);
        engines_.insert(engine);
    }

    void remove(Engine* engine)
    {
        std::lock_guard lock(mu_);
        engines_.erase(engine);
    }

    void shutdown() override
    {
        // Strong references are gathered under the lock but used outside it. Dropping the last one
        // runs the engine's destructor, which calls remove and locks the same mutex, so doing that
        // with the lock held would deadlock. An engine already being destroyed yields no reference
        // and is skipped.
        std::vector<std::shared_ptr<Engine>> live;
        {
            std::lock_guard lock(mu_);
            for (Engine* engine : engines_)
                if (auto held = engine->weak_from_this().lock())
                    live.push_back(std::move(held));
        }
        for (const auto& engine : live)
            engine->abandon();
        // An engine that only its transfers kept goes here, and leaves the set.
        live.clear();
        // One that outlives its loop no longer reports to it.
        std::lock_guard lock(mu_);
        // With the pointer cleared, the destructor of a surviving engine skips its call to a
        // registry that no longer exists.
        for (Engine* engine : engines_)
            engine->registry_ = nullptr;
        engines_.clear();
    }

private:
    std::mutex mu_;
    std::unordered_set<Engine*> engines_;
};

// ---------------------------------------------------------------------------
// Engine

Engine::Engine(asio::any_io_executor executor)
    : curl_(hold_curl()),
      strand_(asio::make_strand(executor)),
      timer_(strand_)
{
    // One registry exists per execution context, made on first use. The engine signs up even when
    // libcurl failed to load, and its destructor signs off in both cases.
    auto& registry = asio::use_service<EngineRegistry>(asio::query(executor, asio::execution::context));
    registry.add(this);
    registry_ = &registry;
    if (!curl_)
        return;  // no multi handle: every transfer is refused with the load error
    // The callbacks registered here get this engine as a raw pointer, so it must stay at its
    // address until multi_cleanup has run.
    multi_ = curl().multi_init();
    curl().multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::socket_callback);
    curl().multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl().multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::timer_callback);
    curl().multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

Engine::~Engine()
{
    if (EngineRegistry* registry = registry_.load())
        registry->remove(this);
    // Take the sockets out of the event loop before libcurl closes them, so
    // that a reused descriptor number is never deregistered by mistake.
    for (auto& [fd, w] : watches_)
        w->descriptor.release();
    // Still in the destructor body, while the members exist: cleaning up the multi handle closes
    // kept connections through close_callback, which looks into watches_ and must find a valid, by
    // now empty, map.
    watches_.clear();
    if (multi_)
        curl().multi_cleanup(multi_);
}

void Engine::begin(const std::shared_ptr<Transfer>& t, HeadHandler h)
{
    // The waiter is stored before the transfer starts, because start can fail at once and then
    // reports through this field. A transfer that ended before it began, by a cancel for instance,
    // answers with its stored error.
    t->head_waiter = std::move(h);
    if (t->finished) {
        complete(t->head_waiter, strand_, t->error);
        return;
    }
    start(t);
}

void Engine::start(const std::shared_ptr<Transfer>& t)
{
    if (!curl_) {
        fail(*t, TransportError{TransportKind::Other, 0, curl_.error().message()});
        return;
    }
    if (!multi_ || !configure(*t)) {
        fail(*t, TransportError{TransportKind::Other, 0, "could not set up the request"});
        return;
    }
    add(t);
}

void Engine::add(const std::shared_ptr<Transfer>& t)
{
    CURLMcode rc = curl().multi_add_handle(multi_, t->easy);
    if (rc != CURLM_OK) {
        fail(*t, TransportError{TransportKind::Other, 0, curl().multi_strerror(rc)});
        return;
    }
    // From here the engine's map owns a reference to the transfer, which in turn holds the engine,
    // so both live until the transfer leaves the multi handle. Whoever takes it out must also
    // erase the entry, or the two would keep each other alive.
    t->active = true;
    transfers_[t->easy] = t;
    restart_idle_timer(*t);
}

// Prepares the first request and each redirect hop alike. The transfer must be outside the multi
// handle, since its options are reset and the lists they point to are freed.
bool Engine::configure(Transfer& t)
{
    // Resetting comes before the header list and the form are freed, so the handle never refers to
    // freed memory. It also keeps the handle itself for reuse by the next hop.
    if (t.easy)
        curl().easy_reset(t.easy);
    else
        t.easy = curl().easy_init();
    if (!t.easy)
        return false;
    if (t.header_list) {
        curl().slist_free_all(t.header_list);
        t.header_list = nullptr;
    }
    if (t.mime) {
        curl().mime_free(t.mime);
        t.mime = nullptr;
    }
    // What the previous hop left must go: a stale status would keep headers_complete from asking
    // libcurl for the code, and would make finish overlook a refused address.
    t.errbuf[0] = 0;
    t.refusal.clear();
    t.status = 0;
    t.headers = Headers();
    t.redirect_to.reset();

    CURL* e = t.easy;
    set_request_options(e, t.request, t.url, t.options, t.errbuf, t.header_list);
    curl().easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &Engine::write_callback);
    curl().easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, &Engine::header_callback);
    curl().easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl().easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Engine::close_callback);
    curl().easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
    if (t.options.model_reach) {
        curl().easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Engine::open_socket_callback);
        curl().easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
        curl().easy_setopt(e, CURLOPT_PROXY, "");
    }
    // The form is rebuilt from the request for each hop, so a 307 or 308 sends it again. Data is
    // passed with its size and may contain zero bytes. libcurl sends a form as POST, so another
    // method has to be named explicitly.
    if (!t.request.form.empty()) {
        t.mime = curl().mime_init(e);
        for (const auto& part : t.request.form) {
            curl_mimepart* p = curl().mime_addpart(t.mime);
            curl().mime_name(p, part.name.c_str());
            curl().mime_data(p, part.data.data(), part.data.size());
            if (part.filename)
                curl().mime_filename(p, part.filename->c_str());
            if (part.content_type)
                curl().mime_type(p, part.content_type->c_str());
        }
        curl().easy_setopt(e, CURLOPT_MIMEPOST, t.mime);
        if (t.request.method != "POST")
            curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.request.method.c_str());
    }
    return true;
}

// Sets the options that need no engine. The header list is appended to through the reference and
// stays the caller's to free; it, the error buffer and the request body are not copied by libcurl
// and must outlive the handle's use of them.
void set_request_options(CURL* e, const Request& request, const std::string& url, const ClientOptions& options,
                         char* errbuf, curl_slist*& header_list)
{
    // The address goes out as the URL reader (and so the reach check) reads
    // it; one it cannot read goes as it is, for libcurl to refuse.
    auto read = url::parse(url);
    std::string address = read ? read->href() : url;
    curl().easy_setopt(e, CURLOPT_URL, address.c_str());
    curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // libcurl does not follow redirects itself; follow_redirect does, so that it can drop
    // credential headers and change the method between hops.
    curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A name lookup that outlives its transfer is left to end on its own
    // (see curl_api.hpp) rather than waited for.
    curl().easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    curl().easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl().easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl().easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    if (options.timeout.count() > 0)
        curl().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    if (options.receive_buffer > 0)
        curl().easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(options.receive_buffer));
    if (options.connect_timeout.count() > 0)
        curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    if (!options.verify_certificates) {
        curl().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
        curl().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (!options.ca_file.empty())
        curl().easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
    if (!options.ca_dir.empty())
        curl().easy_setopt(e, CURLOPT_CAPATH, options.ca_dir.c_str());

    const std::string& method = request.method;
    if (!request.form.empty()) {
        // The parts are the caller's to set (CURLOPT_MIMEPOST).
    } else if (method == "GET") {
        curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl().easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        // The size is given explicitly because the body may contain zero bytes. An empty body
        // still goes out as a POST of length 0.
        curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl().easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    } else {
        // The custom method replaces just the word in the request line. When there is a body, the
        // POST fields make libcurl send it, so a PUT with 10 bytes goes out as PUT with length 10.
        curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (!request.body.empty()) {
            curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl().easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        }
    }

    bool has_expect = false;
    for (const auto& h : request.headers) {
        // "Name;" is libcurl's way of sending a header with an empty value.
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        header_list = curl().slist_append(header_list, line.c_str());
        has_expect = has_expect || iequals(h.name, "expect");
    }
    // A header name with nothing after the colon takes out the header libcurl would add by itself.
    // For Expect this avoids waiting for a 100 answer before a larger body is sent, unless the
    // caller asked for that header.
    if (!has_expect)
        header_list = curl().slist_append(header_list, "Expect:");
    if (options.model_reach)
        header_list = curl().slist_append(header_list, fmt::format("{}: 1", kModelFetchHeader).c_str());
    if (request.no_default_content_type && !request.headers.has("content-type"))
        header_list = curl().slist_append(header_list, "Content-Type:");
    curl().easy_setopt(e, CURLOPT_HTTPHEADER, header_list);
}

// Ends a transfer with an error; the first ending counts and later ones are ignored. After a
// cancel the queued pieces are thrown away and the next read fails at once; after other errors the
// reader still gets the queued pieces first, then the error.
void Engine::fail(Transfer& t, TransportError error)
{
    if (t.finished)
        return;
    t.finished = true;
    t.error = std::move(error);
    if (t.error->cancelled()) {
        t.chunks.clear();
        t.buffered = 0;
    }
    t.idle_timer.cancel();
    if (!t.headers_done)
        complete(t.head_waiter, strand_, t.error);
    deliver(t);
}

// The easy handle leaves the multi handle before the waiters hear of the error, so no libcurl
// callback can arrive for a transfer already reported as failed.
void Engine::abort(const std::shared_ptr<Transfer>& t, TransportError error)
{
    if (t->active) {
        remove_transfer(multi_, t->easy);
        t->active = false;
        transfers_.erase(t->easy);
    }
    fail(*t, std::move(error));
}

void Engine::abandon()
{
    // References are copied out first: the map can then be cleared while the transfers stay alive
    // for the loop below.
    std::vector<std::shared_ptr<Transfer>> left;
    left.reserve(transfers_.size());
    for (auto& [easy, t] : transfers_)
        left.push_back(t);
    transfers_.clear();
    for (const auto& t : left) {
        if (t->active) {
            remove_transfer(multi_, t->easy);
            t->active = false;
        }
        // Marked as finished so that a late timer or cancel finds nothing left to do.
        t->finished = true;
        // Dropped, not called: the loop that would resume them is going.
        HeadHandler head = std::exchange(t->head_waiter, nullptr);
        ChunkHandler chunk = std::exchange(t->chunk_waiter, nullptr);
    }
}

// Gives the waiting reader one thing: the oldest queued piece, or else the error or the end of the
// body once the transfer has finished. Since pieces come first, a finished transfer is still read
// out in full. Nothing happens without a waiter or while there is nothing to give.
void Engine::deliver(Transfer& t)
{
    if (!t.chunk_waiter)
        return;
    if (!t.chunks.empty()) {
        std::string data = std::move(t.chunks.front());
        t.chunks.pop_front();
        t.buffered -= data.size();
        complete(t.chunk_waiter, strand_, HttpResult<std::optional<std::string>>(std::move(data)));
        // A paused transfer resumes at half the limit, not just below it, so that it does not stop
        // and start for each piece: with 4 MiB it continues once 2 MiB or less are queued.
        if (t.paused && t.buffered <= t.options.buffer_limit / 2)
            drained(t.shared_from_this());
        return;
    }
    if (!t.finished)
        return;
    if (t.error)
        complete(t.chunk_waiter, strand_, HttpResult<std::optional<std::string>>(tl::unexpect, *t.error));
    else
        complete(t.chunk_waiter, strand_, HttpResult<std::optional<std::string>>(std::nullopt));
}

void Engine::drained(const std::shared_ptr<Transfer>& t)
{
    if (!t->paused || !t->active || t->buffered > t->options.buffer_limit / 2)
        return;
    // Cleared before the call below, because the write callback may run inside it and pause again;
    // clearing afterwards would lose that and leave the transfer stopped for good.
    t->paused = false;
    // Unpausing may hand over the held data at once (write callback).
    curl().easy_pause(t->easy, CURLPAUSE_CONT);
    restart_idle_timer(*t);
    collect_done();
}

void Engine::restart_idle_timer(Transfer& t)
{
    if (t.options.idle_timeout.count() <= 0 || t.finished)
        return;
    // Setting a new expiry cancels the earlier wait, whose handler then gets an error code and
    // returns. The handler holds a weak reference, so a running timer does not keep a dropped
    // transfer alive.
    t.idle_timer.expires_after(t.options.idle_timeout);
    std::weak_ptr<Transfer> weak = t.shared_from_this();
    t.idle_timer.async_wait([this, weak](const boost::system::error_code& ec) {
        if (ec)
            return;
        auto t = weak.lock();
        if (!t || t->finished)
            return;
        auto self = t->engine;  // keeps the engine alive for this call
        if (t->paused || t->buffered > 0) {
            // Silence caused by a slow reader is not the peer's.
            restart_idle_timer(*t);
            return;
        }
        // Whole seconds are written as such: 30000 gives "30 s", 1500 gives "1500 ms".
        auto ms = t->options.idle_timeout.count();
        abort(t, TransportError{TransportKind::Timeout, 0,
                                ms % 1000 == 0 ? fmt::format("no data received for {} s", ms / 1000)
                                               : fmt::format("no data received for {} ms", ms)});
    });
}

// --- libcurl callbacks (all called inside curl_multi_socket_action, on the strand)

size_t Engine::write_callback(char* data, size_t size, size_t count, void* userp)
{
    auto& t = *static_cast<Transfer*>(userp);
    size_t n = size * count;
    Engine& engine = *t.engine;
    if (t.redirect_to)
        return n;  // body of a redirect answer that is being followed
    if (!t.headers_done)
        engine.headers_complete(t);
    if (t.finished)
        return n;
    // Pausing makes libcurl keep this piece and offer it again later. With a limit of 4194304,
    // 4190000 queued and 16384 arriving, the sum is 4206384 and the transfer pauses. An empty
    // queue accepts a piece of whatever size, since one larger than the limit could otherwise
    // never get through.
    if (t.buffered > 0 && t.buffered + n > t.options.buffer_limit && !t.chunk_waiter) {
        t.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    t.chunks.emplace_back(data, n);
    t.buffered += n;
    engine.restart_idle_timer(t);
    engine.deliver(t);
    return n;
}

size_t Engine::header_callback(char* data, size_t size, size_t count, void* userp)
{
    auto& t = *static_cast<Transfer*>(userp);
    size_t n = size * count;
    Engine& engine = *t.engine;
    std::string_view line(data, n);
    engine.restart_idle_timer(t);
    if (t.headers_done)
        return n;  // trailers: the caller already holds the headers
    // A status line opens a new header block, so fields of an earlier interim answer are dropped
    // and do not mix with the final ones.
    if (line.starts_with("HTTP/")) {
        t.headers = Headers();
        t.redirect_to.reset();
        return n;
    }
    std::string_view content = trim_blanks_and_newlines(line);
    if (!content.empty()) {
        auto colon = content.find(':');
        if (colon != std::string_view::npos)
            t.headers.add(std::string(trim_blanks_and_newlines(content.substr(0, colon))),
                          std::string(trim_blanks_and_newlines(content.substr(colon + 1))));
        return n;
    }
    // The blank line that ends a header block.
    long code = 0;
    curl().easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200)
        return n;  // interim answer; the real one follows
    t.status = static_cast<int>(code);
    if (t.options.follow_redirects &&
        (code == 301 || code == 302 || code == 303 || code == 307 || code == 308)) {
        auto location = t.headers.get("location");
        // A redirect status without a Location is handed to the caller as an ordinary response. An
        // unreadable Location leaves an empty target, which follow_redirect reports as an error
        // once this answer has ended.
        if (location && !location->empty()) {
            t.redirect_to = resolve_url(t.url, *location);
            return n;
        }
    }
    engine.headers_complete(t);
    return n;
}

// Wakes the sender with success, which is an empty error. It can be reached from the header
// callback, the write callback and finish, and takes effect the first time.
void Engine::headers_complete(Transfer& t)
{
    if (t.headers_done)
        return;
    t.headers_done = true;
    if (t.status == 0) {
        long code = 0;
        curl().easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
        t.status = static_cast<int>(code);
    }
    char* effective = nullptr;
    curl().easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
    // libcurl owns the text behind this pointer, so it is copied.
    t.effective_url = effective ? effective : t.url;
    complete(t.head_waiter, strand_, std::optional<TransportError>());
}

int Engine::socket_callback(CURL*, curl_socket_t fd, int what, void* userp, void*)
{
    auto& engine = *static_cast<Engine*>(userp);
    auto it = engine.watches_.find(fd);
    if (what == CURL_POLL_REMOVE) {
        if (it != engine.watches_.end()) {
            it->second->descriptor.release();  // cancels its waits; libcurl closes the socket
            engine.watches_.erase(it);
        }
        return 0;
    }
    // A descriptor seen for the first time gets a watch with a fresh id. Descriptor numbers are
    // reused by the system, and the id lets on_ready tell an old wait from one on the new socket
    // with the same number.
    if (it == engine.watches_.end()) {
        auto w = std::make_unique<Watch>(engine.strand_);
        boost::system::error_code ec;
        w->descriptor.assign(fd, ec);
        if (ec)
            return -1;
        w->id = engine.next_watch_id_++;
        it = engine.watches_.emplace(fd, std::move(w)).first;
    }
    it->second->what = what;
    engine.arm(*it->second, fd);
    return 0;
}

curl_socket_t Engine::open_socket_callback(void* clientp, curlsocktype purpose, curl_sockaddr* address)
{
    auto& t = *static_cast<Transfer*>(clientp);
    // The check sees the resolved address about to be connected to, on each new connection,
    // redirect hops included. libcurl itself reports just a failed connection, so the reason is
    // kept for finish to return.
    if (purpose == CURLSOCKTYPE_IPCXN)
        if (auto refused = connection_refusal(&address->addr, *t.options.model_reach)) {
            t.refusal = std::move(*refused);
            return CURL_SOCKET_BAD;
        }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int Engine::close_callback(void* clientp, curl_socket_t fd)
{
    auto& engine = *static_cast<Engine*>(clientp);
    auto it = engine.watches_.find(fd);
    // The descriptor is released from Asio before the close, so that the event loop no longer
    // watches it and does not close it a second time.
    if (it != engine.watches_.end()) {
        it->second->descriptor.release();
        engine.watches_.erase(it);
    }
    return ::close(fd);
}

int Engine::timer_callback(CURLM*, long timeout_ms, void* userp)
{
    auto& engine = *static_cast<Engine*>(userp);
    if (timeout_ms < 0) {
        engine.timer_.cancel();
        return 0;
    }
    // Timer handlers hold the engine weakly: a pending timer does not extend its life, and one
    // that runs after its end does nothing. Posting also matters because libcurl must not be
    // entered again from inside this callback.
    std::weak_ptr<Engine> weak = engine.weak_from_this();
    if (timeout_ms == 0) {
        // Due at once (a transfer just added, say): queued on the strand,
        // which runs it after the current handler, instead of a trip
        // through the timer and the reactor's wait.
        engine.timer_.cancel();
        asio::post(engine.strand_, [weak] {
            if (auto self = weak.lock())
                self->on_timer();
        });
        return 0;
    }
    engine.timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    engine.timer_.async_wait([weak](const boost::system::error_code& ec) {
        if (ec)
            return;
        if (auto self = weak.lock())
            self->on_timer();
    });
    return 0;
}

// Each wait reports once, so on_ready arms the watch again. The reading and writing flags allow
// one pending wait per direction, even when libcurl repeats or changes its wishes meanwhile; a
// watch wanting both directions gets two waits.
void Engine::arm(Watch& w, curl_socket_t fd)
{
    std::weak_ptr<Engine> weak = weak_from_this();
    uint64_t id = w.id;
    if ((w.what & CURL_POLL_IN) && !w.reading) {
        w.reading = true;
        w.descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                [weak, fd, id](const boost::system::error_code& ec) {
                                    if (auto self = weak.lock())
                                        self->on_ready(fd, id, CURL_CSELECT_IN, ec);
                                });
    }
    if ((w.what & CURL_POLL_OUT) && !w.writing) {
        w.writing = true;
        w.descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                                [weak, fd, id](const boost::system::error_code& ec) {
                                    if (auto self = weak.lock())
                                        self->on_ready(fd, id, CURL_CSELECT_OUT, ec);
                                });
    }
}

void Engine::on_ready(curl_socket_t fd, uint64_t id, int direction, const boost::system::error_code& ec)
{
    auto it = watches_.find(fd);
    if (it == watches_.end() || it->second->id != id)
        return;  // the socket was removed meanwhile
    Watch& w = *it->second;
    (direction == CURL_CSELECT_IN ? w.reading : w.writing) = false;
    if (ec == asio::error::operation_aborted)
        return;
    // libcurl may have lost interest in this direction while the wait was pending; the event is
    // then dropped, and a later socket_callback arms it again.
    int wanted = direction == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
    if (!(w.what & wanted))
        return;
    int running = 0;
    curl().multi_socket_action(multi_, fd, ec ? CURL_CSELECT_ERR : direction, &running);
    collect_done();
    // The calls above may have removed or replaced this watch, so the reference to it is no longer
    // used and it is looked up again by descriptor and id.
    it = watches_.find(fd);
    if (it != watches_.end() && it->second->id == id)
        arm(*it->second, fd);
}

void Engine::on_timer()
{
    int running = 0;
    curl().multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    collect_done();
}

void Engine::collect_done()
{
    int left = 0;
    while (CURLMsg* msg = curl().multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        auto it = transfers_.find(msg->easy_handle);
        if (it == transfers_.end())
            continue;
        // The copy keeps the transfer alive once its map entry is erased. The result is also read
        // out now, because the message does not survive removing the handle.
        std::shared_ptr<Transfer> t = it->second;
        CURLcode result = msg->data.result;
        // Removal comes before finish because a redirect resets this same handle and adds it to
        // the multi handle again.
        remove_transfer(multi_, t->easy);
        t->active = false;
        transfers_.erase(it);
        finish(t, result);
    }
}

void Engine::finish(const std::shared_ptr<Transfer>& t, CURLcode result)
{
    if (t->finished)
        return;
    if (result != CURLE_OK) {
        // A refused address surfaces from libcurl as a general connection error; the stored text
        // turns it into Barred. A status other than zero means a server did answer, so the failure
        // is then classified as usual.
        if (!t->refusal.empty() && t->status == 0) {
            fail(*t, TransportError{TransportKind::Barred, static_cast<int>(result), t->refusal});
            return;
        }
        fail(*t, classify(result, t->easy, t->errbuf));
        return;
    }
    if (t->redirect_to) {
        follow_redirect(t);
        return;
    }
    // Reached without completed headers when neither callback announced them; the sender must
    // still get its response before the end of the body is delivered.
    if (!t->headers_done)
        headers_complete(*t);
    t->finished = true;
    t->idle_timer.cancel();
    deliver(*t);
}

bool Engine::follow_redirect(const std::shared_ptr<Transfer>& t)
{
    // A copy, because configure clears redirect_to before the new hop starts.
    std::string target = *t->redirect_to;
    if (target.empty()) {
        fail(*t, TransportError{TransportKind::InvalidUrl, CURLE_URL_MALFORMAT, "redirect to a malformed URL"});
        return false;
    }
    // With a limit of 5, the count goes from 0 to 5 over five followed redirects, and the sixth
    // fails here.
    if (t->redirects >= t->options.max_redirects) {
        fail(*t, TransportError{TransportKind::Other, CURLE_TOO_MANY_REDIRECTS,
                                fmt::format("more than {} redirects", t->options.max_redirects)});
        return false;
    }
    std::string scheme = ascii_lower(target.substr(0, target.find(':')));
    if (scheme != "http" && scheme != "https") {
        fail(*t, TransportError{TransportKind::InvalidUrl, CURLE_UNSUPPORTED_PROTOCOL,
                                "redirect to a URL that is not http or https"});
        return false;
    }
    // Credentials stay with the origin they were given for.
    if (origin_of(target) != origin_of(t->url)) {
        // Removed from the stored request itself, so the headers stay gone for the rest of the
        // chain, even if a later hop leads back to the first origin.
        Headers kept;
        for (const auto& h : t->request.headers)
            if (!h.sensitive && !is_credential_header(h.name))
                kept.add(h.name, h.value);
        t->request.headers = std::move(kept);
    }
    // 303, and 301/302 after a POST, continue as a GET without a body.
    int code = t->status;
    // A POST answered by 302 goes on as GET, while 307 and 308 repeat method and body. HEAD stays
    // HEAD after a 303. The headers describing the body go with it.
    if (code == 303 || ((code == 301 || code == 302) && t->request.method == "POST")) {
        if (t->request.method != "HEAD")
            t->request.method = "GET";
        t->request.body.clear();
        t->request.form.clear();
        t->request.headers.remove("content-type");
        t->request.headers.remove("content-length");
    }
    t->redirects++;
    t->url = std::move(target);
    if (!configure(*t)) {
        fail(*t, TransportError{TransportKind::Other, 0, "could not set up the request"});
        return false;
    }
    add(t);
    return true;
}

// ---------------------------------------------------------------------------

TransportError classify(CURLcode code, CURL* easy, const char* errbuf)
{
    long os_errno = 0;
    if (easy)
        curl().easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    std::string message =
        errbuf && *errbuf ? std::string(trim_blanks_and_newlines(errbuf)) : std::string(curl().easy_strerror(code));
    TransportKind kind = TransportKind::Other;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        kind = TransportKind::Resolve;
        break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
        kind = TransportKind::Proxy;
        break;
    case CURLE_COULDNT_CONNECT:
        // One libcurl code covers several connection failures, so the system's error number
        // decides: ENETUNREACH gives Unreachable, ETIMEDOUT gives Timeout, and the rest count as
        // Refused.
        if (os_errno == ENETUNREACH || os_errno == EHOSTUNREACH)
            kind = TransportKind::Unreachable;
        else if (os_errno == ETIMEDOUT)
            kind = TransportKind::Timeout;
        else
            kind = TransportKind::Refused;
        break;
    case CURLE_OPERATION_TIMEDOUT:
        kind = TransportKind::Timeout;
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
        kind = TransportKind::Tls;
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        kind = TransportKind::Certificate;
        break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        kind = os_errno == ECONNRESET ? TransportKind::Reset : TransportKind::Closed;
        break;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2_STREAM:
        kind = TransportKind::Closed;
        break;
    case CURLE_ABORTED_BY_CALLBACK:
        kind = TransportKind::Cancelled;
        break;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        kind = TransportKind::InvalidUrl;
        break;
    default:
        break;
    }
    return TransportError{kind, static_cast<int>(code), std::move(message)};
}

}  // namespace pelunox::http::detail
