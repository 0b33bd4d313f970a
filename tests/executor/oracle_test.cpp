// Programs inside the subset where the language gives Python's answer: each
// runs under the interpreter and under Debian's python3, and the printed
// output, the final answer and success or failure must agree.
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "executor/exec.hpp"
#include "python_oracle.hpp"

using namespace pelunox;
using namespace pelunox::executor;

namespace {

const std::vector<std::string_view> kPrograms = {
    // numbers
    "print(5 + 3, 7 / 2, 2.5 * 4, 10 - 2.5, 0.1 + 0.2, 7.5 // 2, 2 ** 0.5)",
    "print(1.0 / 3, 100.0, 3.0 * 1.5, -2.5, 6.0 if False else 6.25)",
    "x = 10\nx += 5\nx *= 2\nprint(x)",
    "print(3 > 2, 2 >= 2, 1 == 1.0, 'a' < 'b', 'abc' < 'abd', 2 != 3)",
    "print(0 or 'x', '' and 'y', not [], [] or [1, 2], None or 0)",
    "print(3 if 1 > 2 else 4, 'yes' if 'a' in 'cat' else 'no')",
    "print(int(' 42 '), int(3.9), int(-3.9), float(' 2.5 '), str(12), bool(''), bool('x'))",
    "print(round(2.567, 2), round(7), abs(-5), abs(-2.5), max(3, 7), min(4, 2, 8), max([3, 9, 2]))",
    "print(sum([1.5, 2.5]), len([1, 2, 3]), list(range(5)), list(range(5, 0, -2)), list(range(2, 8, 3)))",
    // strings
    "s = 'héllo wörld'\nprint(len(s), s[1], s[-1], s.upper(), s.find('l'), s.find('ö'), s.count('l'))",
    "print('straße'.upper(), 'İ'.lower() == '\\u0069\\u0307', 'ΣΑΣ'.lower(), 'hELLO wORLD'.capitalize())",
    "print('  pad  '.strip() + '|', '  pad  '.lstrip() + '|', '  pad  '.rstrip() + '|')",
    "for t in [' \\t\\x0b\\x0c\\r\\na b\\n ', ' \\n ', '', 'x', '\\u00a0x\\u3000', ' \\u00e9 ']:\n"
    "    print('|' + t.strip() + '|' + t.lstrip() + '|' + t.rstrip() + '|', len(t.strip()))",
    "parts = 'a,,b'.split(',')\nprint(len(parts), '-'.join(parts), '+'.join(' x  y '.split()))",
    "print('aXbX'.replace('X', '-'), 'ab'.replace('', '.'), 'aaa'.count('aa'), 'abc'.count(''))",
    "print('ab'.startswith('a'), 'ab'.endswith('a'), '12'.isdigit(), 'ab' * 3, 'x' * 0 == '')",
    "print('\\u00e9\\x41\\t|', r'\\n', len(r'\\n'), '''multi\nline''', \"it's\")",
    "s = ''\nfor i in range(5):\n    s = s + str(i)\nprint(s)",
    "s = 'ab'\ns += 'cd'\nprint(s)",
    "for ch in 'héllo':\n    print(ch)",
    // Characters by position in long texts of one- to four-byte characters,
    // around the marks every 16th character, from either end, after the text grows;
    // past its end, an error.
    "t = ''\nletters = ['a', 'é', '中', '𝄞', 'b']\nfor k in range(60):\n    for c in letters:\n        t += c\nout = "
    "''\n"
    "for i in [0, 1, 15, 16, 17, 31, 32, 63, 64, 65, 127, 128, 129, 200, 299, -1, -16, -17, -64, -65, -300]:\n    out "
    "+= t[i]\n"
    "print(out, len(t))\nu = t\nt += 'zé'\nprint(t[300], t[301], t[-1], t[64], u[-1], len(u))\n"
    "w = 'x' * 70 + 'ë'\nprint(w[70], w[69], w[-1])\nw += '中'\nprint(w[71], w[-2])",
    "t = 'ë' * 100 + 'abc'\nn = 0\nfor i in range(len(t)):\n    if t[i] == 'ë':\n        n += 1\nprint(n, t[-3], "
    "t[102])",
    "t = 'ë' * 100 + 'abc'\nprint(t[103])",
    // A character by position compared with a literal: in order, from the
    // end, by jumps back and forth, unequal, of a text that is no variable;
    // past the end, an error.
    "t = ('ab' + 'é' * 3 + '中') * 30\nn = 0\nm = 0\nfor i in range(len(t)):\n    if t[i] == 'é':\n        n += 1\n"
    "    if t[i] != 'a':\n        m += 1\nback = 0\nfor i in range(1, len(t) + 1):\n    if t[-i] == '中':\n"
    "        back += 1\njumps = ''\nfor i in [17, 18, 19, 5, 6, 100, 101, 99, 179, 0, 1, 16, 15, 33]:\n"
    "    if t[i] == 'é':\n        jumps += '.'\n    else:\n        jumps += t[i]\n"
    "print(n, m, back, jumps, t[179] == '中', ('x' + t)[3] == 'é', [t][0][2] == 'é', t[2] == 'éé', t[-1] != '中')",
    "t = 'aé' * 20\nprint(t[40] == 'a')",
    // The characters of a loop kept past their round, changed in the body,
    // and the variable after a break.
    "seen = []\nfor ch in 'aé中𝄞b':\n    seen += [ch]\n    if ch == '中':\n        kept = ch\nlast = ''\n"
    "for ch in 'xyzé':\n    ch = ch + '!'\n    last += ch\nfor ch in 'abécd':\n    if ch == 'é':\n        break\n"
    "print('-'.join(seen), kept, last, ch, len(seen[3]), seen[1] == 'é')",
    // Keys of every kind looked up in a dict of more than a few, in order.
    "d = {'a': 1, 'b': 2, 3: 'three', 4.5: 'f', True: 't', None: 'n', 'é': 5, 'x1': 6, 'x2': 7, 'x3': 8, 0.0: 'zero', "
    "'x4': 9}\nprint(d['a'], d[3], d[4.5], d[None], d['é'], d[True], d.get('x4'), d.get('zz', 'no'), d.get('x2', 0))\n"
    "print('x3' in d, 'q' in d, -0.0 in d, d[-0.0], 4.5 in d, None in d, 'b' in d, len(d))\n"
    "for k in d:\n    print(k, d[k])\nks = list(d.keys())\nprint(len(ks), ks[0], ks[6], ks[-1], list(d.values())[-3], "
    "list(d.items())[2][1])",
    "name = 'Ada'\nn = 3\nprint(f'{name} has {n} items', f\"{'q'}\", f'{True}', f'{-4}', f'{2.5}')",
    "print('ell' in 'hello', 'z' in 'hello', 'ab' + 'cd')",
    // `in` of texts short and long, at either end, partly matching; `and`
    // and `or` answering one of their operands, in conditions and values.
    "long = 'ab' * 40 + 'key'\nfor t in ['key', 'ke', 'a key', 'kekey', 'kex', '', long, long + 'x']:\n"
    "    print('key' in t, '' in t, 'y' in t, t in 'a key', long in t)",
    "part = ' key '\nif part and 'key' in part:\n    print('yes')\nif '' or part.strip() == 'x':\n    print('no')\n"
    "v = part or 'none'\nw = '' or part\nprint(v + '|', w + '|', part and 5, 0 and part, [] or [] or 'z', part)",
    // Splitting on spaces, with words and gaps of every length so that they
    // start and end at every offset of the eight-byte blocks the scan reads.
    "words = ['a', 'bcdefgh', 'ijklmnop', 'qrstuvwxy', 'z', 'abcdefghijklmnopq', 'rs']\n"
    "gaps = [' ', '\\t', '\\n\\n', '\\x0b', '\\x0c\\r', '        ', '         ', '   ']\ntext = ''\n"
    "for g in gaps:\n    for w in words:\n        text += g + w\n        print(len(text.split()), "
    "'|'.join((text + g).split()), '|'.join(text.split()) == '|'.join((g + text).split()))",
    "print('|'.join('  '.split()), len('abcdefgh'.split()), '|'.join(' abcdefgh  ijklmnopq'.split()))",
    // Replacing and splitting on one byte or more, with and without a match.
    "t = 'a;b;;c;'\nprint('|'.join(t.replace(';', '\\n').split('\\n')), len(t.replace(';', 'é')), t.replace('x', "
    "'y'))\n"
    "print('|'.join(t.split(';')), '|'.join('a--b----c'.split('--')), '|'.join(''.split(',')), "
    "'a--b'.replace('--', ';'), 'aXbX'.replace('X', ''))",
    "print('ab' * 5, len('xyz' * 1000), len('é' * 7), 'q' * 1, 'xy' * 3 + '|')",
    "t = 'a;b;;c;' * 7 + ';x'\nprint(len(t.split(';')), '|'.join(t.split(';')), len(t.replace(';', '--')), "
    "t.replace(';', 'é').count('é'), '|'.join(t.replace(';', '\\n').split('\\n')))",
    // Sums of texts whose left part was worked out for the sum alone, some
    // of which share the text of a variable.
    "s = 'ab'\ne = 'é'\nt = s.strip() + 'c' + 'd'\nu = s.lower() + s + s\nw = e.strip() + e + 'x'\n"
    "print(s, t, u, w, len(w), len('x' + e + e), s)",
    // Sorting lists made of long ordered stretches: ascending and descending
    // blocks, repeated texts across blocks, in both directions.
    "up = []\nfor b in ['k', 'c', 'x', 'c']:\n    for i in range(60):\n        up += [b + str(100 + i)]\n"
    "down = list(reversed(up))\nfor xs in [up, down, up + down, down + up + ['a', 'zz', 'k130']]:\n"
    "    print('|'.join(sorted(xs)))\n    print('|'.join(sorted(xs, reverse=True)))",
    "print(''.join(sorted('the quick brown fox jumps over the lazy dog')), ''.join(sorted('zyxabc', reverse=True)))",
    // lists and dicts
    "xs = [3, 1, 2]\nprint(xs, xs[0], xs[-1], len(xs), 2 in xs, 5 in xs, xs + [4])",
    "print(sorted([10, 9, 100]), sorted([3, 1, 2], reverse=True), sorted([2.5, 1, 3]))",
    "print(sorted([[2, 1], [1, 5], [2, 0]]), '-'.join(sorted(['b', 'c', 'a'])), '-'.join(sorted('cab')))",
    "pairs = [[2, 'b'], [10, 'a'], [2, 'a']]\nfor p in sorted(pairs):\n    print(p[0], p[1])",
    // Texts that share their first eight bytes or more, that are heads of one
    // another, that repeat, that are empty or not ASCII (code-point order).
    "ws = ['abcdefghZ', 'abcdefgh', 'abcdefghA', '', 'abcdefgh', 'abcdefg', 'z', 'Z', '\\u00e9', 'e\\u0301', "
    "'😀', '\\uffff', 'a\\x00', 'a']\nprint('|'.join(sorted(ws)))\nprint('|'.join(sorted(ws, reverse=True)))",
    // Repeats of texts about sixteen bytes long that agree in their first
    // eight or sixteen: longer and shorter ones, NUL bytes where the others
    // end; all of sixteen bytes or fewer, then some longer; a few kinds and
    // many.
    "short = ['abcdefghijklmnop', 'abcdefghijklmno', 'abcdefghijklmno\\x00', 'abcdefgh', 'abcdefgh\\x00', "
    "'abcdefghA', 'abcdefgh\\x00\\x00', '\\u00e9', '\\u00e9\\u00e9', 'b', '', 'Z', 'abcdefghijklmnoZ']\n"
    "long = short + ['abcdefghijklmnopq', 'abcdefghijklmnop\\x00', 'abcdefghijklmnopZZ', "
    "'abcdefghijklmno\\x00\\x00x', 'abcdefghijklmno\\u00e9']\n"
    "many = []\nfor i in range(300):\n    many += ['k' + str(i * 37)]\n"
    "for base in [short, long, many]:\n    ws = []\n    for r in range(40):\n        for w in base:\n"
    "            ws += [w]\n    for xs in [sorted(ws), sorted(ws, reverse=True)]:\n        out = []\n"
    "        for w in xs:\n            out += [str(len(w)) + w.replace('\\x00', '0')]\n"
    "        print(len(out), '|'.join(out))",
    // Repeats of one text through a variable beside an equal text of its
    // own, sorted both ways; the lists they came from let go before the
    // sorted ones are read, and the other way round; a list held by several
    // lists let go of by each.
    "kinds = []\nfor k in range(40):\n    kinds += ['w' + str(k * 7919 + 150000)]\ntwin = 'w' + str(150000)\n"
    "words = []\nfor r in range(30):\n    for k in kinds:\n        words += [k]\n    words += [twin]\n"
    "up = sorted(words)\ndown = sorted(words, reverse=True)\nwords = []\nkinds = []\ntwin = ''\n"
    "print(len(up), up[0], up[30], up[31], up[-1], '|'.join(up))\nup = []\nprint(len(down), down[0], down[-1], "
    "'|'.join(down))\nagain = []\nfor w in down:\n    again += [w]\nagain = sorted(again)\ndown = []\n"
    "print(again[0], again[-1], again[30] == again[29], len(again))\n"
    "row = [1, 'a']\nrows = []\nfor i in range(5):\n    rows += [row]\nrows = 0\ngrid = [row, row, [2]]\n"
    "row = 0\nprint(grid[0][1], grid[1][0], len(grid))\ngrid = 0\nprint(rows, row)",
    // A number's text beside others: signs, widths, beside a text not all
    // ASCII; the texts of truth values, of floats and of None are no numbers.
    "for n in [0, 7, -5, 10, -123456789, 2 ** 62, -(2 ** 62), 9007199254740993]:\n    t = str(n) + '\u00e9'\n"
    "    print(t, len(t), t[-1], t[0], len(str(n)), str(n) == str(n * 1), str(n) < str(n) + '0')\n"
    "print(str(True), str(False), str(2.5), str(-0.0), str(None), str(1 == 1) + str(3), len(str(True)))",
    "print([1, 2, 3].pop(), list(reversed([1, 2])), '-'.join(reversed(['a', 'b'])), '-'.join(list('abc')))",
    "for pair in enumerate(['a', 'b']):\n    print(pair[0], pair[1])\nfor row in zip([1, 2, 3], [4, 5]):\n    "
    "print(row[0] + row[1])",
    "d = {'a': 1, 'b': 2}\nprint(d['a'], 'a' in d, 'z' in d, 1 in d, len(d), d.get('z', 0), d.get('b'))",
    "d = {'a': 1, 'b': 2}\nfor k in d:\n    print(k, d[k])\nfor kv in d.items():\n    print(kv[0], "
    "kv[1])\nprint('-'.join(d.keys()), sum(d.values()) + 0.5)",
    "print({1: [2, 3]}, [[1, 2], [3]], [True, None, 1.5])",
    "lst = []\nfor i in range(4):\n    lst = lst + [i * i]\nprint(lst)",
    "lst = [0]\nlst += [1, 2]\nprint(lst, len(lst))",
    "t = (1, 2)\nprint(t[0], len(t), t[-1])",
    "print(all([1, 2]), any([0, '']), all([]), any([0, 'x']))",
    // Loops over a list made for the loop alone and over a variable's list
    // that the body replaces: the elements and the variable after the loop.
    "keep = []\nfor w in 'a bb c'.split():\n    keep += [w]\n    last = w\nprint('|'.join(keep), last, w)\n"
    "ws = 'x y'.split()\nfor w in ws:\n    ws = ['z']\n    print(w)\nprint(w, '|'.join(ws))\n"
    "for w in ['p', 'q'] + ['r']:\n    if w == 'q':\n        break\nelse:\n    print('no')\nprint(w)",
    // Loops over the parts of a split made one at a time: parts the body
    // keeps, a loop variable the body replaces or whose text is split again,
    // a loop over the split of its own variable, texts not all ASCII, empty
    // parts, and the variable after the loop and after a break.
    "w = 'a,b,,c'\nkept = []\nprev = ''\nfor w in w.split(','):\n    kept += [w]\n    pair = prev + '/' + w\n"
    "    prev = w\n    for c in (w + ' x').split():\n        pair += c\n    print(pair, len(w))\n"
    "print('|'.join(kept), w, prev)\nt = 'a b'\nfor w in t.split():\n    t += ' c'\n    print(w, t)",
    "for line in 'é;ab;;ü;'.split(';'):\n    print('|' + line + '|', len(line))\nprint(line == '')\n"
    "for t in ' \\t one  two\\nthree \\x0c'.split():\n    if t == 'two':\n        break\nprint(t)\n"
    "for part in 'x--y----z'.split('--'):\n    part = part + '!'\n    print(part)\nprint(part)\n"
    "d = {}\nfor k in 'p q p r'.split(' '):\n    d = {'last': k, 'before': d}\n"
    "print(d['last'] + d['before']['last'] + d['before']['before']['last'] + d['before']['before']['before']['last'])\n"
    "for e in ''.split(','):\n    print('[' + e + ']')\nfor e in ''.split():\n    print('never')\nprint(e == '')",
    "for w in 'a b'.split():\n    pass\nelse:\n    print('else', w)\nfor w in 'a,b'.split(','):\n    if w == 'a':\n"
    "        continue\n    print(w)\nelse:\n    print('else too')\nfor w in 'a b c'.split(' '):\n    if w == 'b':\n"
    "        final_answer(w)\nprint('never')",
    // Counting the words of a split: spaces of every kind, at either end or
    // none, texts not all ASCII, a receiver made on the spot, a split at a
    // separator; of a number, an error.
    "for t in ['', '   ', 'one', ' a  b\\tc\\nd\\x0be\\x0cf\\rg k ', 'x' * 40 + ' y' * 30, "
    "'caf\\u00e9 na\\u00efve', 'a\\u00a0b\\u3000c d', 'a,b,,c']:\n"
    "    n = len(t.split())\n    c = 0\n    c += len(t.strip().split())\n    c += len(t.split(',')) * 100\n"
    "    print(n, c, len(t.split()), len((t + ' z').split()) == n + 1)\n"
    "words = 'p q r'\nn = len(words.split()) + len(words.split())\nprint(n, words)",
    "m = 5\nprint(len(m.split()))",
    // Stripping into a variable: one that shares its text with another, one
    // stripped into itself, texts with Unicode spaces, results kept in a list.
    "a = '  x y  '\nb = a\na = a.strip()\nprint('|' + a + '|' + b + '|')\nc = ' \\u3000z\\u00a0é '\n"
    "for i in range(3):\n    s = c.strip()\n    t = c.lstrip()\n    u = c.rstrip()\n"
    "    print('|' + s + '|' + t + '|' + u + '|', len(s), len(t), len(u))\nkeep = []\n"
    "for line in ['  p ', 'q', ' r  ', '', '   ', 'é ', '\\u2003']:\n    part = line.strip()\n    keep += [part]\n"
    "    line = line.rstrip()\n    print('|' + part + '|' + line + '|', len(part), len(line))\n"
    "print('|'.join(keep), len(keep[5]))\nv = ' k '.upper().strip()\nw = v.strip()\nprint(v + w, v == w)",
    // control flow
    "x = 5\nif x > 10:\n    print('big')\nelif x > 3:\n    print('mid')\nelse:\n    print('small')",
    "for i in range(10):\n    if i == 2:\n        continue\n    if i == 5:\n        break\n    print(i)",
    "for i in [1, 2]:\n    pass\nelse:\n    print('loop done')\nfor i in [1, 2]:\n    if i == 1:\n        "
    "break\nelse:\n    print('not printed')\nprint('after')",
    "for i in []:\n    print(i)\nelse:\n    print('empty loop else')",
    "try:\n    x = undefined_name\nexcept:\n    print('caught')\nprint('continues')",
    "try:\n    x = 1\nexcept NameError:\n    print('no')\nelse:\n    print('else ran')\nfinally:\n    print('finally "
    "ran')\nprint('end')",
    "try:\n    print('body')\nfinally:\n    print('cleanup')\nprint('after')",
    "try:\n    x = 1 / 0\nexcept ZeroDivisionError as e:\n    print('div')\nfinally:\n    print('fin')",
    "try:\n    y = missing\nfinally:\n    print('cleanup before failing')",
    "total = 0\nfor row in [[1, 2], [3, 4]]:\n    for v in row:\n        if v % 2 == 0:\n            total += "
    "v\nprint(total)",
    "if True:\n    if False:\n        print('a')\n    else:\n        print('b')",
    "import json\nfrom os import path\nprint('imports are accepted')",
    "value = (1 +\n    2 +\n    3)\nprint(value)\ntotal = 4 + \\\n    5\nprint(total)",
    "# a comment line that isn't code\nprint('comment skipped')",
    // tools and the final answer
    "r = search_web('cats', limit=3)\nprint(r)\nprint(read_file('a.txt'))",
    "print('working')\nfinal_answer('done')\nprint('never')",
    "n = 6 * 7\nfinal_answer(n)",
    "for i in range(3):\n    if i == 1:\n        final_answer(i)\nprint('never')",
    "print('no answer')",
    // errors on both sides
    "print(undefined_name)",
    "print([1, 2][5])",
    "x = 1 / 0",
    "print('a' < 1)",
    "n = 5\nm = n.strip()",
    "n = 5\nfor w in n.split(','):\n    pass",
};

std::string our_result_json(const Result<CodeOutput>& r)
{
    Json j;
    j["ok"] = r.has_value();
    if (r) {
        j["output"] = r->output;
        j["final"] = r->is_final;
        j["answer"] = r->answer.is_none() ? Json() : Json(r->answer.to_display());
    } else {
        j["error"] = r.error().message();
    }
    return j.dump();
}

}  // namespace

TEST(Oracle, ProgramsGivePythonsAnswer)
{
    std::vector<std::string> programs(kPrograms.begin(), kPrograms.end());
    // A dict of 3,000 keys of three kinds: every key found, with its own
    // value, in the order written, and the keys it lacks not found.
    std::string big = "d = {";
    for (int i = 0; i < 1000; ++i)
        big += "'k" + std::to_string(i) + "': " + std::to_string(i) + ", " + std::to_string(i * 7) + ": 'n" +
               std::to_string(i) + "', " + std::to_string(i) + ".5: " + std::to_string(-i) + ", ";
    big.resize(big.size() - 2);
    big += "}\nkeys = list(d.keys())\nfound = 0\ntotal = 0\nfor k in keys:\n    if k in d:\n        found += 1\n"
           "    v = d[k]\n    if v == d.get(k):\n        total += 1\n"
           "missing = 0\nfor k in ['k1000', 7001, 1000.5, 'k-1', 0.25, None, 'zz']:\n    if not (k in d) and d.get(k) "
           "== None:\n        missing += 1\nprint(len(d), found, total, missing, keys[0], keys[1], keys[2], keys[-1], "
           "keys[-2], d['k999'], d[6993], "
           "d[999.5])";
    programs.push_back(big);
    // Keys alike in length and first letter, looked up by the dict's own
    // texts, by texts made anew, and by texts it lacks.
    std::string alike = "d = {";
    for (int i = 0; i < 300; ++i)
        alike += (i ? ", 'k" : "'k") + std::to_string(100 + i) + "': " + std::to_string(i);
    alike += "}\nown = 0\nfor k in list(d.keys()):\n    own += d[k]\nmade = 0\nfor i in range(100, 400):\n"
             "    if 'k' + str(i) in d:\n        made += d['k' + str(i)]\nlacks = 0\n"
             "for k in ['k400', 'k099', 'j100', 'k1000', 'k10', '']:\n    if not (k in d) and d.get(k, -1) == -1:\n"
             "        lacks += 1\nprint(own, made, lacks, d['k399'], d.get('k100'))";
    programs.push_back(alike);
    if (oracle::python_command().empty())
        GTEST_SKIP() << "python3 is not installed; the CPython comparison is skipped";
    auto expected = oracle::run_python(programs);
    ASSERT_TRUE(expected) << expected.error().message();

    for (size_t i = 0; i < programs.size(); ++i) {
        const oracle::PythonResult& py = (*expected)[i];
        PythonExecutor ex;
        auto ours = ex.execute(programs[i], oracle::oracle_tool);
        SCOPED_TRACE("program:\n" + programs[i] + "\nours: " + our_result_json(ours) +
                     "\npython: " + (py.ok ? py.output : py.error));
        ASSERT_EQ(ours.has_value(), py.ok);
        if (!ours)
            continue;  // both failed; the error texts are the language's own (exec_test.cpp)
        EXPECT_EQ(ours->output, py.output);
        EXPECT_EQ(ours->is_final, py.is_final);
        if (!py.answer)
            EXPECT_TRUE(ours->answer.is_none());
        else
            EXPECT_EQ(ours->answer.to_display(), *py.answer);
    }
}

TEST(Oracle, ADriverThatBreaksIsAnErrorNotASkip)
{
    if (oracle::python_command().empty())
        GTEST_SKIP() << "python3 is not installed";
    // SystemExit escapes the driver's per-program handler: the driver itself
    // ends with status 3 and says nothing on standard output.
    auto broken = oracle::run_python({"print('x')", "raise SystemExit(3)"});
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().message().find("the python3 driver failed"), std::string::npos)
        << broken.error().message();
    auto fine = oracle::run_python({"print('x')"});
    ASSERT_TRUE(fine) << fine.error().message();
    EXPECT_EQ(fine->at(0).output, "x");
}
