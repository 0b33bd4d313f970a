/*
 * Decides whether an id can serve as a single path component, words the refusal when it cannot,
 * and reads files with failures folded into an empty result.
 */
#include "workflows/file_names.hpp"

#include <fmt/format.h>

#include "stores/files.hpp"

namespace pelunox::workflows {

bool is_single_name(std::string_view id)
{
    if (id.empty() || id == "." || id == ".." || id.size() > kMaxNameBytes)
        return false;
    // The explicit length 4 keeps the NUL in the searched set; measured as a C string the literal
    // would end before it.
    return id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::string too_long_text(std::string_view id)
{
    return fmt::format("it is {} bytes long, at most {} are allowed", id.size(), kMaxNameBytes);
}

Result<void> require_single_name(std::string_view what, std::string_view id)
{
    // Length comes first so that an overlong id is described by its size and not copied into the
    // message.
    if (id.size() > kMaxNameBytes)
        return fail(fmt::format("invalid {}: {}", what, too_long_text(id)));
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
