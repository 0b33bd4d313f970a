#include "debug/toolchain.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/text/ascii.hpp"
#include "platform/process.hpp"

namespace pelunox::debug {

namespace fs = std::filesystem;

namespace {

// The interpreter named by the pytest launcher's "#!" line (the one whose
// packages hold pytest), else python3.
std::string pytest_interpreter()
{
    const char* path_env = std::getenv("PATH");
    std::stringstream dirs(path_env ? path_env : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty())
            continue;
        std::ifstream in(fs::path(dir) / "pytest");
        if (!in)
            continue;
        std::string line;
        std::getline(in, line);
        if (!line.starts_with("#!"))
            continue;
        std::stringstream words(line.substr(2));
        std::string program;
        words >> program;
        if (program.ends_with("/env"))
            words >> program;
        if (!program.empty() && program.find("python") != std::string::npos)
            return program;
    }
    return "python3";
}

}  // namespace

std::optional<Toolchain> detect(const fs::path& workspace)
{
    std::error_code ec;
    for (const char* manifest : {"pyproject.toml", "setup.py", "setup.cfg", "pytest.ini", "tox.ini"}) {
        if (fs::is_regular_file(workspace / manifest, ec)) {
            Toolchain t;
            t.kind = "python";
            t.manifest = manifest;
            t.test_command = {pytest_interpreter(), "-m", "pytest", "-q", "-rA", "-p", "no:cacheprovider",
                              "--color=no"};
            return t;
        }
    }
    return std::nullopt;
}

Json to_json_value(const TestRunResult& r)
{
    Json cases = Json::array();
    for (const auto& c : r.cases)
        cases.push_back(Json{{"id", c.id}, {"outcome", c.outcome}, {"message", c.message}});
    Json j = Json::object();
    j["cases"] = std::move(cases);
    j["exit_code"] = r.exit_code ? Json(*r.exit_code) : Json(nullptr);
    j["passed"] = r.passed;
    j["failed"] = r.failed;
    j["skipped"] = r.skipped;
    j["timed_out"] = r.timed_out;
    return j;
}

TestRunResult parse_pytest_output(const std::string& output, std::optional<int> exit_code)
{
    TestRunResult r;
    r.exit_code = exit_code;
    std::stringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        static const std::pair<const char*, const char*> kinds[] = {
            {"PASSED ", "passed"}, {"FAILED ", "failed"}, {"ERROR ", "error"}, {"SKIPPED ", "skipped"}};
        for (const auto& [prefix, outcome] : kinds) {
            if (!line.starts_with(prefix))
                continue;
            std::string rest = line.substr(std::string_view(prefix).size());
            TestCase c;
            c.outcome = outcome;
            if (c.outcome == "skipped") {
                c.id = std::string(trim_blanks_and_newlines(rest));
            } else {
                size_t sep = rest.find(" - ");
                c.id = std::string(trim_blanks_and_newlines(rest.substr(0, sep)));
                if (sep != std::string::npos)
                    c.message = std::string(trim_blanks_and_newlines(rest.substr(sep + 3)));
            }
            if (c.id.empty())
                break;
            if (c.outcome == "passed")
                ++r.passed;
            else if (c.outcome == "skipped")
                ++r.skipped;
            else
                ++r.failed;
            r.cases.push_back(std::move(c));
            break;
        }
    }
    constexpr size_t kTail = 2000;
    r.output_tail = output.size() > kTail ? output.substr(output.size() - kTail) : output;
    return r;
}

TestRunResult run_tests(const Toolchain& toolchain, const fs::path& workspace,
                        const std::optional<std::string>& target, uint64_t limit_seconds)
{
    if (toolchain.test_command.empty())
        return {};
    platform::SpawnOptions o;
    o.program = toolchain.test_command.front();
    o.args.assign(toolchain.test_command.begin() + 1, toolchain.test_command.end());
    if (target) {
        std::string t = std::string(trim_blanks_and_newlines(*target));
        if (!t.empty())
            o.args.push_back(std::move(t));
    }
    o.cwd = workspace;
    o.env_set = {{"PYTHONDONTWRITEBYTECODE", "1"}};
    platform::CaptureOptions c;
    c.timeout = std::chrono::seconds(limit_seconds);
    auto run = platform::run_captured(o, c);
    if (!run) {
        TestRunResult r;
        r.output_tail = run.error().message();
        return r;
    }
    std::string output = run->out.text();
    if (!run->err.empty())
        output += "\n" + run->err.text();
    std::optional<int> code;
    if (run->status)
        code = run->status->code;
    TestRunResult r = parse_pytest_output(output, code);
    r.timed_out = run->timed_out;
    return r;
}

}  // namespace pelunox::debug
