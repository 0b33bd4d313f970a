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

// The host of an absolute http(s) URL (brackets kept off IPv6), or none.
std::optional<std::string> host_of(std::string_view url, std::string_view scheme)
{
    std::string_view rest = url.substr(scheme.size());
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    if (rest.starts_with("[")) {
        auto close = rest.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        return lower(rest.substr(1, close - 1));
    }
    return lower(rest.substr(0, rest.find(':')));
}

// The absolute target of a redirect answered for `base`.
std::string resolve_location(const std::string& base, const std::string& location)
{
    if (location.find("://") != std::string::npos)
        return location;
    auto scheme_end = base.find("://");
    if (scheme_end == std::string::npos)
        return location;
    if (location.starts_with("//"))
        return base.substr(0, scheme_end + 1) + location;
    auto path_start = base.find('/', scheme_end + 3);
    std::string origin = path_start == std::string::npos ? base : base.substr(0, path_start);
    if (location.starts_with("/"))
        return origin + location;
    std::string dir = path_start == std::string::npos ? "/" : base.substr(path_start, base.find('?', path_start) - path_start);
    dir = dir.substr(0, dir.rfind('/') + 1);
    return origin + dir + location;
}

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

bool is_update_url_allowed(std::string_view url)
{
    std::string l = lower(url.substr(0, 8));
    if (l.starts_with("https://"))
        return host_of(url, "https://").has_value();
    if (!l.starts_with("http://"))
        return false;
    auto host = host_of(url, "http://");
    return host && (*host == "127.0.0.1" || *host == "::1" || *host == "localhost");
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
        request.url = resolve_location(request.url, std::string(*location));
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
