#pragma once
// Diagram fences in streamed output: whether a pending text is a "mermaid"
// fence still open (the live tail then shows a placeholder), the muted box
// that frames a diagram's source once it has closed, and the writing of the
// renderer's settled chunks.

#include <string>
#include <string_view>

#include "cli/live/writer.hpp"
#include "md/stream/stream_renderer.hpp"

namespace pelunox::cli::media {

// The fence languages held back whole by the live region.
inline constexpr std::string_view kDiagramLanguage = "mermaid";

bool is_open_diagram_fence(std::string_view text);

// The source framed in a box titled "diagram", every row ending in a line
// feed; the frame is muted when standard error is a console.
std::string diagram_text(std::string_view source);
// The same with the frame colours given (tests pass empty ones).
std::string diagram_box(std::string_view source, std::string_view muted, std::string_view reset);

// Writes one settled chunk: text as it is, a diagram as its box.
void write_chunk(live::Writer& out, const md::stream::Chunk& chunk);

}  // namespace pelunox::cli::media
