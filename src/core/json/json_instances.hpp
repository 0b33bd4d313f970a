#pragma once
// The JSON type's code is compiled once, in json_instances.cpp, instead of in
// every unit that parses, writes or builds a value: the class itself, its
// object map and arrays, the parser over text and strings, and the writer.
// Every unit that includes core/json/json.hpp sees these declarations; the
// compiler may still inline what they name.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelunox::json_instances {
using Value = nlohmann::ordered_json;
using TextInput = nlohmann::detail::iterator_input_adapter<const char*>;
using StringInput = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
}  // namespace pelunox::json_instances

extern template class nlohmann::basic_json<nlohmann::ordered_map>;
extern template struct nlohmann::ordered_map<std::string, pelunox::json_instances::Value>;
extern template class std::vector<pelunox::json_instances::Value>;
extern template class nlohmann::detail::serializer<pelunox::json_instances::Value>;
extern template class nlohmann::detail::lexer<pelunox::json_instances::Value, pelunox::json_instances::TextInput>;
extern template class nlohmann::detail::parser<pelunox::json_instances::Value, pelunox::json_instances::TextInput>;
extern template class nlohmann::detail::lexer<pelunox::json_instances::Value, pelunox::json_instances::StringInput>;
extern template class nlohmann::detail::parser<pelunox::json_instances::Value, pelunox::json_instances::StringInput>;
extern template class nlohmann::detail::json_sax_dom_parser<pelunox::json_instances::Value>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<pelunox::json_instances::Value>;
