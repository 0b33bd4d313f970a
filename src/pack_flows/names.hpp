#pragma once
// Names in packs: `slug`, the rule that turns a pack, workspace or folder
// name into an identifier; the single-name check that every id taken from
// a pack or a request passes before a store sees it; and the header form of
// export warnings.

#include <string>
#include <string_view>

namespace pelunox::pack_flows {

// Trimmed; ASCII letters lower-cased, ASCII digits, "-" and "_" kept, every
// other character one "-"; "-" trimmed off both ends. A fresh random id
// when nothing is left ("My Team!" -> "my-team", "Sales & Ops" ->
// "sales---ops").
std::string slug(std::string_view text);

// Not empty, ".", "..", and free of "/", "\", ":" and NUL.
bool single_name(std::string_view id);

// The text as a header value: every byte that is not visible ASCII or a
// space, and "%" itself, percent-encoded (so UTF-8 names and control
// characters survive, and the value decodes as a URI component).
std::string header_value(std::string_view text);

}  // namespace pelunox::pack_flows
