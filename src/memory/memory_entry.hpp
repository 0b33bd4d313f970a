#pragma once
// One memory: a fact, preference, decision, task or reference kept about the
// user and the work, stored as one Markdown file with a small front matter
// (see frontmatter.hpp) in a memory folder. This file holds the record, its
// written and read forms, and the texts derived from it (search document,
// preview, tool row, JSON form).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pelunox::memory {

struct MemoryEntry {
    std::string id;  // the file name without ".md"
    std::string kind = "fact";
    std::vector<std::string> tags;
    float salience = 1.0f;
    uint64_t created = 0;  // Unix seconds; 0 when not recorded
    uint64_t updated = 0;
    uint32_t recalls = 0;
    std::vector<std::string> links;
    std::string body;

    // The entry of a file's text; any text gives an entry.
    static MemoryEntry parse(std::string id, std::string_view text);
    // The file's text.
    std::string to_markdown() const;
    // The document that search ranks: body, tags and kind.
    std::string searchable() const;
    // The first non-blank line of the body, trimmed, cut to 80 characters
    // (79 and "…" when longer).
    std::string preview() const;
    // "[id] kind=… tags=[a,b] salience=1.0 recalls=0 updated=…[ score=0.42]"
    // and a line feed and the preview.
    std::string to_row(std::optional<float> score = std::nullopt) const;
    Json to_json() const;
};

// One of "fact", "preference", "decision", "task", "reference" for a word
// (trimmed, lower-cased); anything else is "fact".
std::string normalize_kind(std::string_view word);

// Every character other than an ASCII letter, digit, "_" or "-" becomes "-"
// (one for one): the file name of an id, a channel folder name.
std::string sanitize_id(std::string_view id);

// The ids of the "[[…]]" links of a body, sanitised, in order, once each.
std::vector<std::string> body_links(std::string_view body);

// The shortest decimal form that reads back to the same float, without an
// exponent ("1", "0.5", "1.3").
std::string shortest_float(float value);

}  // namespace pelunox::memory
