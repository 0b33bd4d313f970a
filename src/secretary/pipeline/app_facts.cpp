#include "secretary/pipeline/app_facts.hpp"

#include "core/text/unicode.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/onboarding/pairing.hpp"
#include "secretary/orders/texts.hpp"

namespace pelunox::secretary::pipeline {

std::string boss_number(const SecretaryHandle& state, const WebApp& app)
{
    const std::string company = secretary::manager_of(state)->company_of(app);
    const std::string number = secretary::manager_of(state)->load_for(company).user_mobile;
    return unicode_blank(number) ? std::string(orders::kBossNotSet) : number;
}

bool is_social(const WebApp& app)
{
    return pairing::is_social(app);
}

}  // namespace pelunox::secretary::pipeline
