#include "updater/state.hpp"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/paths.hpp"
#include "core/text/timestamp.hpp"
#include "maker_addresses/addresses.hpp"
#include "platform/apart.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"

namespace pelunox::updater {

namespace fs = std::filesystem;

std::optional<fs::path> default_data_folder()
{
    if (auto data_home = paths::data_home())
        return *data_home / "pelunox";
    return std::nullopt;
}

void restart_process(const std::vector<std::string>& argv)
{
    const char* appimage = std::getenv("APPIMAGE");
    std::string target = appimage && *appimage ? appimage : "/proc/self/exe";
    (void)platform::replace_process(target, argv);
}

fs::path state_path(const App& app)
{
    fs::path dir = app.data_folder ? *app.data_folder : fs::path(".");
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir / "update_state.json";
}

Json load_state(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Json::object();
    std::stringstream ss;
    ss << in.rdbuf();
    auto parsed = parse_json(ss.str());
    if (!parsed || !parsed->is_object())
        return Json::object();
    return std::move(*parsed);
}

void save_state(const fs::path& path, const Json& state) { (void)stores::atomic_write_text(path, state.dump(2)); }

void mark_checked(const fs::path& path)
{
    Json state = load_state(path);
    state["last_check_at"] = stores::now_iso();
    save_state(path, state);
}

void save_result(const fs::path& path, const UpdateInfo& info)
{
    Json state = load_state(path);
    state["last_result"] = to_json(info);
    save_state(path, state);
}

std::optional<long long> parse_rfc3339(std::string_view s)
{
    auto t = timestamp::parse_rfc3339(s);
    return t ? std::optional<long long>(t->seconds) : std::nullopt;
}

bool should_check(const fs::path& path, std::optional<long long> now)
{
    Json state = load_state(path);
    if (!state.contains("last_check_at") || !state.at("last_check_at").is_string())
        return true;
    auto at = parse_rfc3339(state.at("last_check_at").get<std::string>());
    if (!at)
        return true;
    long long current =
        now ? *now
            : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return current - *at >= kCheckIntervalSeconds;
}

std::optional<UpdateInfo> cached_result(const fs::path& path)
{
    Json state = load_state(path);
    if (!state.contains("last_result"))
        return std::nullopt;
    return update_info_from_json(state.at("last_result"));
}

std::string download_url(std::string_view lang)
{
    return maker_addresses::site_url() + "/" + std::string(lang.empty() ? "en" : lang) + "/download/";
}

std::optional<std::string> ext_from_url(std::string_view url)
{
    std::string_view s = url.substr(0, url.find('?'));
    if (auto slash = s.rfind('/'); slash != std::string_view::npos)
        s = s.substr(slash + 1);
    auto dot = s.rfind('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    std::string ext(s.substr(dot + 1));
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace pelunox::updater
