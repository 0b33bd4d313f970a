#include "api/plugins/page_token.hpp"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "core/json/json.hpp"

namespace pelunox::api::plugins {

namespace {

const std::array<unsigned char, 32>& process_key()
{
    static std::array<unsigned char, 32> key = [] {
        std::array<unsigned char, 32> k{};
        if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1)
            throw std::runtime_error("no random bytes for the plugin page tokens");
        return k;
    }();
    return key;
}

bool same(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string page_token(std::string_view plugin)
{
    const auto& key = process_key();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    std::string message = "plugin-page\n" + std::string(plugin);
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), mac, &len);
    std::string hex;
    for (unsigned int i = 0; i < len; ++i)
        hex += fmt::format("{:02x}", mac[i]);
    return hex;
}

std::optional<PluginPath> plugin_path(std::string_view path)
{
    constexpr std::string_view prefix = "/api/plugins/";
    if (!path.starts_with(prefix))
        return std::nullopt;
    path.remove_prefix(prefix.size());
    auto slash = path.find('/');
    if (slash == std::string_view::npos || slash == 0)
        return std::nullopt;
    std::string name(path.substr(0, slash));
    // The router decodes names; a name that needs decoding is not a page's.
    if (name.find('%') != std::string::npos)
        return std::nullopt;
    std::string_view rest = path.substr(slash + 1);
    for (std::string_view part : {"api", "files"})
        if (rest == part || rest.starts_with(std::string(part) + "/"))
            return PluginPath{std::move(name), std::string(part)};
    return std::nullopt;
}

std::optional<Response> check_page_request(const Request& req, bool& from_page)
{
    from_page = false;
    const std::string* origin = req.headers.find("origin");
    if (!origin || *origin != "null")
        return std::nullopt;
    auto where = plugin_path(req.path);
    if (!where)
        return std::nullopt;
    from_page = true;
    if (req.method == Method::Options) {
        // Its preflight tells nothing and does nothing.
        Response r = empty_response(200);
        r.headers.add("access-control-allow-origin", "null");
        r.headers.add("vary", "origin");
        r.headers.add("access-control-allow-methods", "GET,POST,PUT,PATCH,DELETE,OPTIONS");
        r.headers.add("access-control-allow-headers", "content-type," + std::string(kPageTokenHeader));
        return r;
    }
    // Its own files it may read as any other of its loads (module scripts,
    // style sheets); they are served without the token.
    if (where->part == "files" && (req.method == Method::Get || req.method == Method::Head))
        return std::nullopt;
    const std::string* token = req.headers.find(kPageTokenHeader);
    if (where->part == "api" && token && same(*token, page_token(where->plugin)))
        return std::nullopt;
    return error_response(403, "a plugin's page reaches only its own plugin's API, with the token of its page");
}

std::string page_script(std::string_view plugin)
{
    const std::string base = "/api/plugins/" + std::string(plugin) + "/api/";
    return fmt::format(R"(<script>(() => {{
  const token = {0}, base = {1}, header = {2};
  const mine = (url) => {{
    try {{
      const u = new URL(url, document.baseURI), here = new URL(document.baseURI);
      return u.host === here.host && u.protocol === here.protocol && u.pathname.startsWith(base);
    }} catch {{
      return false;
    }}
  }};
  const fetch0 = window.fetch;
  window.fetch = function (input, init) {{
    const url = input instanceof Request ? input.url : String(input);
    if (mine(url)) {{
      const headers = new Headers((init && init.headers) || (input instanceof Request ? input.headers : undefined));
      headers.set(header, token);
      init = Object.assign({{}}, init, {{ headers }});
    }}
    return fetch0.call(this, input, init);
  }};
  const open0 = XMLHttpRequest.prototype.open, send0 = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.open = function (method, url, ...rest) {{
    this.__pelunoxMine = mine(url);
    return open0.call(this, method, url, ...rest);
  }};
  XMLHttpRequest.prototype.send = function (...args) {{
    if (this.__pelunoxMine) this.setRequestHeader(header, token);
    return send0.apply(this, args);
  }};
}})();</script>)",
                       Json(page_token(plugin)).dump(), Json(base).dump(), Json(std::string(kPageTokenHeader)).dump());
}

std::string with_page_script(std::string html, std::string_view plugin)
{
    // After a doctype, if any, so that the page keeps its mode.
    size_t at = 0;
    size_t lead = html.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (lead != std::string::npos && html.compare(lead, 2, "<!") == 0) {
        size_t end = html.find('>', lead);
        if (end != std::string::npos)
            at = end + 1;
    }
    html.insert(at, page_script(plugin));
    return html;
}

}  // namespace pelunox::api::plugins
