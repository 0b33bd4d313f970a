#pragma once
// Word field instructions: a hyperlink field becomes a link around its last
// result, every other field its result unchanged; and link target texts
// classified as URL, relative reference or internal anchor.

#include <string>
#include <vector>

#include "dedevi/model/document.hpp"

namespace pelunox::dedevi::fields {

struct Token {
    bool is_switch = false;
    std::string text;  // the word, or the switch letter
};

std::vector<Token> tokenize(std::string_view instruction);
std::vector<Inline> field_result(std::string_view instruction, std::vector<Inline> result);
// The name an internal reference points at: "Intro|outline" (a reference
// to the heading Intro) names Intro.
std::string internal_name(std::string_view reference);
LinkTarget classify(std::string text);
LinkTarget classify_rel_target(bool external, std::string text);

}  // namespace pelunox::dedevi::fields
