// Repairing a 64 KB model answer cut inside a string, against one parse of
// the whole answer, alternated in one run. Two cuts: in the last of many
// actions (earlier objects of the same shape hold the candidate that reads)
// and in the first object after a long list of strings (no earlier cut can
// read, so every cut point is a candidate for the plain form). The repair
// is timed as built and in its plain form that reads every cut point.
// Prints the medians, the ratios (goal: within 10x of the whole parse) and
// the load.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "core/json/json.hpp"
#include "secretary/pipeline/answers.hpp"

using namespace pelunox;
namespace pipeline = pelunox::secretary::pipeline;

namespace {

constexpr std::size_t kTarget = 64 * 1024;

// An analysis envelope of about 64 KB; `head` is everything before the
// string that is cut, `tail` the rest of the complete answer.
struct Answer {
    std::string head;
    std::string tail;
    std::string whole() const { return head + tail; }
    std::string cut() const { return head + "The model stopped in the midd"; }
};

Answer many_actions()
{
    std::string s = R"({"done": true, "explore": "", "analysis": {"kind": "messenger", "summary": "A chat app.", )"
                    R"("inputs": [{"id": "chats", "title": "Chat list", "description": "Rows of the chat list"}], )"
                    R"("actions": [)";
    for (int i = 0; s.size() < kTarget; ++i)
        s += R"({"name": "action_)" + std::to_string(i) +
             R"(", "title": "Action", "goal": "Open the \"menu\" and choose the entry", "args": [{"name": "to", )"
             R"("description": "The peer", "required": true}]}, )";
    s += R"({"name": "last_action", "goal": ")";
    return {s, R"(The model stopped in the middle of this goal."}]}})"};
}

Answer strings_then_new_object()
{
    std::string s = R"({"done": true, "explore": "", "analysis": {"kind": "messenger", "notes": [)";
    for (int i = 0; s.size() < kTarget; ++i)
        s += "\"note " + std::to_string(i) + " about the \\\"chat\\\" list\", ";
    s += R"("last note"], "inputs": [{"id": ")";
    return {s, R"(The model stopped in the middle of this id."}]}})"};
}

struct Figures {
    double whole, repair, plain;
};

Figures measure(const Answer& a, int rounds, int plain_every, bool& wrong)
{
    const std::string whole = a.whole(), cut = a.cut();
    const auto expected = pipeline::detail::repair_truncated_json_trying_every_cut(cut);
    wrong = wrong || !parse_json(whole) || pipeline::repair_truncated_json(cut) != expected;
    std::vector<double> whole_ms, repair_ms, plain_ms;
    for (int i = 0; i < rounds + 1; ++i) {
        double w = bench::time_ms([&] { wrong = wrong || !parse_json(whole); });
        double r = bench::time_ms([&] { wrong = wrong || pipeline::repair_truncated_json(cut) != expected; });
        double p = -1;
        if (i % plain_every == 0)
            p = bench::time_ms([&] { (void)pipeline::detail::repair_truncated_json_trying_every_cut(cut); });
        if (i == 0)
            continue;  // the first round warms the allocator and caches
        whole_ms.push_back(w);
        repair_ms.push_back(r);
        if (p >= 0)
            plain_ms.push_back(p);
    }
    return {bench::median(whole_ms), bench::median(repair_ms), bench::median(plain_ms)};
}

void print(const char* title, const Answer& a, const Figures& f)
{
    std::printf("%s (%zu bytes cut, repaired: %s)\n", title, a.cut().size(),
                pipeline::repair_truncated_json(a.cut()) ? "an object" : "none");
    std::printf("  one parse of the whole answer: %9.3f ms\n", f.whole);
    std::printf("  repair_truncated_json:         %9.3f ms  ratio %7.2f (goal: within 10)\n", f.repair,
                f.repair / f.whole);
    std::printf("  plain form, every cut point:   %9.3f ms  ratio %7.2f\n", f.plain, f.plain / f.whole);
}

}  // namespace

int answer_repair_bench_main(int, char**)
{
    bool wrong = false;
    const double load_before = bench::load_average();
    const Answer a = many_actions(), b = strings_then_new_object();
    const Figures fa = measure(a, 41, 1, wrong);
    const Figures fb = measure(b, 41, 8, wrong);
    std::printf("repair of a cut 64 KB answer vs one parse of the whole, medians of alternated rounds "
                "(load %.2f -> %.2f)\n",
                load_before, bench::load_average());
    print("cut in the last of many actions", a, fa);
    print("cut in the first object after a list of strings", b, fb);
    if (wrong)
        std::fprintf(stderr, "a parse failed or the two forms of the repair disagreed\n");
    return wrong ? 1 : 0;
}
