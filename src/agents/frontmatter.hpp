#pragma once
// Markdown files with an optional front-matter block between two "---"
// lines (persona files and staff "persona.md" files).

#include <map>
#include <string>
#include <string_view>

namespace pelunox::agents {

struct FrontMatter {
    std::map<std::string, std::string> keys;
    std::string body;
};

// Leading U+FEFF characters are skipped before the opening "---"; the block
// runs to the first later line that is "---" once trimmed (the rest of the
// opening line is the block's first line). Block lines are trimmed; empty
// lines, lines starting with "#" and lines without ":" are ignored; the key
// is the trimmed text before the first ":", the value the trimmed text after
// it without surrounding double quotes and then single quotes; a later key
// replaces an earlier one. The body is what follows the closing dashes.
// Without a complete block the keys are empty and the body is the whole text.
FrontMatter split_frontmatter(std::string_view text);

// The body, trimmed of white space.
std::string strip_frontmatter(std::string_view text);

}  // namespace pelunox::agents
