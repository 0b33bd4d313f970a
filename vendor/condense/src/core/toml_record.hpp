#pragma once
// Strict reading of small TOML records. A record may be written as a table
// (also an inline table or an element of an array of tables) or as an array
// of its values in declared field order. Integers come from TOML's signed
// 64-bit integers, so a negative value never fits an unsigned field.
// Heavy toml++ headers stay in the .cpp files that include this one.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "core/error.hpp"

namespace pelunox::condense::tomlrec {

struct Field {
    std::string_view name;
    bool required;
};

// The value nodes of one record, by field index (nullptr when absent).
class Record {
public:
    // `record` names the record in messages ("struct TeeConfig").
    // `min_array_len`: the fewest values an array form must give.
    // `deny_unknown`: a table key that is not a field is an error.
    static Result<Record> read(const toml::node& node, std::string_view record, std::span<const Field> fields,
                               size_t min_array_len, bool deny_unknown);

    const toml::node* at(size_t i) const { return nodes_[i]; }

private:
    std::vector<const toml::node*> nodes_;
};

std::string_view type_name(const toml::node& node);

Result<bool> as_bool(const toml::node& node, std::string_view field);
Result<uint64_t> as_uint(const toml::node& node, std::string_view field, uint64_t max);
Result<std::string> as_string(const toml::node& node, std::string_view field);
Result<std::vector<std::string>> as_string_list(const toml::node& node, std::string_view field);

// Parses a TOML document; a syntax error (a key given twice included) is an
// error with the parser's description.
Result<toml::table> parse_document(std::string_view text);

}  // namespace pelunox::condense::tomlrec
