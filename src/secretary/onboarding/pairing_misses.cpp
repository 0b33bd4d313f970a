#include "secretary/onboarding/pairing_misses.hpp"

#include <map>
#include <string>
#include <utility>

#include "app/app_state.hpp"
#include "core/locked.hpp"
#include "secretary/core/keys.hpp"

namespace pelunox::secretary::pairing {

namespace {

// (data directory, app scope key) -> (code, misses against it).
using Misses = std::map<std::pair<std::string, std::string>, std::pair<std::string, std::size_t>>;

Locked<Misses>& misses()
{
    static Locked<Misses> table;
    return table;
}

std::optional<std::pair<std::string, std::string>> key_of(const app::AppState& state, std::string_view company,
                                                          std::string_view app_id)
{
    auto scope = app_scope_key(company, app_id);
    if (!scope)
        return std::nullopt;
    return std::pair{state.data_dir.string(), std::move(*scope)};
}

}  // namespace

std::size_t count_miss(const app::AppState& state, std::string_view company, std::string_view app_id,
                       std::string_view code)
{
    auto key = key_of(state, company, app_id);
    if (!key)
        return 0;
    auto table = misses().lock();
    auto& [counted_code, count] = (*table)[*key];
    if (counted_code != code) {
        counted_code = std::string(code);
        count = 0;
    }
    return ++count;
}

void forget_misses(const app::AppState& state, std::string_view company, std::string_view app_id)
{
    if (auto key = key_of(state, company, app_id))
        misses().lock()->erase(*key);
}

}  // namespace pelunox::secretary::pairing
