#include "tools/diag.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <functional>

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "platform/process.hpp"
#include "services/turn_services.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace diag {

namespace {

std::optional<uint32_t> read_u32(std::string_view s)
{
    s = ascii_trim(s);
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

template <typename F>
std::vector<Diagnostic> each_line(std::string_view text, F&& f)
{
    std::vector<Diagnostic> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (auto d = f(line))
            out.push_back(std::move(*d));
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    return out;
}

}  // namespace

std::optional<std::tuple<std::string, uint32_t, uint32_t, std::string>> split_colon(std::string_view line)
{
    size_t a = line.find(':');
    if (a == std::string_view::npos)
        return std::nullopt;
    size_t b = line.find(':', a + 1);
    if (b == std::string_view::npos)
        return std::nullopt;
    size_t c = line.find(':', b + 1);
    if (c == std::string_view::npos)
        return std::nullopt;
    std::string_view file = ascii_trim(line.substr(0, a));
    if (file.empty())
        return std::nullopt;
    auto ln = read_u32(line.substr(a + 1, b - a - 1));
    auto col = read_u32(line.substr(b + 1, c - b - 1));
    if (!ln || !col)
        return std::nullopt;
    return std::make_tuple(std::string(file), *ln, *col, std::string(ascii_trim(line.substr(c + 1))));
}

std::string severity_of(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    return ascii_lower(text.substr(i)).starts_with("warn") ? "warning" : "error";
}

std::string strip_severity_prefix(std::string_view text)
{
    std::string l = ascii_lower(text);
    if ((l.starts_with("error") || l.starts_with("warning"))) {
        size_t p = text.find(": ");
        if (p != std::string_view::npos)
            return std::string(ascii_trim(text.substr(p + 2)));
    }
    return std::string(text);
}

static Diagnostic make(std::tuple<std::string, uint32_t, uint32_t, std::string> t, std::string sev, std::string msg)
{
    return Diagnostic{std::move(std::get<0>(t)), std::get<1>(t), std::get<2>(t), std::move(sev), std::move(msg)};
}

std::vector<Diagnostic> parse_cargo(std::string_view output)
{
    return each_line(output, [](std::string_view line) -> std::optional<Diagnostic> {
        auto t = split_colon(line);
        if (!t)
            return std::nullopt;
        std::string rest = std::get<3>(*t);
        return make(std::move(*t), severity_of(rest), strip_severity_prefix(rest));
    });
}

std::vector<Diagnostic> parse_govet(std::string_view output)
{
    return each_line(output, [](std::string_view line) -> std::optional<Diagnostic> {
        if (ascii_trim(line).starts_with("#"))
            return std::nullopt;
        auto t = split_colon(line);
        if (!t)
            return std::nullopt;
        std::string rest = std::get<3>(*t);
        return make(std::move(*t), severity_of(rest), rest);
    });
}

std::vector<Diagnostic> parse_ruff(std::string_view output)
{
    return each_line(output, [](std::string_view line) -> std::optional<Diagnostic> {
        auto t = split_colon(line);
        if (!t)
            return std::nullopt;
        std::string rest = std::get<3>(*t);
        return make(std::move(*t), "warning", rest);
    });
}

std::vector<Diagnostic> parse_eslint(std::string_view output)
{
    return each_line(output, [](std::string_view line) -> std::optional<Diagnostic> {
        auto t = split_colon(line);
        if (!t)
            return std::nullopt;
        std::string rest = std::get<3>(*t);
        std::string sev = ascii_lower(rest).find("[error") != std::string::npos ? "error" : "warning";
        size_t cut = rest.rfind(" [");
        std::string msg(ascii_trim(std::string_view(rest).substr(0, cut)));
        return make(std::move(*t), sev, msg);
    });
}

std::vector<Diagnostic> parse_tsc(std::string_view output)
{
    return each_line(output, [](std::string_view line) -> std::optional<Diagnostic> {
        size_t open = line.find('(');
        if (open == std::string_view::npos)
            return std::nullopt;
        size_t close = line.find(')', open);
        if (close == std::string_view::npos)
            return std::nullopt;
        std::string_view inside = line.substr(open + 1, close - open - 1);
        size_t comma = inside.find(',');
        if (comma == std::string_view::npos || close + 1 >= line.size() || line[close + 1] != ':')
            return std::nullopt;
        std::string_view file = ascii_trim(line.substr(0, open));
        if (file.empty())
            return std::nullopt;
        auto ln = read_u32(inside.substr(0, comma));
        auto col = read_u32(inside.substr(comma + 1));
        if (!ln || !col)
            return std::nullopt;
        std::string rest(ascii_trim(line.substr(close + 2)));
        return Diagnostic{std::string(file), *ln, *col, severity_of(rest), strip_severity_prefix(rest)};
    });
}

namespace {

std::optional<Checker> checker_where(const std::function<bool(const char*)>& has)
{
    if (has("Cargo.toml"))
        return Checker{{"cargo", "check", "--message-format=short", "--quiet"}, "cargo", parse_cargo};
    if (has("tsconfig.json"))
        return Checker{{"tsc", "--noEmit", "--pretty", "false"}, "tsc", parse_tsc};
    if (has("go.mod"))
        return Checker{{"go", "vet", "./..."}, "go vet", parse_govet};
    if (has("pyproject.toml") || has("ruff.toml") || has(".ruff.toml"))
        return Checker{{"ruff", "check", "--output-format=concise", "."}, "ruff", parse_ruff};
    if (has("package.json"))
        return Checker{{"eslint", "--format", "unix", "."}, "eslint", parse_eslint};
    return std::nullopt;
}

}  // namespace

std::optional<Checker> detect_checker(const std::filesystem::path& folder)
{
    return checker_where([&](const char* name) {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(folder / name, ec));
    });
}

std::optional<Checker> detect_checker(int folder_fd)
{
    return checker_where([folder_fd](const char* name) {
        struct stat st {};
        return ::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    });
}

std::string render_report(const std::string& tool_name, std::vector<Diagnostic> found,
                          const std::filesystem::path& folder)
{
    for (auto& d : found) {
        std::string_view f = d.file;
        while (f.starts_with("./"))
            f.remove_prefix(2);
        std::filesystem::path p{std::string(f)};
        d.file = p.is_absolute() ? std::string(f) : (folder / p).string();
    }
    bool truncated = found.size() > 200;
    if (truncated)
        found.resize(200);
    size_t errors = std::count_if(found.begin(), found.end(), [](auto& d) { return d.severity == "error"; });
    size_t warnings = std::count_if(found.begin(), found.end(), [](auto& d) { return d.severity == "warning"; });
    std::string out = fmt::format("tool: {}\nerrors: {}\nwarnings: {}\n", tool_name, errors, warnings);
    if (truncated)
        out += "truncated: true\n";
    for (const auto& d : found)
        out += fmt::format("{}:{}:{} {} \u2014 {}\n", d.file, d.line, d.col, d.severity, d.message);
    if (found.empty())
        out += "diagnostics: none";
    return std::string(ascii_trim(out));
}

}  // namespace diag

// A checker that never ends would hold its worker for good.
static constexpr std::chrono::seconds kDiagTimeLimit{600};

std::string Tools::diag_check(const std::optional<std::string>& path) const
{
    bool given = path && !ascii_trim(*path).empty();
    std::filesystem::path folder = resolve_path(given ? std::filesystem::path(*path) : std::filesystem::path("."));
    // The folder judged before anything is looked for in it, then opened
    // once and judged by what it is: the project's files are looked for in
    // what was opened, and the checker enters it by the kernel's name for
    // it, inside its confinement, where the model's own view decides.
    if (auto refused = gate_read(folder))
        return *refused;
    auto held = open_judged(folder, O_PATH | O_DIRECTORY);
    if (!held)
        return held.error().answer(fmt::format("diag_check: cannot open {}: ", folder.string()));
    auto checker = diag::detect_checker(held->fd.get());
    if (!checker)
        return "no recognized toolchain (Cargo.toml / tsconfig.json / go.mod / pyproject.toml / package.json)";
    std::string line = fmt::format("{}", fmt::join(checker->command, " "));
    if (auto refused = gate_run(line))
        return *refused;

    platform::SpawnOptions o;
    o.program = checker->command.front();
    o.args.assign(checker->command.begin() + 1, checker->command.end());
    o.cwd = held->real;
    // The checkers run the project's own code (build scripts, plugins).
    o.confined = true;
    platform::CaptureOptions c;
    c.timeout = kDiagTimeLimit;
    auto flag = interrupt;
    c.cancelled = [flag] { return flag && flag->load(); };
    if (state)
        c.trees = state->child_trees;
    auto r = platform::run_captured(o, c);
    if (!r)
        return fmt::format("diag_check: cannot run `{}` ({}) \u2014 is it installed and on PATH?", o.program,
                           r.error().message());
    std::string out = r->out.text();
    std::string err = r->err.text();
    // Keep the last output line and the first error line apart.
    if (!out.empty() && out.back() != '\n' && !err.empty())
        out += '\n';
    std::string text = out + err;
    auto found = checker->parser(text);
    return diag::render_report(checker->name, std::move(found), folder);
}

}  // namespace pelunox::tools
