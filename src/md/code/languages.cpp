/*
 * Turns a language key into a fixed rule record by binary search over a table built at compile
 * time. Word lists feed the rule records, and the key rows point at those records, so many keys
 * can share one record. All of it has static storage, so a returned pointer, and the views and
 * spans behind it, stay valid for the whole run. The static asserts guard the order that the
 * search needs, so a misplaced entry stops the build instead of going unfound.
 */
#include <algorithm>
#include <array>

#include "md/code/highlighter.hpp"

namespace pelunox::md::code {

namespace {

using Words = std::span<const std::string_view>;

// One list serves every key mapped to kCLikeRules, from c and java to php and zig, so it is a
// union: "def" or "func" counts as a keyword in all of them. A word added for one language shows
// up in the others.
constexpr std::string_view kCLike[] = {
    "abstract", "async", "await", "break", "case", "catch", "class", "const", "continue", "def",
    "default", "delete", "do", "else", "enum", "export", "extends", "final", "finally", "for", "from",
    "func", "function", "if", "implements", "import", "in", "instanceof", "interface", "let", "new",
    "of", "package", "private", "protected", "public", "return", "static", "super", "switch", "this",
    "throw", "try", "typeof", "var", "void", "while", "yield"};
// Order is by byte value, which puts every capital before every small letter: "True" comes before
// "bool". "void" stands in both this list and kCLike.
constexpr std::string_view kCLikeTypes[] = {
    "False", "None", "String", "True", "bool", "byte", "char", "double", "false", "float", "int",
    "long", "nil", "null", "short", "string", "true", "void"};
constexpr std::string_view kRust[] = {
    "Self", "as", "async", "await", "break", "const", "continue", "crate", "dyn", "else", "enum",
    "extern", "fn", "for", "if", "impl", "in", "let", "loop", "match", "mod", "move", "mut", "pub",
    "ref", "return", "self", "static", "struct", "super", "trait", "type", "unsafe", "use", "where",
    "while"};
// Words compare character by character, not by number: "i8" follows "i64" because '8' is greater
// than '6'.
constexpr std::string_view kRustTypes[] = {
    "Err", "None", "Ok", "Option", "Result", "Some", "String", "Vec", "bool", "char", "f32", "f64",
    "false", "i16", "i32", "i64", "i8", "isize", "str", "true", "u16", "u32", "u64", "u8", "usize"};
constexpr std::string_view kGo[] = {
    "break", "case", "chan", "const", "continue", "default", "defer", "else", "fallthrough", "for",
    "func", "go", "goto", "if", "import", "interface", "map", "package", "range", "return", "select",
    "struct", "switch", "type", "var"};
constexpr std::string_view kGoTypes[] = {
    "bool", "byte", "error", "false", "float32", "float64", "int", "int16", "int32", "int64", "int8",
    "nil", "rune", "string", "true", "uint"};
constexpr std::string_view kPython[] = {
    "and", "as", "assert", "async", "await", "break", "class", "continue", "def", "del", "elif",
    "else", "except", "finally", "for", "from", "global", "if", "import", "in", "is", "lambda",
    "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield"};
constexpr std::string_view kPythonTypes[] = {
    "False", "None", "True", "bool", "bytes", "dict", "float", "int", "list", "self", "set", "str",
    "tuple"};
// Covers shell, Dockerfile and Ruby words together, because the keys for all of these, and for
// config formats such as ini, toml and yaml, share kShellRules.
constexpr std::string_view kShell[] = {
    "CMD", "COPY", "ENTRYPOINT", "ENV", "FROM", "RUN", "WORKDIR", "case", "cd", "class", "def", "do",
    "done", "echo", "elif", "else", "end", "esac", "export", "false", "fi", "for", "function", "if",
    "in", "local", "module", "require", "return", "select", "set", "source", "then", "true", "unset",
    "until", "while"};
// Capital and small spellings are separate entries, capitals first. The small set is shorter:
// "ALTER" has no small counterpart here, and a mixed spelling such as "Select" is in neither.
constexpr std::string_view kSql[] = {
    "ALTER", "AND", "AS", "BY", "CREATE", "DELETE", "DROP", "FROM", "GROUP", "HAVING", "INDEX",
    "INNER", "INSERT", "INTO", "JOIN", "LEFT", "LIMIT", "NOT", "NULL", "ON", "OR", "ORDER", "OUTER",
    "SELECT", "SET", "TABLE", "UPDATE", "VALUES", "WHERE", "WITH", "and", "by", "delete", "from",
    "group", "insert", "join", "limit", "not", "null", "on", "or", "order", "select", "update",
    "where"};
constexpr std::string_view kSqlTypes[] = {
    "boolean", "date", "int", "integer", "key", "primary", "references", "serial", "text", "timestamp",
    "varchar"};
constexpr std::string_view kCss[] = {
    "from", "import", "important", "keyframes", "media", "to"};
constexpr std::string_view kLisp[] = {
    "cond", "def", "define", "defmacro", "defn", "do", "fn", "if", "lambda", "let", "loop", "ns",
    "recur", "require", "when"};
constexpr std::string_view kLispTypes[] = {
    "false", "nil", "true"};
constexpr std::string_view kJson[] = {
    "false", "null", "true"};

// The comparison is strict, so a repeated word fails just as a misplaced one does. N comes from
// the array itself, and a list of one word passes without entering the loop.
template <size_t N>
constexpr bool words_sorted(const std::string_view (&words)[N])
{
    for (size_t i = 1; i < N; ++i)
        if (!(words[i - 1] < words[i]))
            return false;
    return true;
}

static_assert(words_sorted(kCLike) && words_sorted(kCLikeTypes) && words_sorted(kRust) && words_sorted(kRustTypes));
static_assert(words_sorted(kGo) && words_sorted(kGoTypes) && words_sorted(kPython) && words_sorted(kPythonTypes));
static_assert(words_sorted(kShell) && words_sorted(kSql) && words_sorted(kSqlTypes) && words_sorted(kCss));
static_assert(words_sorted(kLisp) && words_sorted(kLispTypes) && words_sorted(kJson));
// The counts catch what the order check can miss. With a comma lost, "case" "catch" would join
// into "casecatch", which still sorts between "break" and "class"; only the total would drop, from
// 48 to 47. Adding a word to a list counted here means raising its number.
static_assert(std::size(kCLike) == 48 && std::size(kCLikeTypes) == 18);
static_assert(std::size(kRust) == 36 && std::size(kRustTypes) == 25);
static_assert(std::size(kGo) == 25 && std::size(kGoTypes) == 16);
static_assert(std::size(kPython) == 32 && std::size(kPythonTypes) == 13);
static_assert(std::size(kShell) == 37 && std::size(kSql) == 46 && std::size(kSqlTypes) == 11);
static_assert(std::size(kCss) == 6 && std::size(kLisp) == 15 && std::size(kLispTypes) == 3);

// The values follow the member order of LanguageRules: line comment, quotes, keywords, types,
// block open, block close. The backtick is among the quotes for the sake of template strings in
// the JavaScript family.
constexpr LanguageRules kCLikeRules{"//", "\"'`", kCLike, kCLikeTypes, "/*", "*/"};
constexpr LanguageRules kRustRules{"//", "\"'", kRust, kRustTypes, "/*", "*/"};
constexpr LanguageRules kGoRules{"//", "\"`'", kGo, kGoTypes, "/*", "*/"};
// An empty pair at the end means no block comments.
constexpr LanguageRules kPythonRules{"#", "\"'", kPython, kPythonTypes, {}, {}};
constexpr LanguageRules kShellRules{"#", "\"'", kShell, {}, {}, {}};
constexpr LanguageRules kSqlRules{"--", "'\"", kSql, kSqlTypes, "/*", "*/"};
// Markup has neither a line comment nor word lists, so its rules describe just quoted strings and
// block comments.
constexpr LanguageRules kMarkupRules{{}, "\"'", {}, {}, "<!--", "-->"};
// The "//" form comes from scss and less, which share this record with css.
constexpr LanguageRules kCssRules{"//", "\"'", kCss, {}, "/*", "*/"};
constexpr LanguageRules kLispRules{";", "\"", kLisp, kLispTypes, {}, {}};
constexpr LanguageRules kJsonRules{{}, "\"", kJson, {}, {}, {}};
// Empty but present: a lookup of "diff" or "patch" gives a non-null record that describes no
// comments, strings or words, which a caller can tell apart from an unknown key.
constexpr LanguageRules kDiffRules{{}, {}, {}, {}, {}, {}};

struct LanguageKey {
    std::string_view key;
    // Set in every row of kKeys, so a null result from find_language can only mean that the key
    // was not found.
    const LanguageRules* rules;
};

// Sorted by key for binary search.
constexpr std::array<LanguageKey, 58> kKeys{{
    {"bash", &kShellRules},      {"c", &kCLikeRules},          {"c++", &kCLikeRules},
    {"clj", &kLispRules},        {"clojure", &kLispRules},     {"conf", &kShellRules},
    {"console", &kShellRules},   {"cpp", &kCLikeRules},        {"cs", &kCLikeRules},
    {"csharp", &kCLikeRules},    {"css", &kCssRules},          {"dart", &kCLikeRules},
    {"diff", &kDiffRules},       {"dockerfile", &kShellRules}, {"elisp", &kLispRules},
    {"fish", &kShellRules},      {"go", &kGoRules},            {"golang", &kGoRules},
    {"html", &kMarkupRules},     {"ini", &kShellRules},        {"java", &kCLikeRules},
    {"javascript", &kCLikeRules}, {"js", &kCLikeRules},        {"json", &kJsonRules},
    {"jsx", &kCLikeRules},       {"kotlin", &kCLikeRules},     {"less", &kCssRules},
    {"lisp", &kLispRules},       {"make", &kShellRules},       {"makefile", &kShellRules},
    {"patch", &kDiffRules},      {"perl", &kShellRules},       {"php", &kCLikeRules},
    {"py", &kPythonRules},       {"python", &kPythonRules},    {"r", &kShellRules},
    {"rb", &kShellRules},        {"rs", &kRustRules},          {"ruby", &kShellRules},
    {"rust", &kRustRules},       {"scala", &kCLikeRules},      {"scheme", &kLispRules},
    {"scss", &kCssRules},        {"sh", &kShellRules},         {"shell", &kShellRules},
    {"sql", &kSqlRules},         {"svg", &kMarkupRules},       {"swift", &kCLikeRules},
    {"toml", &kShellRules},      {"ts", &kCLikeRules},         {"tsx", &kCLikeRules},
    {"typescript", &kCLikeRules}, {"vue", &kMarkupRules},      {"xml", &kMarkupRules},
    {"yaml", &kShellRules},      {"yml", &kShellRules},        {"zig", &kCLikeRules},
    {"zsh", &kShellRules},
}};

// Strict order also rules out a key listed twice, where one of the two rows would be unreachable.
// It catches an array size larger than the number of rows too: the leftover rows would have empty
// keys, which sort before "zsh" and fail the test.
constexpr bool keys_sorted()
{
    for (size_t i = 1; i < kKeys.size(); ++i)
        if (!(kKeys[i - 1].key < kKeys[i].key))
            return false;
    return true;
}
static_assert(keys_sorted(), "language keys must be sorted");

}  // namespace

// The match is exact and case-sensitive. "Rust" sorts before "bash" because capitals come first,
// so the search lands on the first row, the keys differ, and the result is null; an empty key ends
// the same way.
const LanguageRules* find_language(std::string_view key)
{
    auto it = std::lower_bound(kKeys.begin(), kKeys.end(), key,
                               [](const LanguageKey& k, std::string_view v) { return k.key < v; });
    // The end test has to come first: a key such as "zzz" sorts after the last row, and there is
    // no element to read there. Otherwise the search stops at the first key not less than the
    // wanted one, which may be a different key: "gox" stops at "html".
    if (it == kKeys.end() || it->key != key)
        return nullptr;
    return it->rules;
}

}  // namespace pelunox::md::code
