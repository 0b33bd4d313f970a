#pragma once
// How the script host's local server turns a script's answer into an HTTP
// answer, and how it reads OAuth redirect parameters.

#include <string>
#include <string_view>

namespace pelunox::script_host {

struct ShapedAnswer {
    int status = 200;
    std::string body;
};

// A JSON answer is written out compactly; an object's "__status" (an
// integer 100..999 written without fraction or exponent) chooses the status
// and is removed, the last member taking its place. Any other text goes out
// unchanged with status 200.
ShapedAnswer shape_answer(std::string_view text);

// "application/json" for a body starting with "{" or "[", else
// "text/plain; charset=utf-8".
std::string_view answer_content_type(std::string_view body);

// {"ok":false,"error":message}.
std::string server_error_body(std::string_view message);

// The percent-decoded value of the first parameter `name` of a raw query;
// "+" stays "+", a stray "%" stays; empty when absent or not UTF-8.
std::string query_param(std::string_view query, std::string_view name);

}  // namespace pelunox::script_host
