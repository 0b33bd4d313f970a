#pragma once
// Condenses the event stream of `go test -json` into one count line and a
// short account per package of what went wrong. Text outside the JSON events
// (build errors printed as plain text, go command errors) is kept, capped.

#include <string>
#include <string_view>

namespace pelunox::condense::go_cmd {

std::string filter_go_test_json(std::string_view output);
// "acme/app/store" -> "store".
std::string_view compact_package_name(std::string_view package);

}  // namespace pelunox::condense::go_cmd
