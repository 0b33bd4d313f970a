#include "agent/tool_defs_speech.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "agent/tool_defs_tables.hpp"

namespace pelunox::agent::speech_tools {

namespace {

bool equals_ascii_case_folded(std::string_view a, std::string_view b)
{
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// Capability name and the tool it brings, in the order of the result.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> k_passes = {{
    {"tts", "text_to_speech"},
    {"ocr", "ocr_image"},
    {"asr", "transcribe_audio"},
    {"image_generation", "generate_image"},
}};

}  // namespace

std::vector<llm::ToolDef> speech_tool_defs(const std::vector<std::string>& capabilities)
{
    std::vector<llm::ToolDef> defs;
    for (const auto& pass : k_passes) {
        bool declared = std::any_of(capabilities.begin(), capabilities.end(), [&](const std::string& name) {
            return equals_ascii_case_folded(name, pass.first);
        });
        if (declared)
            defs.push_back(tool_defs::table_entry(pass.second));
    }
    return defs;
}

}  // namespace pelunox::agent::speech_tools
