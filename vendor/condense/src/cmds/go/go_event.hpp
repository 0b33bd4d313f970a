#pragma once
// Reads one line of `go test -json` into an event. The stream is large (one
// object per line, every line of test output an event), so the common form,
// a flat JSON object, is read by a small strict scanner of its own: the same
// JSON grammar, a member given twice refused, nothing but white space after
// the object. The array form goes through the general JSON reader.

#include <optional>
#include <string>
#include <string_view>

namespace pelunox::condense::go_cmd {

struct GoTestEvent {
    std::string action;
    std::optional<std::string> package, test, output, import_path, failed_build;
};

// Nothing when the line is not valid JSON of the event's shape (no Action, a
// value of the wrong type, a member given twice, text after the value).
std::optional<GoTestEvent> read_event(std::string_view line);

}  // namespace pelunox::condense::go_cmd
