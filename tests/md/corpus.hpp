#pragma once
// The recorded model answers of tests/md/corpus and the theme the renderer
// tests use.

#include <string>
#include <vector>

#include "md/render/style.hpp"

namespace pelunox::md::test {

struct CorpusFile {
    std::string name;
    std::string text;
};

// Every file of the corpus, in name order.
std::vector<CorpusFile> load_corpus();

// The folder of these tests' sources (scripts, corpus).
std::string test_source_dir();

// A style with colours on and eight distinct colours.
render::Style colour_style();

}  // namespace pelunox::md::test
