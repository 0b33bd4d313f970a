#pragma once
// Whether a table's first row is a header, decided from its content when
// the source does not say: column types vote, repeated texts vote against,
// short distinct labels win when nothing votes.

#include <cstddef>
#include <string>
#include <string_view>

#include "dedevi/model/document.hpp"

namespace pelunox::dedevi::header {

enum class ValueKind { Empty, Number, Boolean, DateTime, Text };

size_t resolve_header_rows(const Table& table, size_t explicit_count);
ValueKind classify(std::string_view text);
size_t digit_groups(std::string_view text, std::string_view separators);
std::string slot_text(const CellSlot& slot);

}  // namespace pelunox::dedevi::header
