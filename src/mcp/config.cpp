/*
 * Reads a folder of TOML files into server configurations and writes a configuration back as TOML.
 * list_server_config_files picks and sorts the files, passes each text to parse_server_config and
 * keeps failures per file; load_server_configs logs those failures and returns the rest. Secrets
 * are opened while parsing and sealed again in server_config_toml, so in between a configuration
 * normally holds them in the clear. ${NAME} references survive reading and writing;
 * expand_server_config resolves them in a copy, so the unexpanded configuration is the one to
 * write back.
 */
#include "mcp/config.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <toml++/toml.h>

#include "core/log_file.hpp"
#include "core/text/utf8.hpp"
#include "protect/protect.hpp"

namespace pelunox::mcp {

namespace fs = std::filesystem;

namespace {

// A directory gets its own message because opening one as a stream can succeed on some platforms.
// An empty file passes: inserting nothing sets a flag on ss alone, which is not tested, and the
// result is the empty text.
Result<std::string> read_config_text(const fs::path& path)
{
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return fail("Is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail("cannot open the file");
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad())
        return fail("read error");
    std::string text = std::move(ss).str();
    if (!utf8_well_formed(text))
        return fail("stream did not contain valid UTF-8");
    return text;
}

// value_exact does no conversion, so name = 5 is refused instead of becoming "5".
Result<std::string> toml_string(const toml::node& node, const char* key)
{
    if (auto s = node.value_exact<std::string>())
        return *s;
    return fail(std::string("invalid type for key `") + key + "`: expected a string");
}

// A secret as the file holds it opened: plain (hand-written) and readable
// texts give the value; one that cannot be opened here is kept as stored,
// so that writing the file again loses nothing.
std::string open_secret(const std::string& stored, const std::string& source, std::string_view what)
{
    auto opened = protect::unprotect(stored);
    if (opened.kind != protect::Kind::unreadable)
        return std::move(opened.value);
    log::message_line(
        fmt::format("mcp: {} of {} cannot be unprotected ({}); it is kept as stored", what, source, opened.reason),
        log::Level::Warn, false);
    return stored;
}

// A whole "${NAME}" reference holds no secret and stays readable.
bool only_reference(std::string_view value)
{
    // The first closing brace must also be the last character: "${A}x${B}" starts and ends right,
    // but its first brace is at 3 and not at 8, so it counts as a secret and is sealed.
    return value.starts_with("${") && value.ends_with('}') && value.find('}') == value.size() - 1;
}

// Empty, already protected and reference values pass unchanged; protecting a protected one again
// would wrap it twice.
Result<std::string> seal_secret(const std::string& value)
{
    if (value.empty() || protect::is_protected(value) || only_reference(value))
        return value;
    return protect::protect(value);
}

}  // namespace

// Fails on the first key found with the wrong type; keys not asked for here are ignored, and
// missing ones keep the value from defaults(). source is only a label for the parser and the log.
Result<McpServerConfig> parse_server_config(std::string_view text, const std::string& source,
                                            const std::string& stem)
{
    toml::table table;
    try {
        table = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        std::ostringstream msg;
        msg << e.description() << " (line " << e.source().begin.line << ", column " << e.source().begin.column
            << ")";
        return fail(msg.str());
    }
    McpServerConfig config = McpServerConfig::defaults();
    if (auto* n = table.get("name"))
        config.name = TRY(toml_string(*n, "name"));
    if (auto* n = table.get("command"))
        config.command = TRY(toml_string(*n, "command"));
    if (auto* n = table.get("url"))
        config.url = TRY(toml_string(*n, "url"));
    if (auto* n = table.get("type"))
        config.type = TRY(toml_string(*n, "type"));
    if (auto* n = table.get("args")) {
        auto* array = n->as_array();
        if (!array)
            return fail("invalid type for key `args`: expected an array of strings");
        for (auto& item : *array)
            config.args.push_back(TRY(toml_string(item, "args")));
    }
    if (auto* n = table.get("env")) {
        auto* env = n->as_table();
        if (!env)
            return fail("invalid type for key `env`: expected a table of strings");
        for (auto& [key, value] : *env)
            config.env[std::string(key.str())] =
                open_secret(TRY(toml_string(value, "env")), source, "env." + std::string(key.str()));
    }
    if (auto* n = table.get("oauth")) {
        auto* oauth = n->as_table();
        if (!oauth)
            return fail("invalid type for key `oauth`: expected a table of strings");
        // TRY inside the lambda leaves only the lambda, so the calls below need a TRY of their own
        // to end the parse.
        auto read = [&](const char* key, std::optional<std::string>& field) -> Result<void> {
            if (auto* v = oauth->get(key))
                field = TRY(toml_string(*v, key));
            return ok();
        };
        TRY(read("client_id", config.oauth.client_id));
        TRY(read("client_secret", config.oauth.client_secret));
        if (config.oauth.client_secret)
            config.oauth.client_secret = open_secret(*config.oauth.client_secret, source, "oauth.client_secret");
        TRY(read("token_endpoint_auth_method", config.oauth.token_endpoint_auth_method));
        TRY(read("client_metadata_url", config.oauth.client_metadata_url));
    }
    // An empty name in the file counts as none.
    if (config.name.empty()) {
        // An invalid byte of the stem becomes U+FFFD.
        for (size_t at = 0; at < stem.size();) {
            Utf8Char c = utf8_decode(stem, at);
            utf8_append(config.name, c.valid ? c.code : U'\uFFFD');
            at += c.size;
        }
    }
    return config;
}

std::vector<McpConfigFile> list_server_config_files(const fs::path& directory)
{
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec)
        return {};
    // The error-code form of increment reports a failure instead of throwing; the entries found so
    // far are still used.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        entries.push_back(it->path());
    }
    // File-name order: the winner of two files naming one server is stable.
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });

    std::vector<McpConfigFile> files;
    for (const fs::path& path : entries) {
        const std::string file = path.filename().native();
        if (file.ends_with(".disabled"))
            continue;
        // "a.b.toml" has its last dot at 3, giving the stem "a.b"; ".toml" has it at 0 and is
        // skipped, so the stem passed on is never empty. The match is case-sensitive: "a.TOML" is
        // left out.
        size_t dot = file.rfind('.');
        if (dot == std::string::npos || dot == 0 || file.substr(dot + 1) != "toml")
            continue;
        auto text = read_config_text(path);
        if (!text) {
            files.push_back({path, fail("read: " + text.error().message())});
            continue;
        }
        auto config = parse_server_config(*text, path.native(), file.substr(0, dot));
        if (!config) {
            files.push_back({path, fail("parse: " + config.error().message())});
            continue;
        }
        files.push_back({path, std::move(*config)});
    }
    return files;
}

// Names are not compared, so two files naming the same server both appear, in file-name order;
// choosing between them is left to the caller.
std::vector<McpServerConfig> load_server_configs(const fs::path& directory)
{
    std::vector<McpServerConfig> configs;
    for (auto& file : list_server_config_files(directory)) {
        if (!file.config) {
            const std::string& m = file.config.error().message();
            bool read = m.starts_with("read: ");
            log::message_line(fmt::format("mcp: failed to {} server config {}: {}", read ? "read" : "parse",
                                          file.path.native(), m.substr(6)),
                              log::Level::Warn, false);
            continue;
        }
        if (file.config->name.empty())
            continue;
        configs.push_back(std::move(*file.config));
    }
    return configs;
}

// Name and type are always written, the other keys only when set, and args and env only when not
// empty. A secret that cannot be sealed fails the whole call, so no text comes out with it in the
// clear.
Result<std::string> server_config_toml(const McpServerConfig& c)
{
    toml::table table;
    table.insert("name", c.name);
    table.insert("type", c.type);
    if (c.command)
        table.insert("command", *c.command);
    if (!c.args.empty()) {
        toml::array args;
        for (const auto& a : c.args)
            args.push_back(a);
        table.insert("args", std::move(args));
    }
    if (c.url)
        table.insert("url", *c.url);
    if (!c.env.empty()) {
        toml::table env;
        for (const auto& [k, v] : c.env)
            env.insert(k, TRY(seal_secret(v)));
        table.insert("env", std::move(env));
    }
    // Built apart so that an oauth table appears only when one of its keys is set.
    toml::table oauth;
    auto put = [&](const char* key, const std::optional<std::string>& v) {
        if (v)
            oauth.insert(key, *v);
    };
    put("client_id", c.oauth.client_id);
    if (c.oauth.client_secret)
        oauth.insert("client_secret", TRY(seal_secret(*c.oauth.client_secret)));
    put("token_endpoint_auth_method", c.oauth.token_endpoint_auth_method);
    put("client_metadata_url", c.oauth.client_metadata_url);
    if (!oauth.empty())
        table.insert("oauth", std::move(oauth));
    std::ostringstream out;
    out << table << "\n";
    return out.str();
}

// With A unset, "${A:-x}/y" has its closing brace at 6; the inner text "A:-x" splits at 1 into "A"
// and "x", and the result is "x/y" with the search going on from 1. A default ends at the first
// closing brace, so references cannot nest in it.
std::string expand_env_vars(std::string_view input)
{
    std::string out(input);
    size_t pos = 0;
    while (true) {
        size_t start = out.find("${", pos);
        if (start == std::string::npos)
            return out;
        size_t end = out.find('}', start + 2);
        if (end == std::string::npos)
            return out;
        std::string inner = out.substr(start + 2, end - start - 2);
        std::optional<std::string> fallback;
        std::string name = inner;
        if (size_t sep = inner.find(":-"); sep != std::string::npos) {
            name = inner.substr(0, sep);
            fallback = inner.substr(sep + 2);
        }
        std::optional<std::string> replacement;
        // getenv stops at a NUL, so a name holding one would look up its front part; it counts as
        // unset instead.
        const char* value = name.empty() || name.find('\0') != std::string::npos ? nullptr : std::getenv(name.c_str());
        // A variable set to the empty text counts as set and beats the default; one that is not
        // UTF-8 counts as unset.
        if (value && utf8_well_formed(value))
            replacement = value;
        else if (fallback)
            replacement = fallback;
        if (!replacement) {
            pos = end + 1;
            continue;
        }
        out.replace(start, end - start + 1, *replacement);
        pos = start + replacement->size();
    }
}

// The server's name and type and the names of env entries are not expanded, only the values
// rewritten here.
McpServerConfig expand_server_config(const McpServerConfig& config)
{
    McpServerConfig out = config;
    if (out.command)
        out.command = expand_env_vars(*out.command);
    if (out.url)
        out.url = expand_env_vars(*out.url);
    for (auto& arg : out.args)
        arg = expand_env_vars(arg);
    for (auto& [key, value] : out.env)
        value = expand_env_vars(value);
    // A client secret can live in the environment rather than in the file.
    for (auto* field : {&out.oauth.client_id, &out.oauth.client_secret})
        if (*field)
            **field = expand_env_vars(**field);
    return out;
}

// "my-srv é" gives "my_srv__": the two bytes of é make one underscore. Different names can meet,
// as "a-b" and "a.b" both give "a_b", so the result is no unique key.
std::string sanitize_name(std::string_view name)
{
    if (name.empty())
        return "_";
    std::string out;
    out.reserve(name.size());
    for (size_t at = 0; at < name.size();) {
        Utf8Char c = utf8_decode(name, at);
        bool keep = c.size == 1 && c.valid &&
                    ((c.code >= 'a' && c.code <= 'z') || (c.code >= 'A' && c.code <= 'Z') ||
                     (c.code >= '0' && c.code <= '9') || c.code == '_');
        out.push_back(keep ? static_cast<char>(c.code) : '_');
        at += c.size;
    }
    return out;
}

}  // namespace pelunox::mcp
