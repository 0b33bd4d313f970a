#include "api/router.hpp"

#include <array>
#include <map>

#include <fmt/format.h>

#include "core/text/percent.hpp"

namespace pelunox::api {

namespace {
std::string_view route_method_name(RouteMethod m)
{
    switch (m) {
    case RouteMethod::Get: return "GET";
    case RouteMethod::Post: return "POST";
    case RouteMethod::Put: return "PUT";
    case RouteMethod::Patch: return "PATCH";
    case RouteMethod::Delete: return "DELETE";
    case RouteMethod::Any: return "ANY";
    }
    return "";
}
}  // namespace

struct Router::Entry {
    Handler handler;
    RouteOptions options;
    std::vector<std::string> param_names;
};

struct Router::Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
    std::unique_ptr<Node> param;
    std::unique_ptr<Node> rest;  // terminal
    // Methods registered on the path ending here, in registration order.
    std::vector<std::pair<RouteMethod, std::unique_ptr<Entry>>> methods;

    const Entry* find(RouteMethod m) const
    {
        for (const auto& [k, e] : methods)
            if (k == m)
                return e.get();
        return nullptr;
    }
};

Router::Router() : root_(std::make_unique<Node>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

namespace {
std::vector<std::string_view> split_path(std::string_view path)
{
    std::vector<std::string_view> segs;
    if (path.empty() || path[0] != '/')
        return segs;
    size_t start = 1;
    while (true) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            segs.push_back(path.substr(start));
            break;
        }
        segs.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return segs;
}
}  // namespace

Result<void> Router::add(RouteMethod method, std::string_view pattern, Handler handler, RouteOptions options)
{
    if (pattern.empty() || pattern[0] != '/')
        return fail(fmt::format("route `{}`: a pattern begins with /", pattern));
    auto segs = split_path(pattern);
    Node* node = root_.get();
    std::vector<std::string> names;
    for (size_t i = 0; i < segs.size(); ++i) {
        auto s = segs[i];
        if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
            auto inner = s.substr(1, s.size() - 2);
            if (!inner.empty() && inner[0] == '*') {
                if (i + 1 != segs.size() || inner.size() < 2)
                    return fail(fmt::format("route `{}`: a rest capture stands last", pattern));
                names.emplace_back(inner.substr(1));
                if (!node->rest)
                    node->rest = std::make_unique<Node>();
                node = node->rest.get();
            } else {
                if (inner.empty())
                    return fail(fmt::format("route `{}`: empty capture name", pattern));
                names.emplace_back(inner);
                if (!node->param)
                    node->param = std::make_unique<Node>();
                node = node->param.get();
            }
        } else {
            if (s.find_first_of("{}") != std::string_view::npos)
                return fail(fmt::format("route `{}`: braces only around a whole segment", pattern));
            auto it = node->literals.find(s);
            if (it == node->literals.end())
                it = node->literals.emplace(std::string(s), std::make_unique<Node>()).first;
            node = it->second.get();
        }
    }
    if (node->find(method) || (method == RouteMethod::Any && !node->methods.empty()) ||
        node->find(RouteMethod::Any))
        return fail(fmt::format("route {} {} is registered twice", route_method_name(method), pattern));
    auto entry = std::make_unique<Entry>();
    entry->handler = std::move(handler);
    entry->options = options;
    entry->param_names = std::move(names);
    node->methods.emplace_back(method, std::move(entry));
    registered_.emplace_back(std::string(route_method_name(method)), std::string(pattern));
    return ok();
}

namespace {
// Depth-first search in preference order: literal, capture, rest.
const Router::Node* find_node(const Router::Node* node, const std::vector<std::string_view>& segs, size_t i,
                              std::vector<std::string>& caps, std::string_view path, size_t offset);
}  // namespace

Router::Match Router::match(Method method, std::string_view path) const
{
    Match m;
    auto segs = split_path(path);
    if (segs.empty())
        return m;
    const Node* node = find_node(root_.get(), segs, 0, m.raw_params, path, 1);
    if (!node)
        return m;
    RouteMethod want;
    switch (method) {
    case Method::Get:
    case Method::Head: want = RouteMethod::Get; break;
    case Method::Post: want = RouteMethod::Post; break;
    case Method::Put: want = RouteMethod::Put; break;
    case Method::Patch: want = RouteMethod::Patch; break;
    case Method::Delete: want = RouteMethod::Delete; break;
    default: want = RouteMethod::Any; break;
    }
    const Entry* e = want == RouteMethod::Any ? nullptr : node->find(want);
    if (!e)
        e = node->find(RouteMethod::Any);
    if (e) {
        m.kind = Match::Found;
        m.entry = e;
        return m;
    }
    m.kind = Match::MethodNotAllowed;
    for (const auto& [k, _] : node->methods) {
        if (!m.allow.empty())
            m.allow += ',';
        m.allow += route_method_name(k);
        if (k == RouteMethod::Get)
            m.allow += ",HEAD";
    }
    return m;
}

namespace {
const Router::Node* find_node(const Router::Node* node, const std::vector<std::string_view>& segs, size_t i,
                              std::vector<std::string>& caps, std::string_view path, size_t offset)
{
    if (i == segs.size())
        return node->methods.empty() ? nullptr : node;
    auto seg = segs[i];
    if (auto it = node->literals.find(seg); it != node->literals.end())
        if (auto n = find_node(it->second.get(), segs, i + 1, caps, path, offset + seg.size() + 1))
            return n;
    if (node->param && !seg.empty()) {
        caps.emplace_back(seg);
        if (auto n = find_node(node->param.get(), segs, i + 1, caps, path, offset + seg.size() + 1))
            return n;
        caps.pop_back();
    }
    if (node->rest && offset < path.size() && !node->rest->methods.empty()) {
        caps.emplace_back(path.substr(offset));
        return node->rest.get();
    }
    return nullptr;
}
}  // namespace

std::size_t Router::body_limit(const Match& m)
{
    return m.entry ? m.entry->options.body_limit : kDefaultBodyLimit;
}

bool Router::stream_body(const Match& m) { return m.entry && m.entry->options.stream_body; }

std::optional<std::chrono::seconds> Router::handler_limit(const Match& m)
{
    return m.entry ? m.entry->options.handler_limit : std::nullopt;
}

asio::awaitable<Response> Router::dispatch(const Match& m, Request& req) const
{
    if (m.kind == Match::MethodNotAllowed) {
        Response r = empty_response(405);
        r.headers.add("allow", m.allow);
        co_return r;
    }
    if (m.kind == Match::NotFound) {
        if (fallback_)
            co_return co_await fallback_(req);
        co_return empty_response(404);
    }
    req.params.clear();
    for (size_t i = 0; i < m.raw_params.size() && i < m.entry->param_names.size(); ++i) {
        auto decoded = percent_decode_utf8(m.raw_params[i]);
        if (!decoded)
            co_return text_response(
                400, fmt::format("Invalid URL: Cannot parse `{}` to a `String`", m.raw_params[i]));
        req.params.emplace_back(m.entry->param_names[i], std::move(*decoded));
    }
    co_return co_await m.entry->handler(req);
}

std::optional<Response> Router::dispatch_now(const Match& m, Request& req) const
{
    if (m.kind == Match::MethodNotAllowed) {
        Response r = empty_response(405);
        r.headers.add("allow", m.allow);
        return r;
    }
    if (m.kind == Match::NotFound) {
        if (!fallback_)
            return empty_response(404);
        if (fallback_.sync)
            return fallback_.sync(req);
        return std::nullopt;
    }
    if (!m.entry->handler.sync)
        return std::nullopt;
    req.params.clear();
    for (size_t i = 0; i < m.raw_params.size() && i < m.entry->param_names.size(); ++i) {
        auto decoded = percent_decode_utf8(m.raw_params[i]);
        if (!decoded)
            return text_response(400, fmt::format("Invalid URL: Cannot parse `{}` to a `String`", m.raw_params[i]));
        req.params.emplace_back(m.entry->param_names[i], std::move(*decoded));
    }
    return m.entry->handler.sync(req);
}

std::vector<std::pair<std::string, std::string>> Router::routes() const
{
    return registered_;
}

}  // namespace pelunox::api
