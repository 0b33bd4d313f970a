#include "secretary/core/keys.hpp"

#include "connectors/types.hpp"
#include "core/text/unicode.hpp"
#include "models/company_ids.hpp"
#include "secretary/core/manager.hpp"

namespace pelunox::secretary {

namespace {

// prefix + app id for the default company, prefix + sanitised id + sep +
// app id for another.
std::optional<std::string> scoped(std::string_view company, std::string_view app_id, std::string_view prefix,
                                  std::string_view separator)
{
    if (!valid_app_id(app_id))
        return std::nullopt;
    std::string out(prefix);
    if (!is_default_company(company)) {
        out += models::sanitize_company_id(company);
        out += separator;
    }
    out += app_id;
    return out;
}

}  // namespace

bool valid_app_id(std::string_view app_id)
{
    if (app_id.empty() || app_id.size() > kMaxAppIdLength)
        return false;
    for (char c : app_id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

bool is_default_company(std::string_view company)
{
    return models::normalize_company_id(company) == models::default_company_id;
}

std::optional<std::string> app_scope_key(std::string_view company, std::string_view app_id)
{
    return scoped(company, app_id, "", "/");
}

std::optional<std::string> channel_id_for(std::string_view company, std::string_view app_id)
{
    return scoped(company, app_id, "secretary-", "-");
}

std::optional<std::string> secret_key_for(std::string_view company, std::string_view app_id)
{
    return scoped(company, app_id, "secretary-app-", "-");
}

std::optional<std::string> session_secret_key_for(std::string_view company, std::string_view app_id)
{
    return scoped(company, app_id, "secretary-session-", "-");
}

AppOwner split_owner_key(std::string_view key)
{
    auto slash = key.find('/');
    if (slash == std::string_view::npos)
        return {std::string(models::default_company_id), std::string(key)};
    return {models::normalize_company_id(key.substr(0, slash)), std::string(key.substr(slash + 1))};
}

std::optional<std::string> company_of_workspace(std::string_view workspace_id)
{
    constexpr std::string_view kBuiltin = "builtin-secretary";
    constexpr std::string_view kPrefix = "builtin-secretary-";
    if (workspace_id == kBuiltin)
        return std::string(models::default_company_id);
    if (workspace_id.size() > kPrefix.size() && workspace_id.starts_with(kPrefix))
        return models::normalize_company_id(workspace_id.substr(kPrefix.size()));
    return std::nullopt;
}

AppOwner channel_scope(const connectors::Channel& channel)
{
    const Json& config = channel.config;
    std::string app;
    std::string company;
    if (config.is_object()) {
        if (auto it = config.find("webapp"); it != config.end() && it->is_string())
            app = it->get<std::string>();
        if (auto it = config.find("company"); it != config.end() && it->is_string()) {
            const auto& text = it->get_ref<const std::string&>();
            if (!unicode_blank(text))
                company = models::normalize_company_id(text);
        }
    }
    if (company.empty())
        company = company_of_workspace(channel.workspace).value_or(std::string(models::default_company_id));
    return {std::move(company), std::move(app)};
}

AppOwner channel_owner(const SecretaryManager& manager, const connectors::Channel& channel)
{
    auto owner = channel_scope(channel);
    bool names_company = channel.config.is_object() && channel.config.contains("company");
    if (owner.first == models::default_company_id && !names_company &&
        !company_of_workspace(channel.workspace) && !owner.second.empty())
        owner.first = manager.company_for_app(owner.second);
    return owner;
}

std::optional<WebApp> app_for_channel(const SecretaryManager& manager, const connectors::Channel& channel)
{
    auto [company, app] = channel_owner(manager, channel);
    if (app.empty())
        return std::nullopt;
    return manager.webapp_for(company, app);
}

}  // namespace pelunox::secretary
