// Loop-heavy and text-heavy code actions, timed under the interpreter and
// under python3 on the same machine, in interleaved rounds: each round times
// every program five times under python3 and then five times under the
// interpreter, each side in a process of its own started for the round, both
// on the processor the benchmark started on, and keeps each side's median. The counters are the medians over the rounds of process CPU time
// (robust when the machine is busy): ours_ms, cpython_ms (compile included,
// as our parse is) and ratio = the median of the rounds' ours_ms / cpython_ms.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench_timing.hpp"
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
        {"fstring_join", "lines = []\nfor i in range(20000):\n    name = 'item'\n    lines += [f'{name}-{i}']\n"
                         "text = '\\n'.join(lines)\nprint(len(text))"},
        {"list_dict", "d = {'a': 1, 'b': 2, 'c': 3}\nxs = [5, 3, 8, 1]\ntotal = 0\nfor i in range(50000):\n"
                      "    total += d['b'] + xs[2] + len(xs)\nprint(total)"},
        // Text-heavy programs: splitting 108 KB, sorting 18,000 words,
        // replacing and stripping line by line, and a plain counting loop.
        {"split_108k", "text = 'alpha beta  gamma\\tdelta epsilon\\n' * 3600\ntotal = 0\nfor _ in range(10):\n"
                       "    total += len(text.split())\nprint(total)"},
        {"sorted_words", "words = []\nfor i in range(18000):\n    words += ['w' + str(i * 7919) + 'x']\n"
                         "ordered = sorted(words)\nprint(ordered[0], ordered[-1], ordered[0] < words[0])"},
        // 18,000 words of 500 kinds, each kind 36 times over.
        {"sorted_words_repeats", "kinds = []\nfor k in range(500):\n    kinds += ['w' + str(k * 7919) + 'x']\n"
                                 "words = []\nfor r in range(36):\n    for k in kinds:\n        words += [k]\n"
                                 "ordered = sorted(words)\nprint(ordered[0], ordered[-1], ordered[0] < words[0])"},
        // Each line stripped, its separators replaced and split, and each
        // piece stripped again: a chain of calls on short texts.
        {"replace_split_strip_chain",
         "lines = ('  Alpha, Beta ; gamma,delta ;  epsilon  \\n' * 3000).split('\\n')\nn = 0\nfor line in lines:\n"
         "    for part in line.strip().replace(';', ',').split(','):\n        n += len(part.strip())\nprint(n)"},
        {"replace_split_strip", "text = '  key = value ; other = thing  \\n' * 3000\ncount = 0\n"
                                "for line in text.replace(';', '\\n').split('\\n'):\n    part = line.strip()\n"
                                "    if part and 'key' in part:\n        count += len(part)\nprint(count)"},
        {"plain_loop", "n = 0\nfor i in range(200000):\n    n += i\nprint(n)"},
        // Characters by position in a text of 93,000 with one "ë" every 62.
        {"char_loop_ascii", "text = ('a' * 61 + 'e') * 1500\nn = 0\nfor i in range(len(text)):\n"
                            "    if text[i] == 'e':\n        n += 1\nprint(n)"},
        {"char_loop_non_ascii", "text = ('a' * 61 + '\u00eb') * 1500\nn = 0\nfor i in range(len(text)):\n"
                                "    if text[i] == '\u00eb':\n        n += 1\nprint(n)"},
        // A JSON-like scanner: 120,000 characters of records walked one at a
        // time, counting texts, numbers and the deepest nesting.
        {"json_like_scanner",
         "text = '{\"name\": \"alpha\", \"count\": 12, \"tags\": [\"x\", \"y\u00e9\"], \"ok\": true, "
         "\"n\": [1, 22, 333]}\\n' * 1500\nstrings = 0\nnumbers = 0\ndepth = 0\ndeepest = 0\nin_text = False\n"
         "in_number = False\nfor ch in text:\n    if in_text:\n        if ch == '\"':\n            in_text = False\n"
         "            strings += 1\n    elif ch == '\"':\n        in_text = True\n    elif ch.isdigit():\n"
         "        if not in_number:\n            numbers += 1\n        in_number = True\n        continue\n"
         "    elif ch in '{[':\n        depth += 1\n        if depth > deepest:\n            deepest = depth\n"
         "    elif ch in '}]':\n        depth -= 1\n    in_number = False\nprint(strings, numbers, deepest)"},

    };
    std::string big;
    for (int i = 0; i < 500; ++i)
        big += "x" + std::to_string(i) + " = [" + std::to_string(i) + ", 'text', {'k': 1 + 2 * 3}]\n";
    big += "print(len(x499))";
    out.push_back({"parse_500_lines", big});
    // Looking up 200,000 words in a dict of 1,000 and of 100,000 keys, as a
    // counting program reads its table (the language's dicts are made whole,
    // as literals).
    for (int keys : {1000, 100000}) {
        std::string code = "d = {";
        for (int i = 0; i < keys; ++i)
            code += (i ? ", 'k" : "'k") + std::to_string(i) + "': " + std::to_string(i);
        code += "}\nwords = list(d.keys())\ntotal = 0\nfor r in range(" + std::to_string(200000 / keys) +
                "):\n    for w in words:\n        if w in d:\n            total += d[w]\nprint(total)";
        out.push_back({"dict_lookup_" + std::to_string(keys), code});
    }
    return out;
}

constexpr int kRounds = 7;
constexpr int kPerRound = 5;

double process_cpu_ms()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// Runs python3 over the programs in one process, once: the median of
// kPerRound runs of each program, by name; nothing without python3.
// Runs one side of a round in a process of its own and reads the medians by
// name that it prints as JSON; none when it fails.
std::map<std::string, double> medians_of(const std::string& cmd)
{
    std::map<std::string, double> out;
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
    return out;
}

class CpythonTimer {
public:
    explicit CpythonTimer(const std::vector<Program>& progs) : python_(python_command())
    {
        if (python_.empty())
            return;
        dir_ = std::filesystem::temp_directory_path() / ("pelunox-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        Json list = Json::array();
        for (const auto& p : progs)
            list.push_back(Json{{"name", p.name}, {"code", p.code}});
        std::ofstream(dir_ / "programs.json") << list.dump();
        std::ofstream(dir_ / "timer.py") << R"PY(
import contextlib, io, json, sys, time
result = {}
for p in json.load(open(sys.argv[1])):
    took = []
    for _ in range(int(sys.argv[2])):
        out = io.StringIO()
        start = time.process_time()
        with contextlib.redirect_stdout(out):
            exec(p["code"], {})
        took.append(time.process_time() - start)
    took.sort()
    result[p["name"]] = took[len(took) // 2] * 1000.0
json.dump(result, sys.stdout)
)PY";
    }
    ~CpythonTimer()
    {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    std::map<std::string, double> round() const
    {
        if (python_.empty())
            return {};
        std::string cmd = python_ + " " + (dir_ / "timer.py").string() + " " + (dir_ / "programs.json").string() + " " +
                          std::to_string(kPerRound);
        return medians_of(cmd);
    }

private:
    std::string python_;
    std::filesystem::path dir_;
};

// The median of kPerRound runs of a program under the interpreter; a
// negative figure when the run fails.
double ours_median(PythonExecutor& ex, const Program& p)
{
    std::vector<double> took;
    for (int i = 0; i < kPerRound; ++i) {
        double start = process_cpu_ms();
        auto r = ex.execute(p.code, nullptr);
        took.push_back(process_cpu_ms() - start);
        if (!r) {
            std::fprintf(stderr, "%s: %s\n", p.name.c_str(), r.error().message().c_str());
            return -1;
        }
    }
    return bench::median(took);
}

constexpr std::string_view kOursRoundFlag = "--ours-round";

// The interpreter's side of one round, in the process this program starts
// for it: the medians by name as JSON on standard output.
int ours_round_main(const std::vector<Program>& progs)
{
    PythonExecutor ex;
    Json out = Json::object();
    for (const auto& p : progs)
        out[p.name] = ours_median(ex, p);
    std::fputs(out.dump().c_str(), stdout);
    return 0;
}

// Starts this program for the interpreter's side of one round.
std::map<std::string, double> ours_round()
{
    return medians_of(std::filesystem::read_symlink("/proc/self/exe").string() + " " + std::string(kOursRoundFlag));
}

struct Figures {
    double ours_ms = 0;
    double cpython_ms = 0;  // 0 without python3
    double ratio = 0;
};

// Keeps this process and the ones it starts on the processor it runs on
// while alive, so that both sides of a round run on the same one: on a
// shared machine one processor can run at half the speed of another.
class SameProcessor {
public:
    SameProcessor()
    {
        int cpu = ::sched_getcpu();
        if (cpu < 0 || ::sched_getaffinity(0, sizeof before_, &before_) != 0)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~SameProcessor()
    {
        if (pinned_)
            ::sched_setaffinity(0, sizeof before_, &before_);
    }
    SameProcessor(const SameProcessor&) = delete;
    SameProcessor& operator=(const SameProcessor&) = delete;

private:
    cpu_set_t before_{};
    bool pinned_ = false;
};

// The interleaved rounds of every program, by name.
std::map<std::string, Figures> interleaved(const std::vector<Program>& progs)
{
    SameProcessor pin;
    CpythonTimer cpython(progs);
    std::map<std::string, std::vector<double>> ours, theirs, ratios;
    for (int r = 0; r < kRounds; ++r) {
        auto reference = cpython.round();
        auto own = ours_round();
        for (const auto& p : progs) {
            double ms = own.contains(p.name) ? own[p.name] : -1;
            ours[p.name].push_back(ms);
            if (auto it = reference.find(p.name); it != reference.end()) {
                theirs[p.name].push_back(it->second);
                ratios[p.name].push_back(ms / it->second);
            }
        }
    }
    std::map<std::string, Figures> out;
    for (const auto& p : progs) {
        Figures f;
        f.ours_ms = bench::median(ours[p.name]);
        if (!theirs[p.name].empty()) {
            f.cpython_ms = bench::median(theirs[p.name]);
            f.ratio = bench::median(ratios[p.name]);
        }
        out[p.name] = f;
    }
    return out;
}

std::map<std::string, Figures> g_figures;

void run_program(benchmark::State& state, const Program* p)
{
    PythonExecutor ex;
    for (auto _ : state) {
        auto r = ex.execute(p->code, nullptr);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(r->output);
    }
    const Figures& f = g_figures[p->name];
    state.counters["ours_ms"] = f.ours_ms;
    if (f.cpython_ms > 0) {
        state.counters["cpython_ms"] = f.cpython_ms;
        state.counters["ratio"] = f.ratio;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    static const std::vector<Program> progs = programs();
    if (argc > 1 && argv[1] == kOursRoundFlag)
        return ours_round_main(progs);
    g_figures = interleaved(progs);
    for (const auto& p : progs)
        benchmark::RegisterBenchmark(p.name.c_str(), run_program, &p)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.2);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
