#include "secretary/pipeline/run/claim.hpp"

#include <mutex>
#include <set>
#include <utility>

#include "secretary/core/keys.hpp"
#include "models/company_ids.hpp"

namespace pelunox::secretary::pipeline::run {

namespace {

std::mutex& claims_mutex()
{
    static std::mutex m;
    return m;
}

std::set<std::string>& claims()
{
    static std::set<std::string> s;
    return s;
}

std::string key_for(std::string_view company, std::string_view app_id)
{
    const std::string normalised = models::normalize_company_id(company);
    return app_scope_key(normalised, app_id).value_or(normalised + "\n" + std::string(app_id));
}

}  // namespace

std::optional<RunClaim> RunClaim::take(std::string_view company, std::string_view app_id)
{
    std::string key = key_for(company, app_id);
    std::lock_guard lock(claims_mutex());
    if (!claims().insert(key).second)
        return std::nullopt;
    return RunClaim(std::move(key));
}

bool RunClaim::held(std::string_view company, std::string_view app_id)
{
    const std::string key = key_for(company, app_id);
    std::lock_guard lock(claims_mutex());
    return claims().contains(key);
}

RunClaim::RunClaim(RunClaim&& other) noexcept : key_(std::exchange(other.key_, std::string())) {}

RunClaim& RunClaim::operator=(RunClaim&& other) noexcept
{
    if (this != &other) {
        release();
        key_ = std::exchange(other.key_, std::string());
    }
    return *this;
}

RunClaim::~RunClaim() { release(); }

void RunClaim::release()
{
    if (key_.empty())
        return;
    std::lock_guard lock(claims_mutex());
    claims().erase(key_);
    key_.clear();
}

}  // namespace pelunox::secretary::pipeline::run
