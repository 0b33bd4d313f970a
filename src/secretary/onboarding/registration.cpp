#include "secretary/onboarding/registration.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "browser-automation/src/cdp/stale_profile.hpp"
#include "core/log.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "secretary/core/state.hpp"
#include "secrets/secrets_store.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/records.hpp"
#include "stores/ids.hpp"

namespace pelunox::secretary::login {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Room left after the seed for "-99" or "-" and a time, so every id stays
// within the id alphabet's length.
constexpr std::size_t kMaxSeedLength = kMaxAppIdLength - 40;

std::string fit_seed(std::string seed)
{
    if (seed.size() > kMaxSeedLength)
        seed.resize(kMaxSeedLength);
    while (!seed.empty() && seed.back() == '-')
        seed.pop_back();
    return seed;
}

bool web_address(std::string_view url)
{
    const std::string scheme = ascii_lower(url.substr(0, url.find("://")));
    return scheme == "http" || scheme == "https";
}

// The UTC time as an id part: RFC 3339 with ":" as "-" and lower case.
std::string time_part()
{
    std::string t = ascii_lower(stores::now_iso());
    for (char& c : t)
        if (!ascii_alnum(c))
            c = '-';
    while (!t.empty() && t.back() == '-')
        t.pop_back();
    return t;
}

}  // namespace

std::string normalize_app_url(std::string_view url)
{
    url = unicode_trim(url);
    if (url.find("://") == std::string_view::npos)
        return "https://" + std::string(url);
    return std::string(url);
}

std::string app_id_from_name(std::string_view name)
{
    std::string id;
    for (char c : name) {
        if (ascii_alnum(c))
            id += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        else if (!id.empty() && id.back() != '-')
            id += '-';
    }
    while (!id.empty() && id.back() == '-')
        id.pop_back();
    return id;
}

std::string slugify_app_id(std::string_view url)
{
    auto scheme_end = url.find("://");
    std::string_view host = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
    host = host.substr(0, host.find('/'));
    std::vector<std::string_view> labels;
    for (std::size_t from = 0;;) {
        auto dot = host.find('.', from);
        labels.push_back(host.substr(from, dot - from));
        if (dot == std::string_view::npos)
            break;
        from = dot + 1;
    }
    std::string seed;
    if (labels.size() >= 2)
        for (char c : labels[labels.size() - 2])
            if (ascii_alnum(c) || c == '-')
                seed += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return seed.empty() ? "app" : seed;
}

std::string unique_app_id(const std::string& seed, const std::function<bool(const std::string&)>& taken)
{
    if (!taken(seed))
        return seed;
    for (int n = 2; n <= 99; ++n) {
        auto id = fmt::format("{}-{}", seed, n);
        if (!taken(id))
            return id;
    }
    // The time alone may repeat within one second: an id already given is
    // never handed out again.
    const std::string timed = fmt::format("{}-{}", seed, time_part());
    std::string id = timed;
    for (int n = 2; taken(id); ++n)
        id = fmt::format("{}-{}", timed, n);
    return id;
}

Result<WebApp> add_app(const SecretaryHandle& state, std::string_view company, const NewApp& fields)
{
    const std::string name(unicode_trim(fields.name));
    if (name.empty())
        return fail("the app name is required");
    if (unicode_blank(fields.url))
        return fail("the app URL is required");
    const std::string url = normalize_app_url(fields.url);
    // Only web addresses: the Secretary's browser opens this address and its
    // pages are read back to the model (a local file or a browser page must
    // never be the app).
    if (!web_address(url))
        return fail("the app URL must be an http:// or https:// address");
    const std::string auth = fields.auth == "public" ? "public" : "protected";
    const std::string login_mode =
        fields.login_mode == "otp" || fields.login_mode == "credentials" ? fields.login_mode : std::string("user");
    const bool credentials = auth == "protected" && login_mode == "credentials";
    const std::string username = credentials ? std::string(unicode_trim(fields.username)) : std::string();
    if (credentials && username.empty())
        return fail("credentials login needs a username (phone/email/username)");
    const bool with_password = credentials && !fields.password.empty();

    std::string seed = fit_seed(app_id_from_name(name));
    if (seed.empty())
        seed = fit_seed(slugify_app_id(url));
    if (seed.empty())
        seed = "app";

    WebApp saved;
    auto written = secretary::manager_of(state)->update_config(company, [&](SecretaryConfig& config) -> Result<void> {
        const std::string id =
            unique_app_id(seed, [&](const std::string& candidate) { return config.webapps.contains(candidate); });
        if (!valid_app_id(id))
            return fail(fmt::format("cannot make a valid id for the app '{}'", name));
        WebApp app = WebApp::make(id, name, url, auth, login_mode);
        app.usage = WebApp::normalize_usage(fields.usage);
        app.refresh_minutes = fields.refresh_minutes;
        app.username = username;
        if (with_password)
            app.password_ref = "secret:" + *secret_key_for(company, id);
        app.updated_at = stores::now_iso();
        config.webapps.emplace(id, app);
        saved = std::move(app);
        return ok();
    });
    if (!written)
        return fail(written.error());
    if (with_password) {
        // Stored once the id is fixed; without the secret the app is not kept.
        auto stored = state.secrets().lock()->set(*secret_key_for(company, saved.id), fields.password);
        if (!stored) {
            (void)secretary::manager_of(state)->remove_webapp_for(company, saved.id);
            return fail(fmt::format("the app password could not be stored: {}", stored.error().message()));
        }
    }
    return saved;
}

asio::awaitable<bool> remove_profile_folder(fs::path data_dir, fs::path profile, std::chrono::milliseconds patience)
{
    auto ex = co_await asio::this_coro::executor;
    auto pause = [&](std::chrono::milliseconds d) -> asio::awaitable<void> {
        asio::steady_timer timer(ex, d);
        co_await timer.async_wait(asio::use_awaitable);
    };
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(data_dir, ec);
    const fs::path parent = fs::weakly_canonical(profile.parent_path(), ec);
    const std::string folder = parent.filename().string();
    const bool inside = !ec && !root.empty() && parent.parent_path() == root &&
                        (folder == "secretary" || folder.starts_with("secretary-")) &&
                        valid_app_id(profile.filename().string());
    if (!inside) {
        log::linef("secretary", "the profile folder {} is not an app profile; it is kept", profile.string());
        co_return false;
    }
    const fs::path target = parent / profile.filename();
    co_await pause(800ms);
    // The browser may still be writing its profile after its window closed:
    // the folder goes only once no browser holds it.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!co_await browser_automation::cdp::clear_stale_profile_lock(target)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            log::linef("secretary", "the browser on {} is still running; its profile is kept", target.string());
            co_return false;
        }
        co_await pause(250ms);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        fs::remove_all(target, ec);
        if (!ec)
            co_return true;
        co_await pause(500ms);
    }
    log::linef("secretary", "removing the profile {} failed: {}", target.string(), ec.message());
    co_return false;
}

void remove_profile_later(asio::any_io_executor ex, const SecretaryManager& manager, std::string_view company,
                          std::string_view app_id)
{
    auto profile = manager.profile_dir_for(company, app_id);
    if (!profile)
        return;
    asio::co_spawn(ex, remove_profile_folder(manager.data_dir(), std::move(*profile)), asio::detached);
}

}  // namespace pelunox::secretary::login
