#include "secretary/onboarding/pairing_misses.hpp"

#include <map>
#include <string>
#include <utility>

#include "core/locked.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/keys.hpp"

namespace pelunox::secretary::pairing {

namespace {

// App scope key -> (code, misses against it), one table per application
// state (registered with its root).
struct Misses {
    Locked<std::map<std::string, std::pair<std::string, std::size_t>>> table;
};

auto& misses(const SecretaryHandle& state) { return state.registered.get_or_create<Misses>()->table; }

std::optional<std::string> key_of(std::string_view company, std::string_view app_id)
{
    return app_scope_key(company, app_id);
}

}  // namespace

std::size_t count_miss(const SecretaryHandle& state, std::string_view company, std::string_view app_id,
                       std::string_view code)
{
    auto key = key_of(company, app_id);
    if (!key)
        return 0;
    auto table = misses(state).lock();
    auto& [counted_code, count] = (*table)[*key];
    if (counted_code != code) {
        counted_code = std::string(code);
        count = 0;
    }
    return ++count;
}

void forget_misses(const SecretaryHandle& state, std::string_view company, std::string_view app_id)
{
    if (auto key = key_of(company, app_id))
        misses(state).lock()->erase(*key);
}

}  // namespace pelunox::secretary::pairing
