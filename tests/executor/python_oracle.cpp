/*
 * Runs a batch of Python programs in one interpreter process and reads the results back as JSON.
 * run_python writes the programs and a small driver script into a temporary folder, starts the
 * driver through a pipe and turns the array it prints into PythonResult values in the order of the
 * input. oracle_tool builds the same texts as the tool stubs inside the driver, so a change to a
 * stub has to be made in both places.
 */
#include "python_oracle.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/json/json.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::executor::oracle {

namespace {

// _Final derives from BaseException so that an "except Exception" inside a program cannot swallow
// the final answer. A new env dictionary per program keeps names from leaking into the next one,
// and the redirected stdout leaves the pipe to the closing json.dump. One line end is cut from the
// output: "a\n\n" becomes "a\n". The exec call also compiles the text, so a syntax error lands in
// the entry like a runtime one.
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
    // Running a trivial import shows that the interpreter starts, which finding its name on the
    // path would not.
    if (std::system("python3 -c 'import sys' >/dev/null 2>&1") == 0)
        return "python3";
    return {};
}

Result<std::vector<PythonResult>> run_python(const std::vector<std::string>& programs)
{
    std::string python = python_command();
    if (python.empty())
        return fail("python3 is not installed");
    test::TempDir dir;
    Json list = Json::array();
    for (const auto& p : programs)
        list.push_back(p);
    test::write_text(dir.path() / "programs.json", list.dump());
    test::write_text(dir.path() / "driver.py", std::string(kDriver));

    // Standard error goes to a file, because a message mixed into the pipe would spoil the JSON.
    std::string cmd = python + " -W ignore " + (dir.path() / "driver.py").string() + " " +
                      (dir.path() / "programs.json").string() + " 2>" + (dir.path() / "stderr.txt").string();
    std::string text;
    // Stays -1 when popen fails, so the check for a non-zero status covers that case too.
    int status = -1;
    if (FILE* pipe = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
            text.append(buf, n);
        status = ::pclose(pipe);
    }
    auto failure = [&](const std::string& what) {
        return fail("the python3 driver " + what + "; its standard error:\n" +
                    test::read_text(dir.path() / "stderr.txt"));
    };
    // This is the raw status from pclose, not the exit code: on Linux an exit code of 1 shows as
    // 256.
    if (status != 0)
        return failure("failed (wait status " + std::to_string(status) + ")");
    auto j = parse_json(text);
    // Results are matched to programs by position alone, so a different count makes the whole
    // batch an error.
    if (!j || !j->is_array() || j->size() != programs.size())
        return failure("did not print one result per program: " + text.substr(0, 300));
    std::vector<PythonResult> out;
    for (const Json& e : *j) {
        PythonResult r;
        r.ok = e["ok"].get<bool>();
        r.output = e["output"].get<std::string>();
        r.is_final = e["final"].get<bool>();
        // A null answer means that final_answer got None or no argument, or was not called;
        // is_final tells these apart.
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
        // With "cats" and the keyword limit=2 the text is "results for cats (2)"; with no limit at
        // all it ends in "(5)".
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
