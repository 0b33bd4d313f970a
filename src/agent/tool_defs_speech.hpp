#pragma once
// The speech, OCR and image tools of the speech and media gateway, offered
// only for the capabilities that the turn's model declares.

#include <string>
#include <vector>

#include "llm/messages.hpp"

namespace pelunox::agent::speech_tools {

// Up to four definitions, always in this order: `text_to_speech` ("tts"),
// `ocr_image` ("ocr"), `transcribe_audio` ("asr"), `generate_image`
// ("image_generation"). A capability name matches when it equals the quoted
// name with ASCII letter case ignored (nothing trimmed); each tool is added
// at most once, other names are ignored. Pure; cannot fail.
std::vector<llm::ToolDef> speech_tool_defs(const std::vector<std::string>& capabilities);

}  // namespace pelunox::agent::speech_tools
