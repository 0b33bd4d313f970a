#pragma once
// The words and flags of a one-shot request. A flag that takes a value takes
// the next word whatever it looks like; a value flag that is the last word
// unsets its setting ("--mode" sets "build", "--guard" the empty word); the
// last occurrence wins. A word that looks like a flag ("-x", "--name", one
// word without spaces) and is none of them is kept as unknown; every other
// word, and every word after a lone "--", is a prompt word.

#include <optional>
#include <string>
#include <vector>

namespace pelunox::cli {

struct Options {
    std::vector<std::string> prompt_words;
    bool command = false;
    std::optional<std::string> agent;
    std::string mode = "build";
    std::optional<std::string> model;
    std::optional<std::string> provider;
    std::optional<std::string> api_key;
    std::optional<std::string> api_base;
    std::optional<std::string> dir;
    std::string guard_mode = "confirm";
    bool help = false;
    // The first word that looks like a flag and is none.
    std::optional<std::string> unknown_flag;

    // The prompt words joined with single spaces.
    std::string prompt() const;
};

Options parse_options(const std::vector<std::string>& words);

// Whether the word is written as a flag: "-" or "--" and a letter, no space.
bool looks_like_flag(const std::string& word);

}  // namespace pelunox::cli
