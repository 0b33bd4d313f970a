// The one copy of the JSON type's code (see json_instances.hpp).
#include "core/json/json_instances.hpp"

// Emits the code for the library templates that json_instances.hpp declares extern, so that other
// units link against this copy. The two lists have to name the same specialisations: an extern
// declaration with no matching definition here can leave some unit with an unresolved symbol.
template class nlohmann::basic_json<nlohmann::ordered_map>;
template struct nlohmann::ordered_map<std::string, pelunox::json_instances::Value>;
template class std::vector<pelunox::json_instances::Value>;
template class nlohmann::detail::serializer<pelunox::json_instances::Value>;
template class nlohmann::detail::lexer<pelunox::json_instances::Value, pelunox::json_instances::TextInput>;
template class nlohmann::detail::parser<pelunox::json_instances::Value, pelunox::json_instances::TextInput>;
template class nlohmann::detail::lexer<pelunox::json_instances::Value, pelunox::json_instances::StringInput>;
template class nlohmann::detail::parser<pelunox::json_instances::Value, pelunox::json_instances::StringInput>;
template class nlohmann::detail::json_sax_dom_parser<pelunox::json_instances::Value>;
template class nlohmann::detail::json_sax_dom_callback_parser<pelunox::json_instances::Value>;
