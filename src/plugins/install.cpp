#include "plugins/install.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "http/client.hpp"
#include "loadable/zip_api.hpp"
#include "platform/process.hpp"
#include "plugins/names.hpp"
#include "url/url.hpp"

namespace pelunox::plugins {

namespace {

std::string sys_text(const std::error_code& ec) { return ec.message(); }

// Every line of a listing, for the archive checks.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

Result<std::string> run_tar(std::vector<std::string> args)
{
    platform::SpawnOptions o;
    o.program = "tar";
    o.args = std::move(args);
    auto r = platform::run_captured(o, {.timeout = std::chrono::minutes(5)});
    if (!r)
        return fail("failed to run archive tool: " + r.error().message());
    if (!r->status || !r->status->success())
        return fail("extract failed: " + tail(r->err.text(), 300));
    return r->out.text();
}

Result<void> extract_tar(const fs::path& archive, const fs::path& dest, const ArchiveLimits& limits)
{
    // Listed first: names and entry types are judged before anything is written.
    std::string names = TRY(run_tar({"-tzf", archive.string()}));
    for (const std::string& n : split_lines(names))
        if (!archive_name_safe(n))
            return fail(fmt::format("archive entry '{}' would land outside the plugin folder", n));
    std::string verbose = TRY(run_tar({"-tvzf", archive.string()}));
    std::uint64_t entries = 0, bytes = 0;
    for (const std::string& line : split_lines(verbose)) {
        if (line.empty())
            continue;
        if (line[0] == 'l' || line[0] == 'h')
            return fail(fmt::format("archive holds a link entry ({}); links are not installed", line));
        if (line[0] != '-' && line[0] != 'd')
            return fail(fmt::format("archive holds an entry that is neither a file nor a folder ({})", line));
        // "<mode> <owner/group> <size> <date> <time> <name>"
        std::istringstream fields(line);
        std::string mode, owner, size;
        fields >> mode >> owner >> size;
        std::uint64_t n = 0;
        for (char c : size)
            if (c >= '0' && c <= '9' && n <= limits.max_bytes)
                n = n * 10 + static_cast<std::uint64_t>(c - '0');
        bytes += n;
        if (++entries > limits.max_entries)
            return fail(fmt::format("archive holds more than {} entries", limits.max_entries));
        if (bytes > limits.max_bytes)
            return fail(fmt::format("archive unpacks to more than {} bytes", limits.max_bytes));
    }
    TRY(run_tar({"-xzf", archive.string(), "-C", dest.string(), "--no-same-owner", "--no-same-permissions"}));
    return {};
}

Result<void> extract_zip(const fs::path& archive, const fs::path& dest, const ArchiveLimits& limits)
{
    const auto& loaded = loadable::load_zip();
    if (!loaded)
        return tl::unexpected(loaded.error());
    const loadable::ZipApi& zip = **loaded;
    int err = 0;
    zip_t* z = zip.open_archive(archive.c_str(), ZIP_RDONLY, &err);
    if (!z) {
        zip_error_t ze;
        zip.error_init_with_code(&ze, err);
        std::string text = zip.error_strerror(&ze);
        zip.error_fini(&ze);
        return fail("extract failed: " + text);
    }
    struct Closer {
        const loadable::ZipApi& zip;
        zip_t* z;
        ~Closer() { zip.discard(z); }
    } closer{zip, z};
    const zip_int64_t count = zip.get_num_entries(z, 0);
    if (count > 0 && static_cast<std::uint64_t>(count) > limits.max_entries)
        return fail(fmt::format("archive holds more than {} entries", limits.max_entries));
    // Judge every entry before writing any.
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip.get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name)
            return fail("extract failed: unreadable entry name");
        if (!archive_name_safe(name))
            return fail(fmt::format("archive entry '{}' would land outside the plugin folder", name));
        zip_uint8_t opsys = 0;
        zip_uint32_t attrs = 0;
        if (zip.file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &opsys, &attrs) == 0 &&
            opsys == ZIP_OPSYS_UNIX && S_ISLNK((attrs >> 16) & 0xFFFF))
            return fail(fmt::format("archive holds a link entry ({}); links are not installed", name));
    }
    // The bytes are counted as they are inflated: an archive that lies about
    // its sizes is stopped all the same.
    std::uint64_t written = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const std::string name = zip.get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        const fs::path target = dest / name;
        std::error_code ec;
        if (name.ends_with('/')) {
            fs::create_directories(target, ec);
            if (ec)
                return fail(sys_text(ec));
            continue;
        }
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            return fail(sys_text(ec));
        zip_file_t* f = zip.fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        if (!f)
            return fail(fmt::format("extract failed: {}", zip.strerror(z)));
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        char buf[65536];
        zip_int64_t n = 0;
        while ((n = zip.fread(f, buf, sizeof buf)) > 0) {
            written += static_cast<std::uint64_t>(n);
            if (written > limits.max_bytes) {
                zip.fclose(f);
                return fail(fmt::format("archive unpacks to more than {} bytes", limits.max_bytes));
            }
            out.write(buf, n);
        }
        zip.fclose(f);
        out.close();
        if (n < 0 || !out)
            return fail(fmt::format("extract failed: cannot write {}", target.string()));
    }
    return {};
}

bool loopback_host(std::string_view host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

bool is_left_out_name(std::string_view name)
{
    return name == "env" || name == "setup.log" || name == "service.log" || name == "__pycache__" ||
           name == "node_modules";
}

bool archive_name_safe(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return false;
    if (name.size() >= 2 && name[1] == ':')
        return false;  // a drive letter
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

Result<void> extract_archive(const fs::path& archive, const fs::path& dest, ArchiveLimits limits)
{
    std::string file = archive.filename().string();
    if (!utf8_well_formed(file))
        file.clear();
    const std::string lower = ascii_lower(file);
    if (lower.ends_with(".tar.gz") || lower.ends_with(".tgz"))
        return extract_tar(archive, dest, limits);
    if (lower.ends_with(".zip"))
        return extract_zip(archive, dest, limits);
    return fail("archive must be a .zip or .tar.gz");
}

Result<void> copy_recursive(const fs::path& src, const fs::path& dest)
{
    std::error_code ec;
    fs::directory_iterator it(src, ec);
    if (ec)
        return fail(sys_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail(sys_text(ec));
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        if (is_left_out_name(name))
            continue;
        fs::file_status st = fs::symlink_status(p, ec);
        if (ec)
            return fail(sys_text(ec));
        if (fs::is_symlink(st))
            continue;  // a link could reach anything on the machine
        const fs::path target = dest / name;
        if (fs::is_directory(st)) {
            fs::create_directories(target, ec);
            if (ec)
                return fail(sys_text(ec));
            TRY(copy_recursive(p, target));
        } else if (fs::is_regular_file(st)) {
            fs::copy_file(p, target, fs::copy_options::overwrite_existing, ec);
            if (ec)
                return fail(sys_text(ec));
        }
    }
    return {};
}

Result<void> copy_plugin_dir(const fs::path& src, const fs::path& dest)
{
    std::error_code ec;
    fs::create_directories(dest, ec);
    return copy_recursive(src, dest);
}

bool download_url_allowed(std::string_view text)
{
    // Judged on the host the HTTP client connects to.
    auto u = url::parse(text);
    if (!u || u->host.empty())
        return false;
    if (u->scheme == "https")
        return true;
    return u->scheme == "http" && u->user.empty() && u->password.empty() && loopback_host(u->host);
}

boost::asio::awaitable<Result<void>> download_to_file(std::string url, fs::path file, DownloadLimits limits)
{
    if (!download_url_allowed(url))
        co_return fail("download failed: only https:// URLs (or http:// on this machine) are accepted");
    auto ex = co_await boost::asio::this_coro::executor;
    http::Client client(ex, {.timeout = limits.total,
                             .connect_timeout = limits.connect,
                             .follow_redirects = true,
                             .max_redirects = 5});
    http::Request req;
    req.url = url;
    auto resp = co_await client.send(std::move(req));
    if (!resp)
        co_return fail("download failed: " + http::describe(resp.error()));
    if (resp->status() >= 400 && resp->status() <= 599)
        co_return fail(fmt::format("download failed: HTTP status {}", resp->status()));
    if (!download_url_allowed(resp->url()))
        co_return fail("download failed: redirected away from an accepted URL");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        co_return fail(fmt::format("cannot write {}", file.string()));
    uint64_t total = 0;
    while (true) {
        auto chunk = co_await resp->next_chunk();
        if (!chunk)
            co_return fail("download failed: " + http::describe(chunk.error()));
        if (!*chunk)
            break;
        total += (*chunk)->size();
        if (total > limits.max_bytes)
            co_return fail(fmt::format("download failed: the archive is larger than {} bytes", limits.max_bytes));
        out.write((*chunk)->data(), static_cast<std::streamsize>((*chunk)->size()));
    }
    out.close();
    if (!out)
        co_return fail(fmt::format("cannot write {}", file.string()));
    co_return Result<void>{};
}

}  // namespace pelunox::plugins
