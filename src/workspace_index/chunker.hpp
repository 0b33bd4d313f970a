#pragma once
// Cutting a file's extracted text into overlapping pieces: windows of 1,500
// characters, each extended to just after a line feed found within the 201
// positions from its end, consecutive pieces overlapping by 200 characters.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::workspace_index {

inline constexpr size_t kChunkChars = 1500;
inline constexpr size_t kLineLookahead = 200;
inline constexpr size_t kChunkOverlap = 200;

struct Piece {
    std::string text;
    uint64_t start_char = 0;  // in the trimmed text
    uint64_t start_line = 1;  // in the whole text
};

// The pieces of `text` (the extracted text before trimming): the text is
// trimmed of white space, cut, and pieces that are all white space are
// dropped. A piece's line counts the line feeds before it in `text`.
std::vector<Piece> cut_pieces(std::string_view text);

}  // namespace pelunox::workspace_index
