#pragma once
// What every block and inline renderer of one document reads: the note
// numbers and the resolved anchors.

#include <string>
#include <unordered_map>

#include "dedevi/render/markdown/anchors.hpp"

namespace pelunox::dedevi::markdown {

struct Ctx {
    std::unordered_map<std::string, size_t> notes;
    AnchorMap anchors;
};

}  // namespace pelunox::dedevi::markdown
