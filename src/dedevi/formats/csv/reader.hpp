#pragma once
// The CSV reader: bytes of a delimited text file to a document of one
// table. It decides the character encoding, guesses the delimiter from the
// first records and never fails; every field is charged to the
// conversion's cell budget as it is read.

#include <string>
#include <string_view>

#include "dedevi/error.hpp"
#include "dedevi/model/document.hpp"

namespace pelunox::dedevi::csv {

Expected<Document> parse(std::string_view bytes);

// Comma, semicolon, tab or vertical bar, from the first 20 records.
char sniff_delimiter(std::string_view text);

// The bytes as UTF-8 text: a UTF-16 byte order mark, else UTF-8 (without
// its mark) when valid, else a further mark or windows-1252. `storage` holds
// the text when it had to be decoded; otherwise the result borrows `bytes`.
std::string_view decode_text(std::string_view bytes, std::string& storage);

}  // namespace pelunox::dedevi::csv
