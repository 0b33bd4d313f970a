#include "support/fake_addon_store.hpp"

#include <mutex>

namespace pelunox::test {

namespace {

constexpr std::string_view kBasePath = "/api/addons";

std::string header_param(std::string_view header, std::string_view key)
{
    auto at = header.find(key);
    if (at == std::string_view::npos)
        return {};
    auto rest = header.substr(at + key.size());
    if (!rest.empty() && rest.front() == '"') {
        rest.remove_prefix(1);
        return std::string(rest.substr(0, rest.find('"')));
    }
    return std::string(rest.substr(0, rest.find(';')));
}

}  // namespace

std::vector<MultipartPart> parse_multipart(const Received& request)
{
    std::vector<MultipartPart> parts;
    const auto type = request.header("content-type").value_or("");
    const std::string boundary = "--" + header_param(type, "boundary=");
    const std::string& body = request.body;
    size_t at = body.find(boundary);
    while (at != std::string::npos) {
        at += boundary.size();
        if (body.compare(at, 2, "--") == 0)
            break;
        at += 2;  // CRLF
        const size_t head_end = body.find("\r\n\r\n", at);
        if (head_end == std::string::npos)
            break;
        MultipartPart part;
        std::string_view head(body.data() + at, head_end - at);
        size_t line_start = 0;
        while (line_start < head.size()) {
            size_t line_end = head.find("\r\n", line_start);
            auto line = head.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                    : line_end - line_start);
            std::string lower;
            for (char c : line)
                lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower.starts_with("content-disposition:")) {
                part.name = header_param(line, " name=");
                if (line.find("filename=") != std::string_view::npos)
                    part.filename = header_param(line, "filename=");
            } else if (lower.starts_with("content-type:")) {
                auto v = line.substr(13);
                while (!v.empty() && v.front() == ' ')
                    v.remove_prefix(1);
                part.content_type = std::string(v);
            }
            if (line_end == std::string_view::npos)
                break;
            line_start = line_end + 2;
        }
        const size_t data_start = head_end + 4;
        const size_t next = body.find("\r\n" + boundary, data_start);
        if (next == std::string::npos)
            break;
        part.data = body.substr(data_start, next - data_start);
        parts.push_back(std::move(part));
        at = next + 2;
    }
    return parts;
}

FakeAddonStore::FakeAddonStore()
{
    server_.on_request([this](const Received& r) { return answer(r); });
}

std::string FakeAddonStore::base() const { return server_.url(kBasePath); }

void FakeAddonStore::add_item(const std::string& name, const std::string& type, std::string archive,
                              std::string version)
{
    std::lock_guard lock(mu_);
    Json item = Json::object();
    item["name"] = name;
    item["type"] = type;
    item["version"] = version;
    items_.push_back(item);
    Json detail = Json::object();
    detail["skill"] = item;
    details_[name] = detail;
    archives_[name] = std::move(archive);
}

void FakeAddonStore::set_catalogue(std::string body)
{
    std::lock_guard lock(mu_);
    catalogue_ = std::move(body);
}

void FakeAddonStore::reply_at(const std::string& path, Reply reply)
{
    std::lock_guard lock(mu_);
    fixed_[path] = std::move(reply);
}

void FakeAddonStore::set_action_reply(Reply reply)
{
    std::lock_guard lock(mu_);
    action_reply_ = std::move(reply);
}

std::vector<Received> FakeAddonStore::requests_to(std::string_view path) const
{
    std::vector<Received> out;
    for (auto& r : server_.requests())
        if (r.target == std::string(kBasePath) + std::string(path))
            out.push_back(r);
    return out;
}

// Targets arrive still percent-encoded: the item name is matched encoded.
Reply FakeAddonStore::answer(const Received& r)
{
    std::lock_guard lock(mu_);
    if (!r.target.starts_with(kBasePath))
        return Reply::text(404, "");
    const std::string path = r.target.substr(kBasePath.size());
    if (auto it = fixed_.find(path); it != fixed_.end())
        return it->second;
    if (r.method == "GET" && (path.empty() || path == "/skills/" || path == "/plugins/" || path == "/mcp/" ||
                              path == "/packs/")) {
        if (catalogue_)
            return Reply::json(200, *catalogue_);
        Json body = Json::object();
        body["skills"] = items_;
        return Reply::json(200, body.dump());
    }
    if (r.method == "GET" && path.ends_with("/download")) {
        auto name = path.substr(1, path.size() - 1 - 9);
        if (auto it = archives_.find(name); it != archives_.end())
            return Reply::text(200, it->second, "application/zip");
        return Reply::text(404, "");
    }
    if (r.method == "GET" && path.size() > 1 && path.find('/', 1) == std::string::npos) {
        if (auto it = details_.find(path.substr(1)); it != details_.end())
            return Reply::json(200, it->second.dump());
        return Reply::json(404, R"({"error":"not found"})");
    }
    if (action_reply_)
        return *action_reply_;
    return Reply::json(200, R"({"ok":true})");
}

}  // namespace pelunox::test
