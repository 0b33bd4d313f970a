#include "guard/shell_words.hpp"

#include <algorithm>
#include <array>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "guard/text.hpp"

namespace pelunox::guard {

namespace {

// How deep the guard follows commands inside commands.
constexpr int kMaxDepth = 8;

bool is_ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool contains(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// For a $'...' quote opening at `i` (the "$"): the index of its closing
// quote, past the backslash escapes inside; npos when it never closes.
// Otherwise i itself.
size_t ansi_c_close(std::string_view text, size_t i)
{
    if (text[i] != '$' || i + 1 >= text.size() || text[i + 1] != '\'')
        return i;
    for (size_t j = i + 2; j < text.size(); ++j) {
        if (text[j] == '\\')
            ++j;
        else if (text[j] == '\'')
            return j;
    }
    return std::string_view::npos;
}

// The last path component of a word, or the whole word when it has none.
std::string file_name_of(std::string_view word)
{
    std::string_view w = word;
    while (w.size() > 1 && w.back() == '/')
        w.remove_suffix(1);
    auto slash = w.rfind('/');
    std::string_view name = slash == std::string_view::npos ? w : w.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::string(word);
    return std::string(name);
}

// Index of the ")" closing the "(" at `open`, honouring quotes, backslashes
// and backticks; npos when it is never closed.
size_t find_close(std::string_view text, size_t open)
{
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') {
            ++i;
        } else if (c == '$' && ansi_c_close(text, i) != i) {
            i = ansi_c_close(text, i);
            if (i == std::string_view::npos)
                return i;
        } else if (c == '\'') {
            auto end = text.find('\'', i + 1);
            if (end == std::string_view::npos)
                return std::string_view::npos;
            i = end;
        } else if (c == '"' || c == '`') {
            size_t j = i + 1;
            while (j < text.size() && text[j] != c)
                j += text[j] == '\\' ? 2 : 1;
            if (j >= text.size())
                return std::string_view::npos;
            i = j;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0)
                return i;
        }
    }
    return std::string_view::npos;
}

// The bodies of the command substitutions, backticks and process
// substitutions of a text (outermost level; nested ones are found when the
// bodies are read in turn). Arithmetic expansion is no command, but the
// substitutions inside it are. False when one of them is never closed.
bool find_substitutions(std::string_view text, std::vector<std::string>& bodies)
{
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        char next = i + 1 < text.size() ? text[i + 1] : 0;
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            continue;
        }
        if (c == '\\') {
            ++i;
            continue;
        }
        if (quote == '"' && c == '"') {
            quote = 0;
            continue;
        }
        if (quote == 0 && c == '$' && ansi_c_close(text, i) != i) {
            i = ansi_c_close(text, i);
            if (i == std::string_view::npos)
                return false;
            continue;
        }
        if (quote == 0 && (c == '\'' || c == '"')) {
            quote = c;
            continue;
        }
        if (c == '$' && next == '(') {
            size_t close = find_close(text, i + 1);
            if (close == std::string_view::npos)
                return false;
            bool arithmetic = i + 2 < text.size() && text[i + 2] == '(';
            if (arithmetic) {
                if (!find_substitutions(text.substr(i + 3, close - (i + 3)), bodies))
                    return false;
            } else {
                bodies.emplace_back(text.substr(i + 2, close - (i + 2)));
            }
            i = close;
        } else if (c == '`') {
            size_t j = i + 1;
            while (j < text.size() && text[j] != '`')
                j += text[j] == '\\' ? 2 : 1;
            if (j >= text.size())
                return false;
            bodies.emplace_back(text.substr(i + 1, j - i - 1));
            i = j;
        } else if (quote == 0 && (c == '<' || c == '>') && next == '(') {
            size_t close = find_close(text, i + 1);
            if (close == std::string_view::npos)
                return false;
            bodies.emplace_back(text.substr(i + 2, close - (i + 2)));
            i = close;
        }
    }
    return true;
}

bool is_shell(std::string_view name)
{
    static constexpr std::array<std::string_view, 8> shells = {"sh",  "bash", "zsh",  "dash",
                                                               "ksh", "ash",  "mksh", "fish"};
    return std::find(shells.begin(), shells.end(), name) != shells.end();
}

// Programs that run the program named after their own options.
bool is_wrapper(std::string_view name)
{
    static constexpr std::array<std::string_view, 14> wrappers = {
        "sudo", "doas",  "env",    "nohup", "time", "nice",    "ionice",
        "timeout", "stdbuf", "setsid", "exec", "command", "builtin", "xargs"};
    return std::find(wrappers.begin(), wrappers.end(), name) != wrappers.end();
}

// An option, an assignment or a number/duration ("5", "1.5s") after a wrapper.
bool is_wrapper_argument(std::string_view w)
{
    if (w.empty())
        return false;
    if (w[0] == '-' || is_env_assignment(w))
        return true;
    size_t i = 0;
    while (i < w.size() && ((w[i] >= '0' && w[i] <= '9') || w[i] == '.'))
        ++i;
    if (i == 0)
        return false;
    return i == w.size() || (i + 1 == w.size() && contains("smhd", w[i]));
}

void merge_into(CommandView& view, CommandView&& sub)
{
    for (auto& s : sub.segments)
        view.inner.push_back(std::move(s));
    for (auto& s : sub.inner)
        view.inner.push_back(std::move(s));
    for (auto& s : sub.opaque)
        view.opaque.push_back(std::move(s));
}

CommandView view_at(std::string_view command, int depth);

// Follows a body that the shell runs as a command of its own.
void follow(CommandView& view, std::string_view body, std::string_view where, int depth)
{
    if (unicode_trim(body).empty())
        return;
    if (depth >= kMaxDepth) {
        view.opaque.emplace_back(unicode_trim(where));
        return;
    }
    merge_into(view, view_at(body, depth + 1));
}

// The index of the program a chain of wrappers finally runs, from the first
// word after the environment assignments.
size_t wrapped_program(const std::vector<Word>& ws, size_t idx)
{
    size_t prog = idx;
    while (prog < ws.size() && !ws[prog].expands && !ws[prog].glob && is_wrapper(file_name_of(ws[prog].text))) {
        ++prog;
        while (prog < ws.size() && is_wrapper_argument(ws[prog].text))
            ++prog;
    }
    return prog;
}

// Whether a word sets a variable that makes a shell run a file first.
bool sets_startup_file(std::string_view w) { return w.starts_with("BASH_ENV=") || w.starts_with("ENV="); }

// Looks at what one segment runs: eval, a shell's -c body, a program named
// by an expansion, a shell reading a script, what changes what later
// commands mean.
void view_program(CommandView& view, const std::string& segment, int depth)
{
    auto words = split_words(command_core(segment));
    if (!words)
        return;
    const auto& ws = *words;
    size_t idx = 0;
    while (idx < ws.size() && is_env_assignment(ws[idx].text))
        ++idx;
    size_t prog = wrapped_program(ws, idx);
    // A startup file runs before anything a later shell runs; what it holds
    // the guard does not see. Set in front of the program, among a
    // wrapper's arguments (env) or by a builtin that sets variables.
    static constexpr std::array<std::string_view, 5> setters = {"export", "declare", "typeset", "readonly", "local"};
    const bool setter = prog < ws.size() && !ws[prog].expands &&
                        std::find(setters.begin(), setters.end(), ws[prog].text) != setters.end();
    for (size_t i = 0; i < ws.size(); ++i) {
        if ((i < prog || setter) && sets_startup_file(ws[i].text)) {
            view.opaque.push_back(segment);
            break;
        }
    }
    if (prog >= ws.size())
        return;
    if (ws[prog].expands || ws[prog].glob) {
        view.opaque.push_back(segment);
        return;
    }
    std::string name = file_name_of(ws[prog].text);
    if (name == "source" || name == "." || name == "alias") {
        view.opaque.push_back(segment);
        return;
    }
    if (name == "eval") {
        std::string body;
        for (size_t i = prog + 1; i < ws.size(); ++i) {
            if (ws[i].expands) {
                view.opaque.push_back(segment);
                return;
            }
            if (!body.empty())
                body += ' ';
            body += ws[i].text;
        }
        follow(view, body, segment, depth);
        return;
    }
    // A shell given -c, wherever it stands in the segment.
    for (size_t i = idx; i < ws.size(); ++i) {
        if (ws[i].expands || !is_shell(file_name_of(ws[i].text)))
            continue;
        bool has_c = false;
        size_t j = i + 1;
        while (j < ws.size()) {
            const std::string& w = ws[j].text;
            if (w.size() >= 2 && (w[0] == '-' || w[0] == '+') && w[1] != '-') {
                has_c = has_c || w.find('c') != std::string::npos;
                char last = w.back();
                j += (last == 'o' || last == 'O') ? 2 : 1;
            } else if (w.size() > 2 && w.starts_with("--")) {
                ++j;
            } else {
                break;
            }
        }
        if (!has_c) {
            // The program itself is a shell: it reads its script from a
            // file or from its input, which the guard does not see.
            if (i == prog) {
                view.opaque.push_back(segment);
                return;
            }
            continue;
        }
        if (j >= ws.size() || ws[j].expands) {
            view.opaque.push_back(segment);
            return;
        }
        follow(view, ws[j].text, segment, depth);
        return;
    }
}

// Cuts a command at ; & | and line breaks outside quotes. With `escapes`, a
// backslash outside single quotes takes the next character literally (as the
// shell itself cuts), so an escaped quote opens nothing.
std::vector<std::string> cut_segments(std::string_view command, bool escapes)
{
    std::vector<std::string> out;
    std::string cur;
    char quote = 0;
    auto finish = [&] {
        auto t = unicode_trim(cur);
        if (!t.empty())
            out.emplace_back(t);
        cur.clear();
    };
    for (size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (escapes && c == '\\' && quote != '\'' && i + 1 < command.size()) {
            cur += c;
            cur += command[++i];
            continue;
        }
        if (quote) {
            cur += c;
            if (c == quote)
                quote = 0;
            continue;
        }
        if (size_t close = ansi_c_close(command, i); close != i) {
            // $'...' with its escapes, as one quoted piece.
            size_t end = close == std::string_view::npos ? command.size() - 1 : close;
            cur.append(command.substr(i, end - i + 1));
            i = end;
            continue;
        }
        if (c == '\n' || c == ';') {
            finish();
        } else if (c == '&' || c == '|') {
            finish();
            if (i + 1 < command.size() && command[i + 1] == c)
                ++i;
        } else {
            if (c == '"' || c == '\'')
                quote = c;
            cur += c;
        }
    }
    finish();
    return out;
}

CommandView view_at(std::string_view command, int depth)
{
    CommandView view;
    view.segments = segments_of(command);
    // Where the shell cuts differently (escaped quotes), its segments are
    // judged too.
    for (auto& seg : cut_segments(command, true)) {
        if (std::find(view.segments.begin(), view.segments.end(), seg) == view.segments.end()) {
            view_program(view, seg, depth);
            view.inner.push_back(std::move(seg));
        }
    }
    std::vector<std::string> bodies;
    if (!find_substitutions(command, bodies))
        view.opaque.emplace_back(unicode_trim(command));
    for (const auto& body : bodies)
        follow(view, body, body, depth);
    for (const auto& seg : view.segments)
        view_program(view, seg, depth);
    return view;
}

}  // namespace

std::vector<std::string> segments_of(std::string_view command) { return cut_segments(command, false); }

namespace {

// A word as it is read: its bytes, and for each whether it stands for
// itself (quoted or escaped) rather than for the shell's own syntax.
struct RawWord {
    std::string bytes;
    std::vector<bool> literal;
    bool expands = false;
    bool started = false;

    void add(std::string_view text, bool lit)
    {
        bytes.append(text);
        literal.insert(literal.end(), text.size(), lit);
    }
    bool open(size_t i, char c) const { return bytes[i] == c && !literal[i]; }
};

// The body of $'...' from `i` (just past the opening quote) as the shell
// decodes it; `i` ends past the closing quote. False when it never closes.
bool ansi_c_body(std::string_view s, size_t& i, std::string& out)
{
    while (i < s.size()) {
        char c = s[i++];
        if (c == '\'')
            return true;
        if (c != '\\' || i >= s.size()) {
            out += c;
            continue;
        }
        char e = s[i++];
        auto digits = [&](int base, size_t most) {
            uint32_t v = 0;
            size_t n = 0;
            while (n < most && i < s.size()) {
                int d = base == 8 ? (s[i] >= '0' && s[i] <= '7' ? s[i] - '0' : -1) : hex_digit_value(s[i]);
                if (d < 0)
                    break;
                v = v * base + d;
                ++i;
                ++n;
            }
            return std::pair{v, n};
        };
        switch (e) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'e':
        case 'E': out += '\x1b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case '\\':
        case '\'':
        case '"':
        case '?': out += e; break;
        case 'c':
            if (i < s.size())
                out += static_cast<char>(s[i++] & 0x1f);
            break;
        case 'x':
        case 'u':
        case 'U': {
            auto [v, n] = digits(16, e == 'x' ? 2 : e == 'u' ? 4 : 8);
            if (n == 0) {
                out += '\\';
                out += e;
            } else if (e == 'x') {
                out += static_cast<char>(v);
            } else {
                out += utf8_encode(static_cast<char32_t>(v));
            }
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                --i;
                out += static_cast<char>(digits(8, 3).first & 0xff);
            } else {
                out += '\\';
                out += e;
            }
        }
    }
    return false;
}

// The index of the "}" closing the brace at `open` and the top-level commas
// between them; npos when none closes it.
size_t brace_close(const RawWord& w, size_t open, std::vector<size_t>& commas)
{
    int depth = 0;
    for (size_t i = open; i < w.bytes.size(); ++i) {
        if (w.open(i, '{') && !(i > 0 && w.open(i - 1, '$'))) {
            ++depth;
        } else if (w.open(i, '}')) {
            if (--depth == 0)
                return i;
        } else if (depth == 1 && w.open(i, ',')) {
            commas.push_back(i);
        }
    }
    return std::string::npos;
}

RawWord slice(const RawWord& w, size_t from, size_t to)
{
    RawWord out;
    out.bytes = w.bytes.substr(from, to - from);
    out.literal.assign(w.literal.begin() + from, w.literal.begin() + to);
    out.expands = w.expands;
    out.started = true;
    return out;
}

RawWord joined(const RawWord& a, const RawWord& b, const RawWord& c)
{
    RawWord out = a;
    for (const RawWord* part : {&b, &c}) {
        out.bytes += part->bytes;
        out.literal.insert(out.literal.end(), part->literal.begin(), part->literal.end());
    }
    return out;
}

// How many words brace expansion may make of one word; past it the word
// counts as built by expansion.
constexpr size_t kMaxBraceWords = 64;

// Brace expansion ("{a,b}c" gives "ac" "bc"; a sequence "{1..3}" is left
// to the shell and marks the word as expanded).
void expand_braces(const RawWord& w, std::vector<RawWord>& out)
{
    for (size_t i = 0; i < w.bytes.size(); ++i) {
        if (!w.open(i, '{') || (i > 0 && w.open(i - 1, '$')))
            continue;
        std::vector<size_t> commas;
        size_t close = brace_close(w, i, commas);
        if (close == std::string::npos)
            return out.push_back(w);
        if (commas.empty()) {
            if (w.bytes.substr(i + 1, close - i - 1).find("..") != std::string::npos) {
                RawWord marked = w;
                marked.expands = true;
                return out.push_back(std::move(marked));
            }
            continue;
        }
        RawWord head = slice(w, 0, i);
        RawWord tail = slice(w, close + 1, w.bytes.size());
        size_t from = i + 1;
        commas.push_back(close);
        for (size_t cut : commas) {
            if (out.size() >= kMaxBraceWords) {
                RawWord marked = w;
                marked.expands = true;
                out.push_back(std::move(marked));
                return;
            }
            expand_braces(joined(head, slice(w, from, cut), tail), out);
            from = cut + 1;
        }
        return;
    }
    out.push_back(w);
}

Word finish_word(const RawWord& w)
{
    Word out{w.bytes, w.expands, false};
    for (size_t i = 0; i < w.bytes.size(); ++i)
        if (w.open(i, '*') || w.open(i, '?') ||
            (w.open(i, '[') && w.bytes.find(']', i + 1) != std::string::npos && w.bytes.size() > 1))
            out.glob = true;
    return out;
}

}  // namespace

Result<std::vector<Word>> split_words(std::string_view segment)
{
    std::vector<Word> out;
    RawWord cur;
    auto end_word = [&] {
        if (cur.started) {
            std::vector<RawWord> words;
            expand_braces(cur, words);
            for (const auto& w : words)
                out.push_back(finish_word(w));
        }
        cur = RawWord{};
    };
    for (size_t i = 0; i < segment.size();) {
        auto ch = decode_at(segment, i);
        char c = ch.len == 1 ? static_cast<char>(ch.cp) : 0;
        char next = i + 1 < segment.size() ? segment[i + 1] : 0;
        if (is_unicode_space(ch.cp)) {
            end_word();
            i += ch.len;
        } else if (c == '\\') {
            // The next character stands for itself; a line break after it
            // joins the lines.
            cur.started = true;
            if (i + 1 < segment.size() && next != '\n')
                cur.add(segment.substr(i + 1, 1), true);
            i += 2;
        } else if (c == '\'' || (c == '$' && next == '\'')) {
            cur.started = true;
            std::string body;
            if (c == '$') {
                i += 2;
                if (!ansi_c_body(segment, i, body))
                    return fail("unterminated quote in the command");
            } else {
                auto close = segment.find('\'', i + 1);
                if (close == std::string_view::npos)
                    return fail("unterminated quote in the command");
                body = segment.substr(i + 1, close - i - 1);
                i = close + 1;
            }
            cur.add(body, true);
        } else if (c == '"' || (c == '$' && next == '"')) {
            // "$"..."" is a double-quoted text translated for the locale,
            // which leaves it as it stands.
            cur.started = true;
            i += c == '$' ? 2 : 1;
            bool closed = false;
            while (i < segment.size()) {
                char d = segment[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < segment.size() && contains("$`\"\\\n", segment[i + 1])) {
                    if (segment[i + 1] != '\n')
                        cur.add(segment.substr(i + 1, 1), true);
                    i += 2;
                    continue;
                }
                if (d == '$' || d == '`')
                    cur.expands = true;
                cur.add(segment.substr(i, 1), true);
                ++i;
            }
            if (!closed)
                return fail("unterminated quote in the command");
        } else {
            cur.started = true;
            if (c == '$' || c == '`')
                cur.expands = true;
            cur.add(segment.substr(i, ch.len), false);
            i += ch.len;
        }
    }
    end_word();
    return out;
}

Result<std::vector<std::string>> split(std::string_view segment)
{
    auto words = TRY(split_words(segment));
    std::vector<std::string> out;
    out.reserve(words.size());
    for (auto& w : words)
        out.push_back(std::move(w.text));
    return out;
}

bool is_env_assignment(std::string_view word)
{
    auto eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0)
        return false;
    if (word[0] >= '0' && word[0] <= '9')
        return false;
    for (size_t i = 0; i < eq; ++i)
        if (!is_ascii_alnum(word[i]) && word[i] != '_')
            return false;
    return true;
}

std::optional<std::string> program_of(std::string_view segment)
{
    auto words = split(segment);
    if (!words)
        return std::nullopt;
    for (const auto& w : *words)
        if (!is_env_assignment(w))
            return file_name_of(w);
    return std::nullopt;
}

std::optional<Spoken> spoken(std::string_view segment)
{
    auto words = split_words(segment);
    if (!words)
        return std::nullopt;
    const auto& ws = *words;
    size_t idx = 0;
    while (idx < ws.size() && is_env_assignment(ws[idx].text))
        ++idx;
    size_t prog = wrapped_program(ws, idx);
    if (prog >= ws.size())
        return std::nullopt;
    Spoken out;
    for (size_t i = 0; i < ws.size(); ++i) {
        std::string& to = i < prog ? out.words : out.command;
        if (!to.empty())
            to += ' ';
        to += ws[i].text;
    }
    out.words = out.words.empty() ? out.command : out.words + ' ' + out.command;
    out.program = file_name_of(ws[prog].text);
    return out;
}

namespace {

// The word without the redirections and brackets around it; nothing for a
// word that names no file (a URL, an option, an assignment).
std::optional<std::string_view> file_word(std::string_view word)
{
    std::string_view w = word;
    while (!w.empty() && contains("<>$&(`{", w.front()))
        w.remove_prefix(1);
    while (!w.empty() && contains("),;`}", w.back()))
        w.remove_suffix(1);
    if (w.empty() || w.find("://") != std::string_view::npos || w.front() == '-' || is_env_assignment(w))
        return std::nullopt;
    return w;
}

bool names_path(std::string_view w)
{
    return w.front() == '~' || w.front() == '/' || w.find('/') != std::string_view::npos || w == "..";
}

// The words of the segments that `keep` takes, in order of first
// appearance, each once.
template <typename Keep>
std::vector<std::string> words_where(const std::vector<std::string>& segments, Keep keep)
{
    std::vector<std::string> out;
    for (const auto& seg : segments) {
        auto words = split(seg);
        if (!words)
            continue;
        for (const auto& w : *words) {
            auto f = file_word(w);
            if (f && keep(*f) && std::find(out.begin(), out.end(), *f) == out.end())
                out.emplace_back(*f);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> path_word(std::string_view word)
{
    auto w = file_word(word);
    if (w && names_path(*w))
        return std::string(*w);
    return std::nullopt;
}

std::optional<std::string> name_word(std::string_view word)
{
    auto w = file_word(word);
    if (w && !names_path(*w))
        return std::string(*w);
    return std::nullopt;
}

std::vector<std::string> named_paths(const std::vector<std::string>& segments)
{
    return words_where(segments, names_path);
}

namespace {

// The segments of the command and of the commands inside it.
std::vector<std::string> all_segments(std::string_view command)
{
    CommandView view = view_command(command);
    std::vector<std::string> all = std::move(view.segments);
    all.insert(all.end(), view.inner.begin(), view.inner.end());
    return all;
}

}  // namespace

std::vector<std::string> command_paths(std::string_view command) { return named_paths(all_segments(command)); }

std::vector<std::string> command_names(std::string_view command)
{
    return words_where(all_segments(command), [](std::string_view w) { return !names_path(w); });
}

std::string command_core(std::string_view segment)
{
    static constexpr std::array<std::string_view, 9> keywords = {"then", "do",    "else", "if",  "elif",
                                                                 "while", "until", "time", "exec"};
    std::string_view s = unicode_trim(segment);
    for (bool changed = true; changed && !s.empty();) {
        changed = false;
        // "(" opens a subshell anywhere; "{" and "!" are words of their own.
        if (s.front() == '(' ||
            (contains("{!", s.front()) && (s.size() == 1 || is_unicode_space(static_cast<unsigned char>(s[1]))))) {
            s = unicode_trim(s.substr(1));
            changed = true;
            continue;
        }
        for (auto kw : keywords) {
            if (s.starts_with(kw) &&
                (s.size() == kw.size() || is_unicode_space(static_cast<unsigned char>(s[kw.size()])))) {
                s = unicode_trim(s.substr(kw.size()));
                changed = true;
                break;
            }
        }
    }
    // Closing brackets that close nothing the core opened.
    auto count = [&](char c) { return std::count(s.begin(), s.end(), c); };
    auto closes_group = [&] {
        if (s.size() < 2)
            return s.size() == 1;
        char before = s[s.size() - 2];
        return before == ';' || is_unicode_space(static_cast<unsigned char>(before));
    };
    while (!s.empty() && ((s.back() == ')' && count(')') > count('(')) ||
                          (s.back() == '}' && count('}') > count('{') && closes_group()))) {
        s.remove_suffix(1);
        s = unicode_trim(s);
    }
    return std::string(s);
}

CommandView view_command(std::string_view command) { return view_at(command, 0); }

}  // namespace pelunox::guard
