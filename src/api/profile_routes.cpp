#include "api/profile_routes.hpp"

#include <string>

#include "app/app_state.hpp"
#include "persona/persona.hpp"
#include "stores/files.hpp"

namespace pelunox::api::profile_routes {

Response get_profile(const ApiState& state, Request& req)
{
    std::string company = request_company(state, req.headers);
    auto text = stores::read_text_file(persona::persona_path_for(state.app->data_dir, company));
    if (!text)
        return error_response(500, "cannot read the user profile: " + text.error().message());
    if (*text && !is_valid_utf8(**text))
        return error_response(500, "the user profile is not UTF-8 text");
    Json out = Json::object();
    out["company"] = company;
    out["exists"] = text->has_value();
    out["text"] = text->value_or("");
    return json_response(200, out);
}

}  // namespace pelunox::api::profile_routes
