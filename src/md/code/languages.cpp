#include <algorithm>
#include <array>

#include "md/code/highlighter.hpp"

namespace pelunox::md::code {

namespace {

using Words = std::span<const std::string_view>;

constexpr std::string_view kCLike[] = {
    "abstract", "async", "await", "break", "case", "catch", "class", "const", "continue", "def",
    "default", "delete", "do", "else", "enum", "export", "extends", "final", "finally", "for",
    "from", "func", "function", "if", "implements", "import", "in", "instanceof", "interface", "let",
    "new", "of", "package", "private", "protected", "public", "return", "static", "super", "switch",
    "this", "throw", "try", "typeof", "var", "void", "while", "yield"};
constexpr std::string_view kCLikeTypes[] = {"int", "long", "short", "char", "bool", "float", "double",
                                            "void", "string", "String", "byte", "true", "false", "null",
                                            "nil", "None", "True", "False"};
constexpr std::string_view kRust[] = {
    "as", "async", "await", "break", "const", "continue", "crate", "dyn", "else", "enum", "extern", "fn",
    "for", "if", "impl", "in", "let", "loop", "match", "mod", "move", "mut", "pub", "ref", "return",
    "self", "Self", "static", "struct", "super", "trait", "type", "unsafe", "use", "where", "while"};
constexpr std::string_view kRustTypes[] = {"bool", "char", "str", "String", "Vec", "Option", "Result",
                                           "Some", "None", "Ok", "Err", "usize", "isize", "u8", "u16",
                                           "u32", "u64", "i8", "i16", "i32", "i64", "f32", "f64", "true",
                                           "false"};
constexpr std::string_view kGo[] = {"break", "case", "chan", "const", "continue", "default", "defer",
                                    "else", "fallthrough", "for", "func", "go", "goto", "if", "import",
                                    "interface", "map", "package", "range", "return", "select", "struct",
                                    "switch", "type", "var"};
constexpr std::string_view kGoTypes[] = {"bool", "string", "int", "int8", "int16", "int32", "int64", "uint",
                                         "byte", "rune", "float32", "float64", "error", "nil", "true", "false"};
constexpr std::string_view kPython[] = {
    "and", "as", "assert", "async", "await", "break", "class", "continue", "def", "del", "elif",
    "else", "except", "finally", "for", "from", "global", "if", "import", "in", "is", "lambda",
    "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield"};
constexpr std::string_view kPythonTypes[] = {"int", "str", "float", "bool", "list", "dict", "set",
                                             "tuple", "bytes", "None", "True", "False", "self"};
constexpr std::string_view kShell[] = {
    "case", "do", "done", "elif", "else", "esac", "export", "fi", "for", "function", "if", "in", "local",
    "return", "select", "set", "then", "unset", "until", "while", "source", "echo", "cd", "true", "false",
    "def", "end", "require", "module", "class", "FROM", "RUN", "CMD", "COPY", "ENV", "WORKDIR", "ENTRYPOINT"};
constexpr std::string_view kSql[] = {
    "ALTER", "AND", "AS", "BY", "CREATE", "DELETE", "DROP", "FROM", "GROUP", "HAVING", "INDEX", "INNER",
    "INSERT", "INTO", "JOIN", "LEFT", "LIMIT", "NOT", "NULL", "ON", "OR", "ORDER", "OUTER", "SELECT",
    "SET", "TABLE", "UPDATE", "VALUES", "WHERE", "WITH", "select", "from", "where", "insert", "update",
    "delete", "join", "on", "and", "or", "not", "null", "order", "by", "group", "limit"};
constexpr std::string_view kSqlTypes[] = {"int", "integer", "text", "varchar", "boolean", "date",
                                          "timestamp", "serial", "primary", "key", "references"};
constexpr std::string_view kCss[] = {"import", "media", "keyframes", "from", "to", "important"};
constexpr std::string_view kLisp[] = {"def", "defn", "defmacro", "let", "fn", "if", "cond", "when",
                                      "do", "loop", "recur", "ns", "require", "lambda", "define"};
constexpr std::string_view kLispTypes[] = {"nil", "true", "false"};
constexpr std::string_view kJson[] = {"true", "false", "null"};

static_assert(std::size(kCLike) == 48 && std::size(kCLikeTypes) == 18);
static_assert(std::size(kRust) == 36 && std::size(kRustTypes) == 25);
static_assert(std::size(kGo) == 25 && std::size(kGoTypes) == 16);
static_assert(std::size(kPython) == 32 && std::size(kPythonTypes) == 13);
static_assert(std::size(kShell) == 37 && std::size(kSql) == 46 && std::size(kSqlTypes) == 11);
static_assert(std::size(kCss) == 6 && std::size(kLisp) == 15 && std::size(kLispTypes) == 3);

constexpr LangSpec kCLikeSpec{"//", "\"'`", kCLike, kCLikeTypes, "/*", "*/"};
constexpr LangSpec kRustSpec{"//", "\"'", kRust, kRustTypes, "/*", "*/"};
constexpr LangSpec kGoSpec{"//", "\"`'", kGo, kGoTypes, "/*", "*/"};
constexpr LangSpec kPythonSpec{"#", "\"'", kPython, kPythonTypes, {}, {}};
constexpr LangSpec kShellSpec{"#", "\"'", kShell, {}, {}, {}};
constexpr LangSpec kSqlSpec{"--", "'\"", kSql, kSqlTypes, "/*", "*/"};
constexpr LangSpec kMarkupSpec{{}, "\"'", {}, {}, "<!--", "-->"};
constexpr LangSpec kCssSpec{"//", "\"'", kCss, {}, "/*", "*/"};
constexpr LangSpec kLispSpec{";", "\"", kLisp, kLispTypes, {}, {}};
constexpr LangSpec kJsonSpec{{}, "\"", kJson, {}, {}, {}};
constexpr LangSpec kDiffSpec{{}, {}, {}, {}, {}, {}};

struct LanguageKey {
    std::string_view key;
    const LangSpec* spec;
};

// Sorted by key for binary search.
constexpr std::array<LanguageKey, 58> kKeys{{
    {"bash", &kShellSpec},      {"c", &kCLikeSpec},          {"c++", &kCLikeSpec},
    {"clj", &kLispSpec},        {"clojure", &kLispSpec},     {"conf", &kShellSpec},
    {"console", &kShellSpec},   {"cpp", &kCLikeSpec},        {"cs", &kCLikeSpec},
    {"csharp", &kCLikeSpec},    {"css", &kCssSpec},          {"dart", &kCLikeSpec},
    {"diff", &kDiffSpec},       {"dockerfile", &kShellSpec}, {"elisp", &kLispSpec},
    {"fish", &kShellSpec},      {"go", &kGoSpec},            {"golang", &kGoSpec},
    {"html", &kMarkupSpec},     {"ini", &kShellSpec},        {"java", &kCLikeSpec},
    {"javascript", &kCLikeSpec}, {"js", &kCLikeSpec},        {"json", &kJsonSpec},
    {"jsx", &kCLikeSpec},       {"kotlin", &kCLikeSpec},     {"less", &kCssSpec},
    {"lisp", &kLispSpec},       {"make", &kShellSpec},       {"makefile", &kShellSpec},
    {"patch", &kDiffSpec},      {"perl", &kShellSpec},       {"php", &kCLikeSpec},
    {"py", &kPythonSpec},       {"python", &kPythonSpec},    {"r", &kShellSpec},
    {"rb", &kShellSpec},        {"rs", &kRustSpec},          {"ruby", &kShellSpec},
    {"rust", &kRustSpec},       {"scala", &kCLikeSpec},      {"scheme", &kLispSpec},
    {"scss", &kCssSpec},        {"sh", &kShellSpec},         {"shell", &kShellSpec},
    {"sql", &kSqlSpec},         {"svg", &kMarkupSpec},       {"swift", &kCLikeSpec},
    {"toml", &kShellSpec},      {"ts", &kCLikeSpec},         {"tsx", &kCLikeSpec},
    {"typescript", &kCLikeSpec}, {"vue", &kMarkupSpec},      {"xml", &kMarkupSpec},
    {"yaml", &kShellSpec},      {"yml", &kShellSpec},        {"zig", &kCLikeSpec},
    {"zsh", &kShellSpec},
}};

constexpr bool keys_sorted()
{
    for (size_t i = 1; i < kKeys.size(); ++i)
        if (!(kKeys[i - 1].key < kKeys[i].key))
            return false;
    return true;
}
static_assert(keys_sorted(), "language keys must be sorted");

}  // namespace

const LangSpec* find_language(std::string_view key)
{
    auto it = std::lower_bound(kKeys.begin(), kKeys.end(), key,
                               [](const LanguageKey& k, std::string_view v) { return k.key < v; });
    if (it == kKeys.end() || it->key != key)
        return nullptr;
    return it->spec;
}

}  // namespace pelunox::md::code
