#include "workflows/file_names.hpp"

#include <fmt/format.h>

#include "stores/files.hpp"

namespace pelunox::workflows {

bool is_single_name(std::string_view id)
{
    if (id.empty() || id == "." || id == "..")
        return false;
    return id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

Result<void> require_single_name(std::string_view what, std::string_view id)
{
    if (!is_single_name(id))
        return fail(fmt::format("invalid {} '{}'", what, id));
    return {};
}

std::optional<std::string> read_file_quietly(const std::filesystem::path& path)
{
    auto text = stores::read_text_file(path);
    if (!text || !*text)
        return std::nullopt;
    return std::move(**text);
}

}  // namespace pelunox::workflows
