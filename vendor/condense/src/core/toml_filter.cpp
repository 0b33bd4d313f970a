#include "condense/src/core/toml_filter.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "condense/src/core/regex.hpp"
#include "condense/src/core/text.hpp"
#include "condense/src/core/toml_record.hpp"
#include "condense/src/hooks/trust.hpp"

namespace pelunox::condense::toml_filter {

using tomlrec::Field;
using tomlrec::Record;

namespace {

constexpr uint64_t kU64 = UINT64_MAX;

Result<ReplaceRule> read_replace(const toml::node& node)
{
    static constexpr std::array<Field, 2> f{{{"pattern", true}, {"replacement", true}}};
    auto r = TRY(Record::read(node, "struct ReplaceRule", f, 2, true));
    // Each field read before the record is made: a failed read returns from
    // inside the braces, which frees no field already made there.
    auto pattern = TRY(tomlrec::as_string(*r.at(0), "pattern"));
    auto replacement = TRY(tomlrec::as_string(*r.at(1), "replacement"));
    return ReplaceRule{std::move(pattern), std::move(replacement)};
}

Result<MatchOutputRule> read_match_output(const toml::node& node)
{
    static constexpr std::array<Field, 3> f{{{"pattern", true}, {"message", true}, {"unless", false}}};
    auto r = TRY(Record::read(node, "struct MatchOutputRule", f, 2, true));
    MatchOutputRule m;
    m.pattern = TRY(tomlrec::as_string(*r.at(0), "pattern"));
    m.message = TRY(tomlrec::as_string(*r.at(1), "message"));
    if (r.at(2))
        m.unless = TRY(tomlrec::as_string(*r.at(2), "unless"));
    return m;
}

Result<TomlFilterTestDef> read_test(const toml::node& node)
{
    static constexpr std::array<Field, 3> f{{{"name", true}, {"input", true}, {"expected", true}}};
    auto r = TRY(Record::read(node, "struct TomlFilterTestDef", f, 3, true));
    // As in read_replace: the fields first.
    auto name = TRY(tomlrec::as_string(*r.at(0), "name"));
    auto input = TRY(tomlrec::as_string(*r.at(1), "input"));
    auto expected = TRY(tomlrec::as_string(*r.at(2), "expected"));
    return TomlFilterTestDef{std::move(name), std::move(input), std::move(expected)};
}

template <typename T, typename F>
Result<std::vector<T>> read_list(const toml::node& node, std::string_view field, F&& read_one)
{
    auto arr = node.as_array();
    if (!arr)
        return fail(fmt::format("`{}`: invalid type: {}, expected a sequence", field, tomlrec::type_name(node)));
    std::vector<T> out;
    for (const auto& el : *arr)
        out.push_back(TRY_CTX(read_one(el), std::string(field)));
    return out;
}

Result<uint64_t> read_opt_uint(const toml::node& n, std::string_view field) { return tomlrec::as_uint(n, field, kU64); }

Result<TomlFilterDef> read_def(const toml::node& node)
{
    static constexpr std::array<Field, 13> f{{{"description", false},
                                              {"match_command", true},
                                              {"strip_ansi", false},
                                              {"replace", false},
                                              {"match_output", false},
                                              {"strip_lines_matching", false},
                                              {"keep_lines_matching", false},
                                              {"truncate_lines_at", false},
                                              {"head_lines", false},
                                              {"tail_lines", false},
                                              {"max_lines", false},
                                              {"on_empty", false},
                                              {"filter_stderr", false}}};
    auto r = TRY(Record::read(node, "struct TomlFilterDef", f, 12, true));
    TomlFilterDef d;
    if (r.at(0))
        d.description = TRY(tomlrec::as_string(*r.at(0), "description"));
    d.match_command = TRY(tomlrec::as_string(*r.at(1), "match_command"));
    if (r.at(2))
        d.strip_ansi = TRY(tomlrec::as_bool(*r.at(2), "strip_ansi"));
    if (r.at(3))
        d.replace = TRY(read_list<ReplaceRule>(*r.at(3), "replace", read_replace));
    if (r.at(4))
        d.match_output = TRY(read_list<MatchOutputRule>(*r.at(4), "match_output", read_match_output));
    if (r.at(5))
        d.strip_lines_matching = TRY(tomlrec::as_string_list(*r.at(5), "strip_lines_matching"));
    if (r.at(6))
        d.keep_lines_matching = TRY(tomlrec::as_string_list(*r.at(6), "keep_lines_matching"));
    if (r.at(7))
        d.truncate_lines_at = TRY(read_opt_uint(*r.at(7), "truncate_lines_at"));
    if (r.at(8))
        d.head_lines = TRY(read_opt_uint(*r.at(8), "head_lines"));
    if (r.at(9))
        d.tail_lines = TRY(read_opt_uint(*r.at(9), "tail_lines"));
    if (r.at(10))
        d.max_lines = TRY(read_opt_uint(*r.at(10), "max_lines"));
    if (r.at(11))
        d.on_empty = TRY(tomlrec::as_string(*r.at(11), "on_empty"));
    if (r.at(12))
        d.filter_stderr = TRY(tomlrec::as_bool(*r.at(12), "filter_stderr"));
    return d;
}

struct MatchSet {
    std::vector<Regex> patterns;
};

bool path_exists(const std::filesystem::path& p)
{
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0;
}

MatchSet build_match_set()
{
    // A pattern that does not compile is dropped; the others stay in order.
    MatchSet set;
    for (const auto& p : collect_match_patterns())
        if (auto re = Regex::compile(p))
            set.patterns.push_back(std::move(*re));
    return set;
}

}  // namespace

std::vector<std::string> collect_match_patterns()
{
    std::vector<std::string> patterns;
    for (const auto& [label, path] : trust::gated_filter_paths_labeled()) {
        if (!path_exists(path))
            continue;
        auto verdict = trust::check_trust_with_content(path);
        if (!verdict || !verdict->second)
            continue;
        using Kind = trust::TrustStatus::Kind;
        auto kind = verdict->first.kind;
        if (kind != Kind::Trusted && kind != Kind::EnvOverride)
            continue;
        for (auto& p : match_patterns_in(*verdict->second))
            patterns.push_back(std::move(p));
    }
    for (auto& p : match_patterns_in(builtin_definitions()))
        patterns.push_back(std::move(p));
    return patterns;
}

Result<TomlFilterFile> parse_filter_file(std::string_view text)
{
    auto doc = TRY(tomlrec::parse_document(text));
    TomlFilterFile file;
    auto version = doc.get("schema_version");
    if (!version)
        return fail("missing field `schema_version` in struct TomlFilterFile");
    file.schema_version = static_cast<uint32_t>(TRY(tomlrec::as_uint(*version, "schema_version", 0xFFFFFFFFull)));
    if (auto filters = doc.get("filters")) {
        auto table = filters->as_table();
        if (!table)
            return fail(fmt::format("`filters`: invalid type: {}, expected a map", tomlrec::type_name(*filters)));
        for (auto&& [name, def] : *table)
            file.filters[std::string(name.str())] = TRY_CTX(read_def(def), "filters." + std::string(name.str()));
    }
    if (auto tests = doc.get("tests")) {
        auto table = tests->as_table();
        if (!table)
            return fail(fmt::format("`tests`: invalid type: {}, expected a map", tomlrec::type_name(*tests)));
        for (auto&& [name, list] : *table)
            file.tests[std::string(name.str())] =
                TRY_CTX(read_list<TomlFilterTestDef>(list, name.str(), read_test), "tests");
    }
    return file;
}

std::vector<std::string> match_patterns_in(std::string_view text)
{
    auto file = parse_filter_file(text);
    if (!file || file->schema_version != 1)
        return {};
    std::vector<std::string> out;
    for (const auto& [name, def] : file->filters)
        out.push_back(def.match_command);
    return out;
}

bool toml_disabled()
{
    const char* v = std::getenv("CONDENSE_NO_TOML");
    return v && std::string_view(v) == "1";
}

bool is_condense_reserved_command(std::string_view word)
{
    static constexpr std::array<std::string_view, 58> reserved = {
        "ls",      "tree",    "read",   "smart",     "git",      "gh",       "aws",        "psql",
        "pnpm",    "err",     "test",   "json",      "deps",     "env",      "find",       "diff",
        "log",     "docker",  "kubectl", "summary",  "grep",     "init",     "wget",       "wc",
        "gain",    "config",  "vitest", "prisma",    "tsc",      "next",     "lint",       "prettier",
        "format",  "playwright", "cargo", "npm",     "npx",      "curl",     "discover",   "ruff",
        "pytest",  "mypy",    "pip",    "go",        "golangci-lint", "rewrite", "proxy",   "verify",
        "learn",   "run",     "hook",   "pipe",      "trust",    "untrust",  "session",    "telemetry",
        "hook-audit", "cc-economics"};
    for (auto r : reserved)
        if (r == word)
            return true;
    return false;
}

bool command_matches_filter(std::string_view command)
{
    static const MatchSet set = build_match_set();
    for (const auto& re : set.patterns)
        if (re.search(command))
            return true;
    return false;
}

}  // namespace pelunox::condense::toml_filter
