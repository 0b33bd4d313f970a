#pragma once
// The condenser's shared record of a parsed test run, its compact text form,
// and the outcome type of the output parsers.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pelunox::condense::parser {

struct TestFailure {
    std::string test_name;
    std::string file_path;
    std::string error_message;
    std::optional<std::string> detail;
};

struct TestResult {
    uint64_t total = 0;
    uint64_t passed = 0;
    uint64_t failed = 0;
    uint64_t skipped = 0;
    std::optional<uint64_t> duration_ms;
    std::vector<TestFailure> failures;
};

// "PASS (p) FAIL (f)[ skipped (s)]", then up to five numbered failures with
// their messages indented by three spaces, "... +N more failures" and
// "Time: Nms", each block after an empty line; no final line feed.
std::string format_compact(const TestResult& result);

// What a parser yields: a complete record, a record with warnings, or text to
// show instead of a record.
template <typename T>
struct ParseResult {
    struct Full {
        T value;
    };
    struct Degraded {
        T value;
        std::vector<std::string> warnings;
    };
    struct Passthrough {
        std::string text;
    };
    std::variant<Full, Degraded, Passthrough> outcome;
};

// The first JSON object inside mixed output: from the last "{" before the
// quoted key "numTotalTests" when that key is present, else from the first
// line that starts with "{", to the brace that balances it. A slice of the
// same text; nothing when no start is found or the object never closes.
std::optional<std::string_view> extract_json_object(std::string_view text);

// The text when it has at most `limit` characters; else its first `limit`
// characters and "\n\n[CONDENSE:PASSTHROUGH] Output truncated (N chars → limit chars)".
std::string truncate_output(std::string_view text, uint64_t limit);

}  // namespace pelunox::condense::parser
