// The store's list of a session's messages: its look-up by id, its total
// cost and the sums of the sizes it keeps beside its records against a plain
// walk of the same records, through every change the list offers, with ids
// that repeat (as a hand-edited file can hold).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "stores/session_file.hpp"

using namespace pelunox;
using namespace pelunox::stores;

namespace {

models::Message message(std::string id, double cost)
{
    models::Message m;
    m.id = std::move(id);
    m.role = "assistant";
    m.cost = cost;
    return m;
}

std::optional<size_t> first_with(const std::vector<models::Message>& v, const std::string& id)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].id == id)
            return i;
    return std::nullopt;
}

double summed(const std::vector<models::Message>& v)
{
    double total = 0.0;
    for (const auto& m : v)
        total += m.cost;
    return total;
}

// Two measures of the records: by cost (marked from a cost of 1), and by id
// (marked when it ends in 0).
MessageSize by_cost(const models::Message& m)
{
    return {static_cast<size_t>(std::llround(m.cost * 1000)), 1 + m.id.size(), m.cost >= 1 ? size_t{1} : size_t{0}};
}

MessageSize by_id(const models::Message& m) { return {m.id.size(), 0, m.id.ends_with('0') ? size_t{1} : size_t{0}}; }

// Every run of the list summed, and the newest mark before every place,
// against a walk of the records.
void expect_sums_match(const MessageList& list, const std::vector<models::Message>& model, MessageMeasure measure,
                       const std::string& step)
{
    const size_t n = model.size();
    std::vector<MessageSize> walked(1);
    for (const auto& m : model)
        walked.push_back(walked.back() + measure(m));
    for (size_t from = 0; from <= n + 1; ++from)
        for (size_t to = from; to <= n + 1; ++to)
            ASSERT_EQ(list.measured(measure, from, to), walked[std::min(to, n)] - walked[std::min(from, n)])
                << step << ", messages " << from << " to " << to;
    for (size_t before = 0; before <= n + 1; ++before) {
        std::optional<size_t> newest;
        for (size_t i = std::min(before, n); i-- > 0 && !newest;)
            if (measure(model[i]).marks)
                newest = i;
        ASSERT_EQ(list.last_marked(measure, before), newest) << step << ", marked before " << before;
    }
}

// Every id the list may hold, and one it never holds.
void expect_list_matches(MessageList& list, const std::vector<models::Message>& model, size_t ids,
                         const std::string& step, MessageMeasure measure = by_cost)
{
    ASSERT_EQ(list.size(), model.size()) << step;
    for (size_t i = 0; i < model.size(); ++i)
        ASSERT_EQ(list[i].id, model[i].id) << step;
    for (size_t n = 0; n <= ids; ++n) {
        std::string id = fmt::format("m{}", n);
        EXPECT_EQ(list.find(id), first_with(model, id)) << step << ", looking up " << id;
    }
    EXPECT_EQ(list.find("elsewhere"), std::nullopt) << step;
    // The very same figure as the walk, not merely a close one.
    EXPECT_EQ(list.total_cost(), summed(model)) << step;
    expect_sums_match(list, model, measure, step);
}

struct Op {
    enum Kind { Push, Edit, TakeFrom, Erase } kind;
    std::string id;   // Push, Erase
    size_t at = 0;    // Edit, TakeFrom
    double cost = 0;  // Push, Edit
};

void apply(MessageList& list, std::vector<models::Message>& model, const Op& op)
{
    switch (op.kind) {
    case Op::Push:
        list.push_back(message(op.id, op.cost));
        model.push_back(message(op.id, op.cost));
        break;
    case Op::Edit:
        list.edit(op.at).cost = op.cost;
        model[op.at].cost = op.cost;
        break;
    case Op::TakeFrom: {
        auto taken = list.take_from(op.at);
        std::vector<models::Message> expected(model.begin() + static_cast<std::ptrdiff_t>(std::min(op.at, model.size())),
                                              model.end());
        model.resize(std::min(op.at, model.size()));
        ASSERT_EQ(taken.size(), expected.size());
        for (size_t i = 0; i < taken.size(); ++i)
            EXPECT_EQ(taken[i].id, expected[i].id);
        break;
    }
    case Op::Erase: {
        size_t before = model.size();
        std::erase_if(model, [&](const models::Message& m) { return m.id == op.id; });
        EXPECT_EQ(list.erase_id(op.id), before - model.size());
        break;
    }
    }
}

TEST(MessageList, LookUpTotalAndSumsFollowEveryChange)
{
    struct Case {
        const char* name;
        std::vector<Op> ops;
    };
    const std::vector<Case> cases = {
        {"the mark moves to an older message and back",
         {{Op::Push, "m0", 0, 2},
          {Op::Push, "m1", 0, 0.5},
          {Op::Push, "m2", 0, 3},
          {Op::Edit, "", 2, 0.5},
          {Op::Edit, "", 1, 4},
          {Op::Erase, "m1"},
          {Op::Push, "m3", 0, 1}}},
        {"appended, the newest costed again",
         {{Op::Push, "m0", 0, 0.1},
          {Op::Push, "m1", 0, 0.2},
          {Op::Push, "m2", 0, 0.3},
          {Op::Edit, "", 2, 0.7},
          {Op::Push, "m3", 0, 1e-9},
          {Op::Edit, "", 3, 0.3}}},
        {"an early message costed again after the total was taken",
         {{Op::Push, "m0", 0, 0.1}, {Op::Push, "m1", 0, 0.2}, {Op::Push, "m2", 0, 0.3}, {Op::Edit, "", 0, 5.5}}},
        {"a repeated id answers its first place until that one goes",
         {{Op::Push, "m0", 0, 1},
          {Op::Push, "m1", 0, 2},
          {Op::Push, "m0", 0, 3},
          {Op::Push, "m2", 0, 4},
          {Op::TakeFrom, "", 2},
          {Op::Push, "m0", 0, 5},
          {Op::Erase, "m0"},
          {Op::Push, "m0", 0, 6}}},
        {"a message removed from the middle moves the later ones",
         {{Op::Push, "m0", 0, 0.5},
          {Op::Push, "m1", 0, 0.25},
          {Op::Push, "m2", 0, 0.125},
          {Op::Push, "m3", 0, 1},
          {Op::Erase, "m1"},
          {Op::Edit, "", 2, 3},
          {Op::Push, "m1", 0, 0.75}}},
        {"the last message refused, then sent again",
         {{Op::Push, "m0", 0, 0.3}, {Op::Push, "m1", 0, 0.6}, {Op::Erase, "m1"}, {Op::Push, "m1", 0, 0.6}}},
        {"truncated to nothing and written anew",
         {{Op::Push, "m0", 0, 0.1},
          {Op::Push, "m1", 0, 0.2},
          {Op::TakeFrom, "", 0},
          {Op::Push, "m1", 0, 0.4},
          {Op::TakeFrom, "", 5},
          {Op::Erase, "m4"}}},
    };
    for (const auto& c : cases) {
        MessageList list;
        std::vector<models::Message> model;
        for (size_t i = 0; i < c.ops.size(); ++i) {
            apply(list, model, c.ops[i]);
            expect_list_matches(list, model, 4, fmt::format("{}, after step {}", c.name, i));
        }
    }
}

// The sums are taken only now and then, over part of the list, while the
// changes go on: what was summed before a change is never given after it.
TEST(MessageList, SumsTakenBetweenChangesFollowThem)
{
    std::vector<models::Message> model;
    for (size_t i = 0; i < 30; ++i)
        model.push_back(message(fmt::format("m{}", i), 0.1 * static_cast<double>(i)));
    MessageList list(model);
    std::mt19937 rng(11);
    for (int step = 0; step < 3000; ++step) {
        Op op;
        const size_t pick = rng() % 10;
        const double cost = static_cast<double>(rng() % 300) / 100.0;
        if (pick < 4 || model.empty())
            op = {Op::Push, fmt::format("m{}", rng() % 40), 0, cost};
        else if (pick < 8)
            op = {Op::Edit, "", rng() % model.size(), cost};
        else if (pick < 9)
            op = {Op::TakeFrom, "", rng() % (model.size() + 1)};
        else
            op = {Op::Erase, fmt::format("m{}", rng() % 40)};
        apply(list, model, op);
        // One run, and the newest mark before a place, now and then.
        if (rng() % 3 == 0) {
            const size_t to = rng() % (model.size() + 1), from = rng() % (to + 1);
            MessageSize walked;
            for (size_t i = from; i < to; ++i)
                walked += by_cost(model[i]);
            ASSERT_EQ(list.measured(&by_cost, from, to), walked) << "step " << step;
            std::optional<size_t> newest;
            for (size_t i = to; i-- > 0 && !newest;)
                if (by_cost(model[i]).marks)
                    newest = i;
            ASSERT_EQ(list.last_marked(&by_cost, to), newest) << "step " << step;
        }
    }
    expect_sums_match(list, model, by_cost, "at the end");
    // Another measure measures every message again, and the first one after it.
    expect_sums_match(list, model, by_id, "by id");
    expect_sums_match(list, model, by_cost, "by cost again");
}

TEST(MessageList, ReadListAndLongMixOfChangesAgreeWithTheWalk)
{
    // A list read from a file (ids repeating), then a long run of every kind
    // of change at random places.
    std::vector<models::Message> model;
    for (size_t i = 0; i < 40; ++i)
        model.push_back(message(fmt::format("m{}", i % 25), 0.01 * static_cast<double>(i)));
    MessageList list(model);
    expect_list_matches(list, model, 30, "as read");
    std::mt19937 rng(7);
    for (int step = 0; step < 2000; ++step) {
        Op op;
        size_t pick = rng() % 10;
        double cost = static_cast<double>(rng() % 1000) / 7.0;
        if (pick < 5 || model.empty())
            op = {Op::Push, fmt::format("m{}", rng() % 30), 0, cost};
        else if (pick < 8)
            op = {Op::Edit, "", rng() % model.size(), cost};
        else if (pick < 9)
            op = {Op::TakeFrom, "", model.size() - std::min<size_t>(model.size(), rng() % 4)};
        else
            op = {Op::Erase, fmt::format("m{}", rng() % 30)};
        apply(list, model, op);
        if (step % 7 == 0)
            expect_list_matches(list, model, 30, fmt::format("step {}", step), step % 5 == 0 ? by_id : by_cost);
    }
    expect_list_matches(list, model, 30, "at the end");
}

}  // namespace
