#include "api/secretary_routes/requests.hpp"

#include "core/json/record_define.hpp"

namespace pelunox::api::secretary_routes {

RECORD(SecretarySocialAppRequest, required(F(name)), required(F(url)))
RECORD(SecretarySetupRequest, defaulted(F(user_mobile)), defaulted(F(secretary_mobile)), defaulted(F(social_apps)))
RECORD(SecretaryAddAppRequest, required(F(name)), required(F(url)), defaulted(F(auth)), defaulted(F(login_mode)),
       defaulted(F(usage)), defaulted(F(username)), defaulted(F(password)), defaulted(F(refresh_minutes)))
RECORD(SecretaryLangRequest, optional_field(F(language)), defaulted(F(force)))
RECORD(SecretaryImproveRequest, required(F(feature)), optional_field(F(language)))
RECORD(SecretaryCodeRequest, required(F(code)), optional_field(F(language)))
RECORD(SecretaryNetworkLoginStartRequest, required(F(phone)))
RECORD(SecretaryConfigPatch, defaulted(F(user_mobile)), defaulted(F(secretary_mobile)), optional_field(F(auto_join_groups)),
       optional_field(F(always_connected)), optional_field(F(enabled)), optional_field(F(workspace_dir)),
       optional_field(F(thinking_mode)))

#undef RECORD
#undef F

}  // namespace pelunox::api::secretary_routes
