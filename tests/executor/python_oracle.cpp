#include "python_oracle.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/json/json.hpp"

namespace pelunox::executor::oracle {

namespace {

constexpr std::string_view kDriver = R"PY(
import contextlib, io, json, sys

class _Final(BaseException):
    def __init__(self, value):
        self.value = value

def final_answer(*args, **kwargs):
    raise _Final(args[0] if args else None)

def search_web(query, limit=5):
    return "results for " + query + " (" + str(limit) + ")"

def read_file(path):
    return "content of " + path

results = []
for program in json.load(open(sys.argv[1], encoding="utf-8")):
    out = io.StringIO()
    env = {"final_answer": final_answer, "search_web": search_web, "read_file": read_file}
    entry = {"ok": True, "final": False, "answer": None, "error": ""}
    try:
        with contextlib.redirect_stdout(out):
            exec(program, env)
    except _Final as f:
        entry["final"] = True
        entry["answer"] = None if f.value is None else str(f.value)
    except Exception as e:
        entry["ok"] = False
        entry["error"] = type(e).__name__ + ": " + str(e)
    text = out.getvalue()
    entry["output"] = text[:-1] if text.endswith("\n") else text
    results.append(entry)
json.dump(results, sys.stdout)
)PY";

}  // namespace

std::string python_command()
{
    if (std::filesystem::exists("/usr/bin/python3"))
        return "/usr/bin/python3";
    if (std::system("python3 -c 'import sys' >/dev/null 2>&1") == 0)
        return "python3";
    return {};
}

std::optional<std::vector<PythonResult>> run_python(const std::vector<std::string>& programs)
{
    std::string python = python_command();
    if (python.empty())
        return std::nullopt;
    static int counter = 0;
    auto dir = std::filesystem::temp_directory_path() /
               ("pelunox-oracle-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
    Json list = Json::array();
    for (const auto& p : programs)
        list.push_back(p);
    std::ofstream(dir / "programs.json") << list.dump();
    std::ofstream(dir / "driver.py") << kDriver;

    std::string cmd = python + " -W ignore " + (dir / "driver.py").string() + " " + (dir / "programs.json").string();
    std::string text;
    int status = -1;
    if (FILE* pipe = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
            text.append(buf, n);
        status = ::pclose(pipe);
    }
    std::filesystem::remove_all(dir);
    if (status != 0)
        return std::nullopt;
    auto j = parse_json(text);
    if (!j || !j->is_array() || j->size() != programs.size())
        return std::nullopt;
    std::vector<PythonResult> out;
    for (const Json& e : *j) {
        PythonResult r;
        r.ok = e["ok"].get<bool>();
        r.output = e["output"].get<std::string>();
        r.is_final = e["final"].get<bool>();
        if (!e["answer"].is_null())
            r.answer = e["answer"].get<std::string>();
        r.error = e["error"].get<std::string>();
        out.push_back(std::move(r));
    }
    return out;
}

Result<Value> oracle_tool(const std::string& name, std::vector<Value> args, KeywordArgs kwargs)
{
    auto text = [](const Value& v) { return v.to_display(); };
    if (name == "search_web") {
        std::string limit = args.size() > 1 ? text(args[1]) : "5";
        for (const auto& [k, v] : kwargs)
            if (k == "limit")
                limit = text(v);
        return Value::str("results for " + (args.empty() ? "" : text(args[0])) + " (" + limit + ")");
    }
    if (name == "read_file")
        return Value::str("content of " + (args.empty() ? "" : text(args[0])));
    return fail("unexpected tool " + name);
}

}  // namespace pelunox::executor::oracle
