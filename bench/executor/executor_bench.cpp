// Loop-heavy and text-heavy code actions, timed under the interpreter and
// under python3 on the same machine. Each benchmark reports the best of
// several runs as process CPU time (robust when the machine is busy):
// ours_ms, cpython_ms (compile included, as our parse is) and
// ratio = ours_ms / cpython_ms.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "executor/exec.hpp"

using namespace pelunox;
using namespace pelunox::executor;

namespace {

// Debian's python3 when present, else the first python3 on the path, else
// empty.
std::string python_command()
{
    if (std::filesystem::exists("/usr/bin/python3"))
        return "/usr/bin/python3";
    if (std::system("python3 -c 'import sys' >/dev/null 2>&1") == 0)
        return "python3";
    return {};
}

struct Program {
    std::string name;
    std::string code;
};

std::vector<Program> programs()
{
    std::vector<Program> out = {
        {"loop_arith",
         "total = 0\nfor i in range(100000):\n    if i % 3 == 0:\n        total += i\n    else:\n        total += 1\n"
         "print(total)"},
        {"nested_loops",
         "count = 0\nfor i in range(300):\n    for j in range(300):\n        if i < j:\n            count += 1\n"
         "print(count)"},
        {"string_build", "s = ''\nfor i in range(50000):\n    s += str(i) + ','\nprint(len(s))"},
        {"string_methods",
         "text = 'The quick brown fox jumps over the lazy dog. ' * 2000\nwords = text.split()\ncount = 0\n"
         "for w in words:\n    if w.lower().strip() == 'fox':\n        count += 1\n"
         "upper = text.upper().replace('FOX', 'CAT')\nprint(count, len(upper), upper.count('CAT'))"},
        {"fstring_join",
         "lines = []\nfor i in range(20000):\n    name = 'item'\n    lines += [f'{name}-{i}']\n"
         "text = '\\n'.join(lines)\nprint(len(text))"},
        {"list_dict",
         "d = {'a': 1, 'b': 2, 'c': 3}\nxs = [5, 3, 8, 1]\ntotal = 0\nfor i in range(50000):\n"
         "    total += d['b'] + xs[2] + len(xs)\nprint(total)"},
    };
    std::string big;
    for (int i = 0; i < 500; ++i)
        big += "x" + std::to_string(i) + " = [" + std::to_string(i) + ", 'text', {'k': 1 + 2 * 3}]\n";
    big += "print(len(x499))";
    out.push_back({"parse_500_lines", big});
    return out;
}

// Best-of-seven milliseconds of each program under python3, or nothing.
std::map<std::string, double> cpython_times(const std::vector<Program>& progs)
{
    std::map<std::string, double> out;
    const std::string python = python_command();
    if (python.empty())
        return out;
    auto dir = std::filesystem::temp_directory_path() / ("pelunox-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Json list = Json::array();
    for (const auto& p : progs)
        list.push_back(Json{{"name", p.name}, {"code", p.code}});
    std::ofstream(dir / "programs.json") << list.dump();
    std::ofstream(dir / "timer.py") << R"PY(
import contextlib, io, json, sys, time
result = {}
for p in json.load(open(sys.argv[1])):
    best = None
    for _ in range(7):
        out = io.StringIO()
        start = time.process_time()
        with contextlib.redirect_stdout(out):
            exec(p["code"], {})
        took = time.process_time() - start
        best = took if best is None else min(best, took)
    result[p["name"]] = best * 1000.0
json.dump(result, sys.stdout)
)PY";
    std::string cmd = python + " " + (dir / "timer.py").string() + " " + (dir / "programs.json").string();
    if (FILE* pipe = ::popen(cmd.c_str(), "r")) {
        std::string text;
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
            text.append(buf, n);
        ::pclose(pipe);
        if (auto j = parse_json(text); j && j->is_object())
            for (auto it = j->begin(); it != j->end(); ++it)
                out[it.key()] = it->get<double>();
    }
    std::filesystem::remove_all(dir);
    return out;
}

std::map<std::string, double> g_cpython_ms;

double process_cpu_ms()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

void run_program(benchmark::State& state, const Program* p)
{
    PythonExecutor ex;
    double best_ms = 1e300;
    for (auto _ : state) {
        double start = process_cpu_ms();
        auto r = ex.execute(p->code, nullptr);
        double ms = process_cpu_ms() - start;
        best_ms = std::min(best_ms, ms);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(r->output);
    }
    state.counters["ours_ms"] = best_ms;
    if (auto it = g_cpython_ms.find(p->name); it != g_cpython_ms.end()) {
        state.counters["cpython_ms"] = it->second;
        state.counters["ratio"] = best_ms / it->second;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    static const std::vector<Program> progs = programs();
    g_cpython_ms = cpython_times(progs);
    for (const auto& p : progs)
        benchmark::RegisterBenchmark(p.name.c_str(), run_program, &p)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(1.0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
