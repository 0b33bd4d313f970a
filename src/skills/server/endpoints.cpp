/*
 * Loads a skill's script text from disk and builds around it the one JavaScript expression that
 * call_endpoint evaluates; nothing is cached, so an edited script takes effect on the next call.
 */
#include "skills/server/endpoints.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/json/json.hpp"
#include "core/path_within.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::skills::server {

namespace fs = std::filesystem;

namespace {

// A JavaScript string literal holding `text` (JSON's string form is one).
std::string js_string_literal(std::string_view text)
{
    return to_compact_json(Json(std::string(text)));
}

}  // namespace

std::optional<std::string> read_endpoint(const EndpointSkill& skill, const fs::path& relative)
{
    std::error_code ec;
    fs::path folder = fs::canonical(skill.dir, ec);
    if (ec)
        return std::nullopt;
    // Both paths are resolved so that the test compares real locations: "../other/lib.js" lands
    // outside the folder and yields nothing. canonical also fails when the file does not exist.
    fs::path file = fs::canonical(skill.dir / relative, ec);
    if (ec || !path_is_under(folder, file))
        return std::nullopt;
    if (!fs::is_regular_file(file, ec) || ec)
        return std::nullopt;
    auto size = fs::file_size(file, ec);
    if (ec || size > kMaxScriptBytes)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is tested again because the file may have grown since file_size; exactly 65536
    // bytes still passes.
    if (in.bad() || text.size() > kMaxScriptBytes || !utf8_well_formed(text))
        return std::nullopt;
    return text;
}

std::string wrap_endpoint(std::string_view endpoint, const std::optional<std::string>& library,
                          std::string_view args_json, std::string_view session_json)
{
    std::string out;
    out.reserve(endpoint.size() + 8192 + args_json.size() + session_json.size() + (library ? library->size() : 0));
    out += "(async () => {\nconst args = JSON.parse(";
    out += js_string_literal(args_json);
    out += ");\nconst session = JSON.parse(";
    out += js_string_literal(session_json);
    out += ");\n";
    if (library) {
        out += "// shared skill server library\n";
        out += *library;
        out += '\n';
    }
    // The endpoint gets a function of its own, so its `return` supplies __pnR while the library's
    // declarations stay visible from the enclosing scope.
    out += "const __pnR = await (async () => {\n";
    out += endpoint;
    // The leading newline keeps a final // comment in the script from swallowing the closing
    // brace.
    out += "\n})();\n";
    out += "return pn.json(__pnR === undefined ? {ok:true} : __pnR);\n";
    out += "})().catch(e => JSON.stringify({ok:false, error:String((e && e.message) || e)}))";
    return out;
}

}  // namespace pelunox::skills::server
