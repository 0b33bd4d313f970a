/*
 * Serves a built web interface from a folder on disk. The handler from static_files lets locate
 * turn the request path into a file; file_response then picks the plain or a packed copy, sets the
 * caching headers and loads the body. A path that names nothing also goes through file_response,
 * with the root's index.html and status 404. No file content is kept between requests.
 * dist_candidates lists the folders to look in, and both resolve_dist and the missing-interface
 * text build on it, so the message names the same places that are searched.
 */
#include "api/static_files.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "core/text/timestamp.hpp"
#include "models/data_dir.hpp"

namespace pelunox::api {

namespace fs = std::filesystem;

// The extension is compared in lower case, so "LOGO.PNG" gives image/png; an unlisted or absent
// one gives application/octet-stream. The returned view points at a string literal and stays valid
// for the whole run.
std::string_view content_type_for(const fs::path& file)
{
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".ogg", "audio/ogg"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    };
    auto ext = file.extension().string();
    for (auto& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [e, t] : types)
        if (e == ext)
            return t;
    return "application/octet-stream";
}

namespace {

// Loads the whole file into memory. nullopt means it could not be opened; an empty file gives an
// empty string.
std::optional<std::string> read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Whether the request accepts the coding ("br", "gzip"): named, or "*",
// with a weight other than zero.
bool accepts(const Request& req, std::string_view coding)
{
    const std::string* header = req.headers.find("accept-encoding");
    if (!header)
        return false;
    std::string_view rest = *header;
    bool star = false;
    // An entry that names the coding decides at once, while "*" is only remembered, because a
    // later entry may still name it: "*, br;q=0" refuses br but takes gzip.
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string_view item = trim_ows(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const size_t semi = item.find(';');
        const std::string_view name = trim_ows(item.substr(0, semi));
        bool zero = false;
        if (semi != std::string_view::npos) {
            std::string_view param = trim_ows(item.substr(semi + 1));
            if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
                param = trim_ows(param.substr(2));
                // A weight made only of zeros and dots is zero: "0" and "0.000" refuse the coding,
                // "0.001" does not.
                zero = !param.empty() && param.find_first_not_of("0.") == std::string_view::npos;
            }
        }
        if (iequals(name, coding))
            return !zero;
        if (name == "*")
            star = !zero;
    }
    return star;
}

// "Tue, 01 Dec 2026 10:00:00 GMT" for the file's change time.
std::string http_date(fs::file_time_type when)
{
    // The file clock may count from another epoch than Unix time, so the value is converted to the
    // system clock before it is cut to whole seconds, the finest step an HTTP date can hold.
    const auto secs = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(when));
    return timestamp::format_http_date(secs.time_since_epoch().count());
}

// Whether If-None-Match names the tag (or "*"); weak tags compare alike.
bool tag_matches(std::string_view header, std::string_view tag)
{
    // Splitting at commas is enough because the tags file_response makes contain none. The quotes
    // belong to the tag and take part in the comparison.
    while (!header.empty()) {
        const size_t comma = header.find(',');
        std::string_view item = trim_ows(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        if (item.starts_with("W/"))
            item.remove_prefix(2);
        if (item == "*" || item == tag)
            return true;
    }
    return false;
}

// A file of the built interface. Files under assets/ carry a hash of their
// content in their names, so they never change and are kept for a year;
// the index and the other plain names are checked on every load (validators
// make that a 304 when unchanged). A copy compressed at build time beside a
// file (".br", ".gz") is sent to a client that accepts it.
Response file_response(const Request& req, unsigned status, const fs::path& p, bool hashed)
{
    fs::path chosen = p;
    std::string coding;
    std::error_code ec;
    // br is tried first and wins when both copies exist and both codings are accepted, whatever
    // their weights.
    for (const char* c : {"br", "gzip"}) {
        fs::path packed = p;
        packed += std::string_view(c) == "br" ? ".br" : ".gz";
        if (accepts(req, c) && fs::is_regular_file(packed, ec)) {
            chosen = std::move(packed);
            coding = c;
            break;
        }
    }
    Response r;
    r.status = status;
    // The type is taken from the plain name: "app.js.br" would be looked up as ".br" and sent as
    // application/octet-stream.
    r.headers.add("content-type", std::string(content_type_for(p)));
    if (!coding.empty())
        r.headers.add("content-encoding", coding);
    fs::path br = p, gz = p;
    br += ".br";
    gz += ".gz";
    // Sent even when the plain file was chosen, as long as a packed copy exists: a shared cache
    // has to know that another Accept-Encoding can get different bytes.
    if (fs::exists(br, ec) || fs::exists(gz, ec))
        r.headers.add("vary", "Accept-Encoding");
    if (hashed && status == 200) {
        r.headers.add("cache-control", "public, max-age=31536000, immutable");
    } else {
        r.headers.add("cache-control", "no-cache");
        const auto size = fs::file_size(chosen, ec);
        const auto changed = fs::last_write_time(chosen, ec);
        // Validators go out only with a 200, so the index page answered for an unknown path keeps
        // its 404 and cannot become a 304.
        if (!ec && status == 200) {
            // Size and time are those of the copy being sent, and the suffix tells the codings
            // apart. A .br copy of 4096 bytes gets the tag "1000-T-br", where T is its change time
            // in hexadecimal file clock ticks.
            const auto stamp = changed.time_since_epoch().count();
            const std::string tag =
                fmt::format("\"{:x}-{:x}{}\"", size, static_cast<uint64_t>(stamp), coding.empty() ? "" : "-" + coding);
            const std::string modified = http_date(changed);
            r.headers.add("etag", tag);
            r.headers.add("last-modified", modified);
            const std::string* none_match = req.headers.find("if-none-match");
            const std::string* since = req.headers.find("if-modified-since");
            // If-None-Match, when present, decides alone; the date counts only without it. The
            // date has to equal the Last-Modified text exactly, so an earlier or a later one gets
            // the full file.
            if (none_match ? tag_matches(*none_match, tag) : since && trim_ows(*since) == modified) {
                r.status = 304;
                return r;
            }
        }
    }
    auto body = read_file(chosen);
    if (!body)
        return empty_response(404);
    r.body = std::move(*body);
    return r;
}

// The file the path names inside the root, or nothing.
std::optional<fs::path> locate(const fs::path& root, std::string_view raw_path)
{
    // Decoding comes before the split into segments, so "%2e%2e" is seen as ".." and "%2f" as a
    // separator. A NUL is refused because system file calls would end the name there.
    auto decoded = percent_decode_utf8(raw_path);
    if (!decoded || decoded->find('\0') != std::string::npos)
        return std::nullopt;
    fs::path rel;
    size_t start = 0;
    const std::string& p = *decoded;
    // Empty and "." segments are dropped: "/a//./b" becomes a/b, and "/" leaves rel empty, which
    // means the root itself. This also keeps rel relative; joining an absolute path to base below
    // would replace base.
    while (start <= p.size()) {
        size_t slash = p.find('/', start);
        auto seg = std::string_view(p).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (seg == "..")
            return std::nullopt;
        if (!seg.empty() && seg != ".")
            rel /= std::string(seg);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    std::error_code ec;
    auto base = fs::canonical(root, ec);
    if (ec)
        return std::nullopt;
    auto target = fs::canonical(base / rel, ec);
    if (ec)
        return std::nullopt;
    // Symbolic links must not lead out of the folder.
    auto b = base.native(), t = target.native();
    // A bare prefix test is not enough: with the root /srv/web, the target /srv/web-old starts
    // with the same text, and only the '/' required right after the prefix tells them apart.
    if (t != b && !(t.size() > b.size() && t.compare(0, b.size(), b) == 0 && t[b.size()] == '/'))
        return std::nullopt;
    if (fs::is_directory(target, ec)) {
        target /= "index.html";
        if (!fs::is_regular_file(target, ec))
            return std::nullopt;
    }
    if (!fs::is_regular_file(target, ec))
        return std::nullopt;
    return target;
}

}  // namespace

Handler static_files(fs::path root)
{
    return [root = std::move(root)](Request& req) {
        if (req.method != Method::Get && req.method != Method::Head) {
            Response r = empty_response(405);
            r.headers.add("allow", "GET,HEAD");
            return r;
        }
        if (auto file = locate(root, req.path)) {
            std::error_code ec;
            // locate builds its result on the canonical root, so the root is made canonical here
            // too. If it were reached through a symbolic link, the first component would otherwise
            // not come out as "assets".
            const auto rel = file->lexically_relative(fs::canonical(root, ec));
            return file_response(req, 200, *file, !rel.empty() && *rel.begin() == "assets");
        }
        return file_response(req, 404, root / "index.html", false);
    };
}

// The order is the priority, and whether a folder exists is not checked here. An executable in
// /opt/app/bin gives /opt/app/share/pelunox-web, /opt/app/bin/frontend/dist and
// /opt/app/frontend/dist, after the folder from the environment if there is one.
std::vector<fs::path> dist_candidates()
{
    std::vector<fs::path> candidates;
    if (const char* env = std::getenv("PELUNOX_DIST"); env && *env)
        candidates.emplace_back(env);
    auto exe = models::current_exe();
    if (!exe.empty() && exe.has_parent_path()) {
        const fs::path here = exe.parent_path();
        candidates.push_back((here / "../share/pelunox-web").lexically_normal());
        candidates.push_back(here / "frontend/dist");
        candidates.push_back((here / "../frontend/dist").lexically_normal());
    }
    return candidates;
}

std::string missing_interface_text()
{
    std::string looked;
    for (const auto& c : dist_candidates())
        looked += (looked.empty() ? "" : ", ") + c.string();
    return fmt::format("PeluNox's web interface is not installed: no index.html in {}. The API still answers; "
                       "install PeluNox again, or set PELUNOX_DIST to the folder of a built interface.",
                       looked.empty() ? std::string("any folder (the executable's path is unknown)") : looked);
}

Handler missing_interface()
{
    return SyncHandler([](Request&) {
        Response r = text_response(404, missing_interface_text() + "\n");
        r.headers.add("cache-control", "no-cache");
        return r;
    });
}

std::optional<fs::path> resolve_dist()
{
    // A candidate that cannot be examined is skipped like one without an index: with an error_code
    // the test returns false instead of throwing.
    for (const auto& c : dist_candidates()) {
        std::error_code ec;
        if (fs::is_regular_file(c / "index.html", ec))
            return c;
    }
    return std::nullopt;
}

}  // namespace pelunox::api
