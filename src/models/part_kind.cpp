/*
 * Translates part kinds to and from their stored words through one shared table, so both
 * directions agree on the spelling.
 */
#include "models/part_kind.hpp"

#include <array>
#include <utility>

namespace pelunox::models {

namespace {

// A kind added to the enum without a row here becomes empty text in `to_string` and is never
// recognised by `part_kind`.
constexpr std::array<std::pair<PartKind, std::string_view>, 10> kNames{{
    {PartKind::Text, "text"},
    {PartKind::Reasoning, "reasoning"},
    {PartKind::Tool, "tool"},
    {PartKind::ToolResult, "tool_result"},
    {PartKind::Question, "question"},
    {PartKind::File, "file"},
    {PartKind::Image, "image"},
    {PartKind::Retry, "retry"},
    {PartKind::Compaction, "compaction"},
    {PartKind::PersonaSwitch, "persona_switch"},
}};

}  // namespace

std::string_view to_string(PartKind kind)
{
    for (const auto& [k, name] : kNames)
        if (k == kind)
            return name;
    return {};
}

std::optional<PartKind> part_kind(const Json& part)
{
    if (!part.is_object())
        return std::nullopt;
    auto it = part.find("type");
    if (it == part.end() || !it->is_string())
        return std::nullopt;
    // Borrows the stored string instead of copying it. The comparison is exact, so "Text" gives
    // nothing.
    const auto& text = it->get_ref<const std::string&>();
    for (const auto& [k, name] : kNames)
        if (name == text)
            return k;
    return std::nullopt;
}

}  // namespace pelunox::models
