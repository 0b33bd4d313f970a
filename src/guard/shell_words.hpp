#pragma once
// The small command-line reader the guard's judgement rests on: segments,
// words, program names and path words, plus a look inside the commands that
// a command runs on its own (command and process substitution, backticks,
// `eval` and the bodies of `sh -c` and its kin).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace pelunox::guard {

// The command cut at line feeds, ";", "&", "&&", "|" and "||" outside
// quotes; each segment trimmed, empty ones dropped. Backslashes escape
// nothing.
std::vector<std::string> segments_of(std::string_view command);

// One word of a segment as the shell will pass it on: its text with quotes
// and escaping backslashes removed, $'...' decoded, whether some of it was
// open to expansion by the shell (a "$" or a backtick outside single
// quotes, a brace sequence), and whether it holds an unquoted glob.
struct Word {
    std::string text;
    bool expands = false;
    bool glob = false;
};

// The words of a segment, split at Unicode white space outside quotes and
// brace-expanded ("{a,b}" gives two words); a pair of empty quotes gives an
// empty word. A backslash outside quotes takes the next character as it
// stands, inside double quotes only before $ ` " \ and a line break. An
// unterminated quote fails with "unterminated quote in the command".
Result<std::vector<Word>> split_words(std::string_view segment);
// The texts of split_words.
Result<std::vector<std::string>> split(std::string_view segment);

// NAME=value with NAME of ASCII letters, digits and "_", not starting with a
// digit.
bool is_env_assignment(std::string_view word);

// The file name of the segment's first word after its environment
// assignments (the whole word when it has no file name).
std::optional<std::string> program_of(std::string_view segment);

// A segment as the shell will run it: its words joined by single spaces,
// the command from the program that its wrappers (env, nice, timeout,
// xargs, ...) finally run, and that program's file name. Nothing for a
// segment that does not split or names no program.
struct Spoken {
    std::string words;
    std::string command;
    std::string program;
};
std::optional<Spoken> spoken(std::string_view segment);

// The word with the leading < > $ & ( ` { and trailing ) , ; ` } removed,
// when it names a path: it begins with "~" or "/", contains "/", or is "..".
// Words holding "://", starting with "-" or being assignments name none.
std::optional<std::string> path_word(std::string_view word);

// The word, likewise trimmed, when it is a plain name (no path word, option,
// assignment or URL): a file of the working directory, or a link there.
std::optional<std::string> name_word(std::string_view word);

// The path words of the segments, in order of first appearance, each once;
// of a command, those of its segments and of the commands inside it.
std::vector<std::string> named_paths(const std::vector<std::string>& segments);
std::vector<std::string> command_paths(std::string_view command);

// The command's other words (its own and those of the commands inside it)
// that may name a file of the working directory
// (neither path words, options, assignments nor URLs), in order of first
// appearance, each once: a symbolic link among them leads where it points.
std::vector<std::string> command_names(std::string_view command);

// The segment without the shell's grouping and keywords in front of the
// command ("(", "{", "!", "then", "do" ...) and without closing ")" and "}"
// at its end: the text a rule about the command itself should see.
std::string command_core(std::string_view segment);

// What a command runs, as far as the guard can see.
struct CommandView {
    // segments_of the command.
    std::vector<std::string> segments;
    // The segments of the commands found inside it (substitutions, eval and
    // shell -c bodies, at any depth), in order found.
    std::vector<std::string> inner;
    // Segments that run a command the guard cannot see: an eval or shell -c
    // body built from expansions, a program named by an expansion or a
    // glob, a shell reading its script from a file or its input, source,
    // alias, BASH_ENV or ENV set, an unterminated substitution, or nesting
    // deeper than the guard follows.
    std::vector<std::string> opaque;
};
CommandView view_command(std::string_view command);

}  // namespace pelunox::guard
