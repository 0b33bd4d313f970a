// Validating a manifest against its skill folder, the origins it allows and
// the confinement of the scripts it names.

#include "skills/web_adapter.hpp"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/path_within.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::skills {

namespace fs = std::filesystem;

namespace {

// The lexical rules every script path must pass before it touches the disk.
bool adapter_path_acceptable(std::string_view trimmed)
{
    return !trimmed.empty() && trimmed.front() != '/' && trimmed.find("..") == std::string_view::npos;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

Result<void> check_adapter_script(const fs::path& dir, std::string_view label, std::string_view script)
{
    std::string_view trimmed = unicode_trim(script);
    if (!adapter_path_acceptable(trimmed))
        return fail(fmt::format("adapter.json: {} '{}' escapes the skill dir", label, script));
    std::error_code ec;
    fs::path joined = dir / fs::path(std::string(trimmed));
    if (!fs::exists(joined, ec))
        return fail(fmt::format("adapter.json: {} '{}' not found", label, script));
    auto resolved = resolve_adapter_script(dir, script);
    if (!resolved)
        return fail(fmt::format("adapter.json: {} '{}' escapes the skill dir", label, script));
    if (!fs::is_regular_file(*resolved, ec))
        return fail(fmt::format("adapter.json: {} '{}' not found", label, script));
    auto size = fs::file_size(*resolved, ec);
    if (!ec && size > kAdapterScriptMaxBytes)
        return fail(fmt::format("adapter.json: {} '{}' exceeds 64 KB", label, script));
    return ok();
}

Result<void> check_adapter_endpoint(const fs::path& dir, std::string_view label, std::string_view endpoint)
{
    std::string path = fmt::format("server/endpoints/{}.js", unicode_trim(endpoint));
    return check_adapter_script(dir, label, path);
}

// The template begins with the origin and the origin ends there.
bool template_on_origin(std::string_view url, std::string_view origin)
{
    if (url.substr(0, origin.size()) != origin)
        return false;
    if (url.size() == origin.size())
        return true;
    char next = url[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

}  // namespace

Result<void> WebAdapter::validate(const fs::path& dir, std::string_view skill_name) const
{
    if (format != 1)
        return fail(fmt::format("adapter.json: unsupported format {}", format));
    std::string_view slug = unicode_trim(platform.slug);
    if (slug.empty())
        return fail("adapter.json: platform.slug is required");
    std::string expected = fmt::format("webapp-{}", slug);
    if (!ascii_equal_ignoring_case(skill_name, expected))
        return fail(fmt::format("adapter.json: platform.slug '{}' does not match skill name '{}' (expected '{}')",
                                platform.slug, skill_name, expected));

    auto check_ref = [&](const auto& ref, std::string_view label) -> Result<void> {
        if (ref && !ref->adapter.empty())
            return check_adapter_script(dir, label, ref->adapter);
        return ok();
    };
    TRY(check_ref(identity.self, "identity.self adapter"));
    TRY(check_ref(identity.session, "identity.session adapter"));
    TRY(check_ref(monitors.inbox, "monitors.inbox adapter"));
    TRY(check_ref(monitors.history, "monitors.history adapter"));
    TRY(check_ref(observer, "observer adapter"));

    std::optional<std::vector<std::string>> origins;
    for (const auto& [name, iface] : interfaces) {
        if (iface.adapter)
            TRY(check_adapter_script(dir, fmt::format("interface '{}' adapter", name), *iface.adapter));
        if (iface.api && !iface.api->url_template.empty()) {
            if (!origins)
                origins = allowed_origins();
            bool allowed = false;
            for (const auto& o : *origins)
                allowed = allowed || template_on_origin(iface.api->url_template, o);
            if (!allowed)
                return fail(fmt::format(
                    "adapter.json: interface '{}' api.url_template host not in platform.home/api_hosts", name));
        }
    }

    if (network) {
        if (network->transport == "socket")
            TRY(check_adapter_endpoint(dir, "network.connect endpoint", network->connect.value_or("connect")));
        if (network->login && !network->login->kind.empty()) {
            TRY(check_adapter_endpoint(dir, "network.login.start endpoint",
                                       network->login->start.value_or("login_start")));
            TRY(check_adapter_endpoint(dir, "network.login.submit endpoint",
                                       network->login->submit.value_or("login_submit")));
        }
    }
    return ok();
}

std::vector<std::string> WebAdapter::allowed_origins() const
{
    std::vector<std::string> out;
    auto add = [&](std::string_view source) {
        source = unicode_trim(source);
        if (source.empty())
            return;
        std::string_view scheme = "https";
        std::string_view rest = source;
        if (auto at = source.find("://"); at != std::string_view::npos) {
            scheme = source.substr(0, at);
            rest = source.substr(at + 3);
        }
        std::string_view host = unicode_trim(rest.substr(0, rest.find('/')));
        if (host.empty())
            return;
        std::string origin = fmt::format("{}://{}", scheme, host);
        if (std::find(out.begin(), out.end(), origin) == out.end())
            out.push_back(std::move(origin));
    };
    add(platform.home);
    for (const auto& h : platform.api_hosts)
        add(h);
    return out;
}

std::vector<std::string> WebAdapter::interface_names() const
{
    std::vector<std::string> out;
    for (const auto& [name, iface] : interfaces)
        out.push_back(name);
    return out;
}

std::optional<fs::path> resolve_adapter_script(const fs::path& dir, std::string_view script)
{
    std::string_view trimmed = unicode_trim(script);
    if (!adapter_path_acceptable(trimmed))
        return std::nullopt;
    std::error_code ec;
    fs::path folder = fs::canonical(dir, ec);
    if (ec)
        return std::nullopt;
    fs::path target = fs::canonical(dir / fs::path(std::string(trimmed)), ec);
    if (ec)
        return std::nullopt;
    if (!path_is_under(folder, target))
        return std::nullopt;
    return target;
}

std::optional<std::string> read_adapter_script(const fs::path& dir, std::string_view script)
{
    auto path = resolve_adapter_script(dir, script);
    if (!path)
        return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec))
        return std::nullopt;
    auto size = fs::file_size(*path, ec);
    if (!ec && size > kAdapterScriptMaxBytes)
        return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !utf8_well_formed(text))
        return std::nullopt;
    return text;
}

}  // namespace pelunox::skills
