#pragma once
// Definitions that outlive one parse (link references and footnote labels,
// carried while an answer streams in) and the context one parse threads
// through the block, inline and HTML parsers.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace pelunox::md::parse {

struct LinkDef {
    std::string url;
    std::string title;  // empty when the definition has none
};

struct Defs {
    // Keys are labels trimmed and lower-cased in ASCII (inner spaces kept).
    std::map<std::string, LinkDef> links;
    std::set<std::string> footnote_labels;

    // Copies every entry of `other` in, replacing labels defined in both.
    void merge(const Defs& other);
    bool empty() const { return links.empty() && footnote_labels.empty(); }
};

// A footnote definition of the current text: its label and raw body lines.
struct FootnoteDef {
    std::string label;
    std::vector<std::string> lines;
};

struct Ctx {
    Ctx() = default;
    explicit Ctx(Defs defs);

    Defs defs;
    std::vector<FootnoteDef> footnotes;

    void add_link(std::string label, LinkDef def);
    // The byte length of the longest link label: a longer text is no label,
    // so its lookup (and its lower-cased copy) can be skipped.
    size_t longest_label() const { return longest_label_; }

private:
    size_t longest_label_ = 0;
};

}  // namespace pelunox::md::parse
