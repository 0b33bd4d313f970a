/*
 * Plain byte-wise substring test; an empty needle is found in any haystack.
 */
#include "llm/text.hpp"

namespace pelunox::llm::text {

bool contains(std::string_view haystack, std::string_view needle)
{
    return haystack.find(needle) != std::string_view::npos;
}

}  // namespace pelunox::llm::text
