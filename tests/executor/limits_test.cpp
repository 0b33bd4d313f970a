// Hostile programs end with an error text and leave the process alive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "executor/exec.hpp"

using namespace pelunox::executor;

namespace {

std::string run(std::string_view code, ExecLimits limits = {})
{
    PythonExecutor ex;
    ex.set_limits(limits);
    auto r = ex.execute(code, nullptr);
    return r ? "ok: " + r->output : "error: " + r.error().message();
}

bool starts_with(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

const std::string kMemory = "error: Code execution error: Memory limit exceeded";
const std::string kSteps = "error: Code execution error: Step limit exceeded";

}  // namespace

TEST(Limits, HostileProgramsEndWithAnError)
{
    struct Case {
        std::string code;
        std::string expected_prefix;
    };
    std::string deep_expr = "x = " + std::string(5000, '(') + "1" + std::string(5000, ')');
    std::string nested_fstring = "n = 1\nprint(f'" + std::string(3000, '{') + "n" + std::string(3000, '}') + "')";
    const Case cases[] = {
        {deep_expr, "error: Expression nested too deeply"},
        {nested_fstring, "error: Code execution error: Expression nested too deeply"},
        {"x = []\nfor i in range(100000):\n    x = [x]",
         "error: Code execution error: Value nesting too deep: lists and dicts nested more than 200 levels"},
        {"d = {}\nfor i in range(100000):\n    d = {'k': d}", "error: Code execution error: Value nesting too deep"},
        // A list grown by displays in place still has its nesting and size checked.
        {"x = []\nfor i in range(100000):\n    x += [x]", "error: Code execution error: Value nesting too deep"},
        {"x = []\nfor i in range(100000):\n    x = x + [1, [x]]",
         "error: Code execution error: Value nesting too deep"},
        {"x = []\nfor i in range(100000):\n    x += [i, str(i) * 100]", kMemory},
        {"s = 'a' * 1000000000000", kMemory},
        {"s = 'x' * 1000\nfor i in range(100):\n    s = s + s", kMemory},
        {"s = 'x' * 1000\nfor i in range(100):\n    s += s", kMemory},
        {"x = [1]\nfor i in range(100):\n    x = x + x", kMemory},
        {"x = [1]\nfor i in range(100):\n    x = x.extend(x)", kMemory},
        // Shared halves keep the list small, but printing it would not be.
        {"x = [1]\nfor i in range(64):\n    x = [x, x]\nprint(x)", "error: Code execution error: "},
        {"x = [1]\ny = [1]\nfor i in range(60):\n    x = [x, x]\n    y = [y, y]\nprint(x == y)", kSteps},
        {"s = 'ab' * 1000000\nt = s.replace('', s)", kMemory},
        {"s = 'ab' * 5000000\nparts = s.split('')", kMemory},
        // A loop over the parts of a split is bounded as a loop over its list.
        {"for w in ('a ' * 3000000).split():\n    pass", kSteps},
        {"s = 'x' * 5000000\nfor p in (s + ',' + s).split(','):\n    pass", kMemory},
        {"for i in range(100001):\n    for j in range(100001):\n        pass", kSteps},
        {"for i in range(100001):\n    try:\n        for j in range(100001):\n            x = j\n    except:\n        "
         "pass",
         kSteps},
        {"out = 'line ' * 1000\nfor i in range(100001):\n    print(out)", kMemory},
        // f-string fields are written within the room the budget leaves.
        {"s = 'x' * 4000000\nt = f'{s}{s}{s}{s}'", kMemory},
        {"s = 'x' * 3000000\nxs = []\nfor i in range(100):\n    xs += [f'{i}{s}']", kMemory},
        // Joined and printed texts are written within that room too.
        {"s = 'x' * 3000000\nt = '-'.join([s, s, s, s, s, s])", kMemory},
        {"s = 'x' * 3000000\nprint(s, s, s, s, s, s)", kMemory},
    };
    ExecLimits limits;
    limits.max_steps = 5'000'000;
    limits.max_memory_bytes = 16u << 20;
    for (const auto& c : cases) {
        std::string got = run(c.code, limits);
        EXPECT_TRUE(starts_with(got, c.expected_prefix)) << "program:\n" << c.code.substr(0, 200) << "\ngot: " << got;
    }
}

TEST(Limits, InterruptStopsAnEndlessRun)
{
    PythonExecutor ex;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    ex.set_interrupt_check([flag] { return flag->load(); });
    std::thread stopper([flag] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        flag->store(true);
    });
    auto started = std::chrono::steady_clock::now();
    // An except clause does not swallow the interruption.
    auto r = ex.execute("for i in range(100001):\n    try:\n        for j in range(100001):\n            x = j\n    "
                        "except:\n        pass",
                        nullptr);
    stopper.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Code execution error: Agent interrupted.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    // The same executor runs the next program normally once the flag is down.
    flag->store(false);
    auto next = ex.execute("print('again')", nullptr);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->output, "again");
}

TEST(Limits, BudgetsAreFreshForEveryRun)
{
    PythonExecutor ex;
    ExecLimits limits;
    limits.max_memory_bytes = 8u << 20;
    ex.set_limits(limits);
    for (int i = 0; i < 20; ++i) {
        auto r = ex.execute("s = 'x' * 4000000\nprint(len(s))", nullptr);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->output, "4000000");
    }
}

TEST(Limits, LegitimateWorkFitsTheDefaults)
{
    auto got = run("total = 0\nwords = []\nfor i in range(100000):\n    total += i\n    words = words.append(str(i))\n"
                   "text = ' '.join(words)\nprint(total, len(words), len(text.split()))");
    EXPECT_EQ(got, "ok: 4999950000 100000 100000");
}
