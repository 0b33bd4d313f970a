#include "api/static_files.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "models/data_dir.hpp"

namespace pelunox::api {

namespace fs = std::filesystem;

std::string_view content_type_for(const fs::path& file)
{
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"}, {".json", "application/json"}, {".map", "application/json"},
        {".svg", "image/svg+xml"}, {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
        {".gif", "image/gif"}, {".webp", "image/webp"}, {".ico", "image/x-icon"}, {".woff", "font/woff"},
        {".woff2", "font/woff2"}, {".ttf", "font/ttf"}, {".otf", "font/otf"}, {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"}, {".ogg", "audio/ogg"}, {".txt", "text/plain; charset=utf-8"},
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

std::optional<std::string> read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Response file_response(unsigned status, const fs::path& p)
{
    auto body = read_file(p);
    if (!body)
        return empty_response(404);
    Response r;
    r.status = status;
    r.headers.add("content-type", std::string(content_type_for(p)));
    r.body = std::move(*body);
    return r;
}

// The file the path names inside the root, or nothing.
std::optional<fs::path> locate(const fs::path& root, std::string_view raw_path)
{
    auto decoded = percent_decode(raw_path);
    if (!decoded || decoded->find('\0') != std::string::npos)
        return std::nullopt;
    fs::path rel;
    size_t start = 0;
    const std::string& p = *decoded;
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
        if (auto file = locate(root, req.path))
            return file_response(200, *file);
        return file_response(404, root / "index.html");
    };
}

std::optional<fs::path> resolve_dist()
{
    std::vector<fs::path> candidates;
    if (const char* env = std::getenv("PELUNOX_DIST"); env && *env)
        candidates.emplace_back(env);
    candidates.emplace_back("frontend/dist");
    candidates.emplace_back("../frontend/dist");
    candidates.emplace_back("./dist");
    auto exe = models::current_exe();
    if (!exe.empty() && exe.has_parent_path()) {
        candidates.push_back(exe.parent_path() / "../frontend/dist");
        candidates.push_back(exe.parent_path() / "frontend/dist");
    }
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(c / "index.html", ec))
            return c;
    }
    return std::nullopt;
}

}  // namespace pelunox::api
