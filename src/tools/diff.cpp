#include "tools/diff.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace pelunox::tools::files {

namespace {

std::vector<std::string_view> split_keep(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

enum class Op : uint8_t { Equal, Delete, Insert };

// Myers' O(ND) shortest edit script over line ids, after the common head
// and tail are set aside. Past kMaxEdits differences the middle is written
// as one replacement (a valid, if longer, script).
constexpr int kMaxEdits = 4000;

std::vector<Op> myers(const std::vector<uint32_t>& a_all, const std::vector<uint32_t>& b_all)
{
    size_t head = 0;
    while (head < a_all.size() && head < b_all.size() && a_all[head] == b_all[head])
        ++head;
    size_t tail = 0;
    while (tail < a_all.size() - head && tail < b_all.size() - head &&
           a_all[a_all.size() - 1 - tail] == b_all[b_all.size() - 1 - tail])
        ++tail;
    const uint32_t* a = a_all.data() + head;
    const uint32_t* b = b_all.data() + head;
    const int n = static_cast<int>(a_all.size() - head - tail), m = static_cast<int>(b_all.size() - head - tail);
    std::vector<Op> ops;
    auto finish = [&](std::vector<Op> middle) {
        std::vector<Op> all(head, Op::Equal);
        all.insert(all.end(), middle.begin(), middle.end());
        all.insert(all.end(), tail, Op::Equal);
        return all;
    };
    if (n == 0 || m == 0) {
        ops.insert(ops.end(), static_cast<size_t>(n), Op::Delete);
        ops.insert(ops.end(), static_cast<size_t>(m), Op::Insert);
        return finish(std::move(ops));
    }
    const int max = std::min(n + m, kMaxEdits);
    const int offset = max + 1;
    std::vector<int> v(2 * max + 3, 0);
    // trace[d][k + d]: v before round d, for k in [-d, d].
    std::vector<std::vector<int>> trace;
    int found_d = -1;
    for (int d = 0; d <= max && found_d < 0; ++d) {
        trace.emplace_back(v.begin() + offset - d, v.begin() + offset + d + 1);
        for (int k = -d; k <= d; k += 2) {
            int x;
            if (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                x = v[offset + k + 1];
            else
                x = v[offset + k - 1] + 1;
            int y = x - k;
            while (x < n && y < m && a[x] == b[y]) {
                ++x;
                ++y;
            }
            v[offset + k] = x;
            if (x >= n && y >= m) {
                found_d = d;
                break;
            }
        }
    }
    if (found_d < 0) {
        ops.insert(ops.end(), static_cast<size_t>(n), Op::Delete);
        ops.insert(ops.end(), static_cast<size_t>(m), Op::Insert);
        return finish(std::move(ops));
    }
    int x = n, y = m;
    for (int d = found_d; d > 0; --d) {
        const auto& pv = trace[d];
        auto at = [&](int k) { return pv[k + d]; };
        int k = x - y;
        int prev_k = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
        int prev_x = at(prev_k);
        int prev_y = prev_x - prev_k;
        while (x > prev_x && y > prev_y) {
            ops.push_back(Op::Equal);
            --x;
            --y;
        }
        ops.push_back(x == prev_x ? Op::Insert : Op::Delete);
        x = prev_x;
        y = prev_y;
    }
    while (x > 0 && y > 0) {
        ops.push_back(Op::Equal);
        --x;
        --y;
    }
    std::reverse(ops.begin(), ops.end());
    return finish(std::move(ops));
}

}  // namespace

std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view label)
{
    std::string out = fmt::format("--- a/{}\n+++ b/{}\n", label, label);
    auto a = split_keep(old_text);
    auto b = split_keep(new_text);
    std::unordered_map<std::string_view, uint32_t> ids;
    auto id_of = [&](std::string_view s) { return ids.emplace(s, static_cast<uint32_t>(ids.size())).first->second; };
    std::vector<uint32_t> ia, ib;
    for (auto s : a)
        ia.push_back(id_of(s));
    for (auto s : b)
        ib.push_back(id_of(s));
    auto ops = myers(ia, ib);

    // Position (old index, new index) before each op.
    std::vector<std::pair<size_t, size_t>> pos(ops.size() + 1);
    size_t oi = 0, ni = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
        pos[i] = {oi, ni};
        if (ops[i] != Op::Insert)
            ++oi;
        if (ops[i] != Op::Delete)
            ++ni;
    }
    pos[ops.size()] = {oi, ni};

    constexpr size_t kContext = 3;
    size_t i = 0;
    while (i < ops.size()) {
        while (i < ops.size() && ops[i] == Op::Equal)
            ++i;
        if (i == ops.size())
            break;
        size_t first_change = i;
        size_t last_change = i;  // inclusive
        size_t j = i;
        while (j < ops.size()) {
            if (ops[j] != Op::Equal) {
                last_change = j;
                ++j;
                continue;
            }
            size_t run = j;
            while (run < ops.size() && ops[run] == Op::Equal)
                ++run;
            if (run == ops.size() || run - j > 2 * kContext)
                break;
            j = run;
        }
        size_t begin = first_change >= kContext ? first_change - kContext : 0;
        size_t end = std::min(ops.size(), last_change + 1 + kContext);
        size_t old_start = pos[begin].first, new_start = pos[begin].second;
        size_t old_count = 0, new_count = 0;
        std::string body;
        for (size_t k = begin; k < end; ++k) {
            std::string_view line;
            char mark;
            if (ops[k] == Op::Equal) {
                line = a[pos[k].first];
                mark = ' ';
                ++old_count;
                ++new_count;
            } else if (ops[k] == Op::Delete) {
                line = a[pos[k].first];
                mark = '-';
                ++old_count;
            } else {
                line = b[pos[k].second];
                mark = '+';
                ++new_count;
            }
            body += mark;
            body += line;
            if (line.empty() || line.back() != '\n')
                body += '\n';
        }
        out += fmt::format("@@ -{},{} +{},{} @@\n", old_count ? old_start + 1 : old_start, old_count,
                           new_count ? new_start + 1 : new_start, new_count);
        out += body;
        i = end;
    }
    return out;
}

std::pair<uint64_t, uint64_t> diff_stats(std::string_view patch)
{
    uint64_t add = 0, del = 0;
    bool in_hunk = false;
    size_t start = 0;
    while (start < patch.size()) {
        size_t nl = patch.find('\n', start);
        std::string_view line = patch.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? patch.size() : nl + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (line.starts_with("@@")) {
            in_hunk = true;
            continue;
        }
        if (!in_hunk && (line.starts_with("---") || line.starts_with("+++")))
            continue;
        if (line[0] == '+')
            ++add;
        else if (line[0] == '-')
            ++del;
    }
    return {add, del};
}

}  // namespace pelunox::tools::files
