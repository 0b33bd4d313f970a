/*
 * Fetches a URL into a file, with a resumable path for GET and a single request for other methods.
 * download_with_options settles method, headers, target and permissions into a Plan before the
 * download request goes out, then hands it to download_file or download_single_request.
 * download_file repeats download_once, and what one attempt leaves for the next is the partial
 * file on disk, whose size decides what is asked for. Errors come back as Result values, and the
 * `final` flag ends the retries early.
 */
#include "trauma_download/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/retry.hpp"
#include "http/client.hpp"
#include "http/model_fetch.hpp"
#include "llm/errors.hpp"

namespace pelunox::trauma_download {

namespace {

namespace asio = boost::asio;

// Lets the exact method comparisons below work for any case, so "get" takes the resumable path.
// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF.
std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string status_text(int status)
{
    std::string reason(llm::reason_phrase(static_cast<uint16_t>(status)));
    return "server returned HTTP " + std::to_string(status) + (reason.empty() ? "" : " " + reason);
}

std::string errno_text() { return std::strerror(errno); }

bool has_web_scheme(const std::string& url)
{
    std::string head = url.substr(0, 8);
    for (char& c : head)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head.starts_with("http://") || head.starts_with("https://");
}

// What the attempts of one download share; they only read it. `options` points into the coroutine
// frame of download_with_options, so a Plan must not outlive that call.
struct Plan {
    std::string url;
    fs::path target;
    http::Headers headers;
    bool resume = true;
    const Options* options = nullptr;
};

// The client options of an attempt: the model's way out when it asked.
http::ClientOptions client_options(const Plan& plan, http::ClientOptions options)
{
    return plan.options->for_model ? http::model_client(std::move(options)) : options;
}

// A failure of a model's fetch at an address it may not reach: trying
// again leads to the same place.
bool barred(const http::TransportError& error) { return error.kind == http::TransportKind::Barred; }

// The start of a "bytes START-END/TOTAL" Content-Range, and its total for
// the "bytes */TOTAL" form of a 416 answer.
std::optional<uint64_t> range_number(std::string_view value, bool total)
{
    if (!value.starts_with("bytes "))
        return std::nullopt;
    // "bytes 500-999/1000" gives 500 as the start and 1000 as the total. A "*" in the wanted place
    // fails the digit check below and gives nothing.
    value.remove_prefix(6);
    if (total) {
        auto slash = value.find('/');
        if (slash == std::string_view::npos)
            return std::nullopt;
        value = value.substr(slash + 1);
    } else {
        value = value.substr(0, value.find('-'));
    }
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stoull(std::string(value));
}

// The partial file sits in the target's own folder, which lets finish() move it into place with a
// plain rename.
fs::path part_path(const fs::path& target) { return fs::path(target.string() + ".part"); }

Result<void> write_all(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        // write() may take fewer bytes than offered, so each round goes on from `done`.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // The errno text is made here, before the caller's close() can change errno. A return of 0
        // counts as a failure, since retrying it could loop forever.
        if (n <= 0)
            return fail(n < 0 ? errno_text() : std::string("no space left"));
        done += static_cast<size_t>(n);
    }
    return {};
}

// The rename replaces an existing target in one step, so a reader sees the old file or the
// finished new one, never a half-written one.
Result<void> finish(const fs::path& part, const fs::path& target)
{
    std::error_code ec;
    fs::rename(part, target, ec);
    if (ec)
        return fail("rename failed: " + ec.message());
    return {};
}

// One GET attempt: the size of the finished file. `final` is set when
// another attempt cannot do better.
asio::awaitable<Result<uint64_t>> download_once(const Plan& plan, bool& final)
{
    const fs::path part = part_path(plan.target);
    uint64_t existing = 0;
    // A partial file that is missing or whose size cannot be read leaves `existing` at 0, and the
    // whole file is requested.
    if (plan.resume) {
        std::error_code ec;
        auto size = fs::file_size(part, ec);
        if (!ec)
            existing = size;
    }
    auto executor = co_await asio::this_coro::executor;
    http::ClientOptions options;
    options.connect_timeout = plan.options->connect_limit;
    options.idle_timeout = plan.options->stall_limit;
    options.follow_redirects = true;
    options.receive_buffer = 1u << 20;
    options.buffer_limit = 16u << 20;
    http::Client client(executor, client_options(plan, std::move(options)));
    http::Request req;
    req.url = plan.url;
    req.headers = plan.headers;
    // With 1000 bytes on disk the request asks for "bytes=1000-". An empty partial file has
    // nothing to continue, and one at the size limit is fetched again from the start.
    bool ranged = plan.resume && existing >= 1 && existing < kResumeLimit;
    if (ranged)
        req.headers.set("Range", "bytes=" + std::to_string(existing) + "-");
    auto resp = co_await client.send(std::move(req));
    if (!resp) {
        // Only a barred address stops the retries; after any other failure `final` keeps the false
        // that download_file gave it.
        final = barred(resp.error());
        co_return fail("request failed: " + http::describe(resp.error()));
    }
    int status = resp->status();
    if (status == 416 && ranged) {
        // Complete only when the server's total is the partial file's size.
        auto cr = resp->headers().get("Content-Range");
        auto total = cr ? range_number(*cr, true) : std::nullopt;
        if (total && *total == existing) {
            if (auto done = finish(part, plan.target); !done)
                co_return fail(done.error());
            co_return existing;
        }
        // The partial file does not fit what the server has. Removing it makes the next attempt
        // ask for the whole file instead of meeting the same 416.
        std::error_code ec;
        fs::remove(part, ec);
        co_return fail(status_text(status));
    }
    if (status < 200 || status > 299)
        co_return fail(status_text(status));
    bool append = false;
    // A server may ignore Range and answer 200 with the whole file; `append` then stays false and
    // the old partial data is truncated below.
    if (status == 206 && ranged) {
        auto cr = resp->headers().get("Content-Range");
        auto start = cr ? range_number(*cr, false) : std::nullopt;
        if (!start || *start != existing) {
            // Not the rest of this file: start over next time.
            std::error_code ec;
            fs::remove(part, ec);
            co_return fail("server answered a range that does not start at " + std::to_string(existing));
        }
        append = true;
    }
    // O_NOFOLLOW makes the open fail when the partial path is a symbolic link. O_APPEND keeps the
    // earlier bytes, O_TRUNC drops them.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
    int fd = ::open(part.c_str(), flags, 0644);
    if (fd < 0)
        co_return fail((append ? "open failed: " : "create failed: ") + errno_text());
    // Counting starts at the kept bytes so that the result is the size of the whole file: 1000
    // kept and 500 received give 1500.
    uint64_t count = append ? existing : 0;
    for (;;) {
        auto chunk = co_await resp->next_chunk();
        // The pieces written so far stay in the partial file, and with resume on the next attempt
        // continues after them.
        if (!chunk) {
            ::close(fd);
            co_return fail("read failed: " + http::describe(chunk.error()));
        }
        // A chunk result that holds no data object marks the end of the body.
        if (!*chunk)
            break;
        if (auto w = write_all(fd, **chunk); !w) {
            ::close(fd);
            co_return fail("write failed: " + w.error().message());
        }
        count += (*chunk)->size();
    }
    // Every piece went to the file as it came (nothing is buffered here):
    // closing reports what the system could not write.
    if (::close(fd) != 0)
        co_return fail("flush failed: " + errno_text());
    if (count == 0 && plan.target.string().find("WebView2") != std::string::npos)
        co_return fail("downloaded file too small");
    if (auto done = finish(part, plan.target); !done)
        co_return fail(done.error());
    co_return count;
}

asio::awaitable<Result<std::string>> download_file(const Plan& plan, uint32_t retries)
{
    std::string last;
    // `retries` counts the tries after the first: 3 allows four attempts, with waits of 2, 4 and 6
    // seconds at the default unit.
    for (uint32_t attempt = 1; attempt <= retries + 1; ++attempt) {
        bool final = false;
        auto got = co_await download_once(plan, final);
        if (got)
            co_return "Downloaded " + plan.url + " -> " + plan.target.string() + " (" + std::to_string(*got) +
                " bytes)";
        if (final)
            co_return fail(got.error());
        last = got.error().message();
        // No wait follows the last attempt, as nothing comes after it.
        if (attempt <= retries) {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            timer.expires_after(
                retry::wait_after({.first = plan.options->backoff_unit, .growth = retry::Growth::linear}, attempt));
            co_await timer.async_wait(asio::use_awaitable);
        }
    }
    co_return fail("download failed after " + std::to_string(retries + 1) + " attempts: " + last);
}

// Sends the request once and holds the whole body in memory. The target is opened only after a 2xx
// answer has been read to its end, so a failure before that leaves an existing file untouched.
asio::awaitable<Result<std::string>> download_single_request(const Plan& plan, const std::string& method)
{
    auto executor = co_await asio::this_coro::executor;
    http::ClientOptions options;
    options.follow_redirects = true;
    http::Client client(executor, client_options(plan, std::move(options)));
    http::Request req;
    // download_with_options routes GET elsewhere, so a method outside this list, such as OPTIONS,
    // is what ends up as GET here.
    bool known = method == "POST" || method == "HEAD" || method == "PATCH" || method == "DELETE" || method == "PUT";
    req.method = known ? method : "GET";
    req.url = plan.url;
    req.headers = plan.headers;
    if (plan.options->body) {
        req.body = *plan.options->body;
        req.no_default_content_type = true;
    }
    auto resp = co_await client.send(std::move(req));
    if (!resp)
        co_return fail("request failed: " + http::describe(resp.error()));
    int status = resp->status();
    if (status < 200 || status > 299)
        co_return fail(status_text(status));
    auto body = co_await resp->read_all();
    if (!body)
        co_return fail("read failed: " + http::describe(body.error()));
    int fd = ::open(plan.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        co_return fail("write failed: " + errno_text());
    auto w = write_all(fd, *body);
    ::close(fd);
    if (!w)
        co_return fail("write failed: " + w.error().message());
    co_return "Downloaded " + plan.url + " -> " + plan.target.string() + " (" + std::to_string(body->size()) +
        " bytes, HTTP " + std::to_string(status) + ")";
}

}  // namespace

fs::path resolve_path(const fs::path& path, const std::optional<fs::path>& base)
{
    if (path.is_absolute() || !base)
        return path;
    return *base / path;
}

asio::awaitable<Result<std::string>> download_with_options(Options options)
{
    std::string method = options.method ? upper(*options.method) : std::string("GET");
    if (!has_web_scheme(options.url))
        co_return fail("unsupported address: only http and https URLs can be downloaded");
    Plan plan;
    plan.url = options.url;
    plan.options = &options;
    plan.resume = options.resume.value_or(true);
    for (const auto& [k, v] : options.headers)
        plan.headers.add(k, v);
    if (options.accept) {
        // Replaces only a value stored under exactly "Accept".
        http::Headers kept;
        for (const auto& h : plan.headers)
            if (h.name != "Accept")
                kept.add(h.name, h.value);
        kept.add("Accept", *options.accept);
        plan.headers = std::move(kept);
    }
    // This check and the gate both come before create_directories, so a refused download leaves no
    // new folders behind.
    if (options.for_model)
        if (auto refused = co_await http::model_refusal(options.url))
            co_return fail("refused to download " + options.url + ": " + *refused);
    // The gate must see the resolved path, because a relative one does not tell where the finished
    // file will land.
    plan.target = resolve_path(options.path, options.base);
    if (options.gate)
        if (auto refused = options.gate(plan.target))
            co_return fail(*refused);
    // A bare file name without a base has no parent folder to create.
    if (plan.target.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(plan.target.parent_path(), ec);
        if (ec)
            co_return fail("failed to create directory: " + ec.message());
    }
    if (method == "GET")
        co_return co_await download_file(plan, options.retries.value_or(3));
    co_return co_await download_single_request(plan, method);
}

}  // namespace pelunox::trauma_download
