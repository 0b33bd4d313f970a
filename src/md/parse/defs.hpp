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

// The definitions given from outside are read where they are (a stream
// parses each piece with all it has carried so far); those of the text
// itself are added to `defs` and take precedence.
struct Ctx {
    Ctx() = default;
    explicit Ctx(const Defs& given);

    Defs defs;
    std::vector<FootnoteDef> footnotes;

    void add_link(std::string label, LinkDef def);
    // The definition of a lower-cased label, or null.
    const LinkDef* link(const std::string& label) const;
    bool any_links() const { return !defs.links.empty() || (given_ && !given_->links.empty()); }
    bool has_footnote(const std::string& label) const
    {
        return defs.footnote_labels.contains(label) || (given_ && given_->footnote_labels.contains(label));
    }
    // The byte length of the longest link label: a longer text is no label,
    // so its lookup (and its lower-cased copy) can be skipped.
    size_t longest_label() const { return longest_label_; }

private:
    const Defs* given_ = nullptr;
    size_t longest_label_ = 0;
};

}  // namespace pelunox::md::parse
