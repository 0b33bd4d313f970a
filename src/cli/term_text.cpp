#include "cli/term_text.hpp"

#include "md/render/visible.hpp"

namespace pelunox::cli {

std::string for_terminal(std::string_view text, bool to_console)
{
    return to_console ? md::render::visible(text) : std::string(text);
}

}  // namespace pelunox::cli
