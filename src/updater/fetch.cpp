#include "updater/fetch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <openssl/evp.h>

#include "core/json/json.hpp"
#include "llm/errors.hpp"
#include "url/url.hpp"

namespace pelunox::updater {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

bool is_update_url_allowed(std::string_view url)
{
    // Read as the HTTP client reads it, so the host judged is the one
    // connected to.
    auto u = url::parse(url);
    if (!u || u->host.empty())
        return false;
    if (u->scheme == "https")
        return true;
    if (u->scheme != "http")
        return false;
    return u->host == "127.0.0.1" || u->host == "[::1]" || u->host == "localhost";
}

boost::asio::awaitable<Result<http::Response>> send_update_request(http::Client& client, http::Request request)
{
    for (int hop = 0;; ++hop) {
        if (!is_update_url_allowed(request.url))
            co_return fail("refused address: " + request.url);
        http::Request sent = request;
        auto resp = co_await client.send(std::move(sent));
        if (!resp)
            co_return fail(http::describe(resp.error()));
        int status = resp->status();
        auto location = resp->headers().get("Location");
        if (status < 300 || status > 399 || !location || hop >= 5)
            co_return std::move(*resp);
        auto from = url::parse(request.url);
        auto to = from ? url::parse(*location, *from) : from;
        if (!to)
            co_return fail("refused address: " + std::string(*location));
        request.url = to->href();
        if (status == 303) {
            request.method = "GET";
            request.body.clear();
        }
    }
}

std::string http_status_text(int status)
{
    std::string reason(llm::reason_phrase(static_cast<uint16_t>(status)));
    return reason.empty() ? "HTTP " + std::to_string(status) : "HTTP " + std::to_string(status) + " " + reason;
}

boost::asio::awaitable<Result<uint64_t>> stream_body(http::Response& response, int fd,
                                                     std::function<void(uint64_t)> on_piece)
{
    uint64_t count = 0;
    for (;;) {
        auto chunk = co_await response.next_chunk();
        if (!chunk)
            co_return fail("download failed: " + http::describe(chunk.error()));
        if (!*chunk)
            break;
        const std::string& piece = **chunk;
        size_t done = 0;
        while (done < piece.size()) {
            ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                co_return fail("cannot write temp file: " + errno_text(n < 0 ? errno : ENOSPC));
            done += static_cast<size_t>(n);
        }
        count += piece.size();
        if (on_piece)
            on_piece(count);
    }
    co_return count;
}

Result<fs::path> private_temp_dir()
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    std::string tmpl = (base / "pelunox-update-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        return fail("cannot create temp file: " + errno_text(errno));
    return fs::path(tmpl);
}

std::string safe_version_text(std::string_view version)
{
    std::string out;
    for (char c : version)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-')
            out += c;
    while (!out.empty() && out.front() == '.')
        out.erase(out.begin());
    return out;
}

Result<std::string> sha256_file(const fs::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(errno_text(errno));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::string buf(1 << 16, '\0');
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            EVP_MD_CTX_free(ctx);
            return fail(errno_text(e));
        }
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

Result<void> verify_package(const fs::path& path, const std::optional<std::string>& expected)
{
    if (!expected)
        return {};
    auto actual = sha256_file(path);
    if (actual && *actual == lower(*expected))
        return {};
    std::error_code ec;
    fs::remove(path, ec);
    return fail("checksum mismatch");
}

Result<void> swap_executable(const fs::path& source, const fs::path& staging, const fs::path& target,
                             std::string_view stage_word, bool quote_target)
{
    std::error_code ec;
    fs::copy_file(source, staging, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return fail("cannot stage new " + std::string(stage_word) + ": " + ec.message());
    // The new file runs in the old one's place: it gets the old one's mode
    // (a download has none of the executable bits).
    struct stat st {};
    mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
    ::chmod(staging.c_str(), mode);
    fs::rename(staging, target, ec);
    if (ec) {
        std::string shown = quote_target ? Json(target.string()).dump() : target.string();
        return fail("cannot replace " + shown + ": " + ec.message());
    }
    return {};
}

}  // namespace pelunox::updater
