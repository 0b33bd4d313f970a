#include "support/fake_maker.hpp"

#include <thread>

namespace pelunox::test {

namespace {

std::string maker_path_of(const std::string& target) { return target.substr(0, target.find('?')); }

std::string decode_query_text(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string url_query_value(const std::string& target, const std::string& key)
{
    auto q = target.find('?');
    if (q == std::string::npos)
        return {};
    std::string query = target.substr(q + 1);
    size_t start = 0;
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) == key)
            return eq == std::string::npos ? std::string() : decode_query_text(pair.substr(eq + 1));
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
    return {};
}

FakeMaker::FakeMaker()
{
    server_.on_request([this](const Received& r) { return answer(r); });
}

void FakeMaker::reply(const std::string& method, const std::string& path, Reply reply)
{
    std::lock_guard lock(mu_);
    fixed_[{method, path}] = std::move(reply);
}

std::vector<Received> FakeMaker::requests_to(const std::string& method, const std::string& path) const
{
    std::vector<Received> out;
    for (auto& r : server_.requests())
        if (r.method == method && maker_path_of(r.target) == path)
            out.push_back(r);
    return out;
}

bool FakeMaker::wait_for(const std::string& method, const std::string& path, size_t n,
                         std::chrono::milliseconds timeout) const
{
    auto until = std::chrono::steady_clock::now() + timeout;
    while (requests_to(method, path).size() < n) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

Reply FakeMaker::answer(const Received& r)
{
    const std::string path = maker_path_of(r.target);
    {
        std::lock_guard lock(mu_);
        if (auto it = fixed_.find({r.method, path}); it != fixed_.end())
            return it->second;
    }
    if (r.method == "GET" && path == "/device/") {
        // The user signed in: back to the manager with a code.
        std::string back = url_query_value(r.target, "redirect_uri");
        back += (back.find('?') == std::string::npos ? "?" : "&");
        back += std::string("code=") + kCode + "&state=" + url_query_value(r.target, "state");
        return Reply::redirect(302, back);
    }
    if (r.method == "POST" && path == "/api/auth/device/exchange")
        return Reply::json(200, R"({"api_token": "tok-signed-in", "refresh": "ref-1", "user": {"id": 7,
            "phone": "+15550100", "language": "en", "display_name": "Dana", "email": "dana@example.com"}})");
    if (r.method == "GET" && path == "/api/auth/me")
        return Reply::json(200, R"({"user": {}})");
    if (r.method == "PATCH" && path == "/api/auth/me")
        return Reply::json(200, "{}");
    if (r.method == "GET" && path == "/v1/models")
        return Reply::json(200, R"({"data": []})");
    if (r.method == "POST" && path == "/api/bridge/grant")
        return Reply::json(200, R"({"service": "svc-1", "manager_token": "mtok", "bridge_url": "wss://relay.example/"})");
    if (r.method == "POST" && path == "/api/reports/")
        return Reply::json(200, R"({"id": 1})");
    return Reply::text(404, "no such path");
}

}  // namespace pelunox::test
