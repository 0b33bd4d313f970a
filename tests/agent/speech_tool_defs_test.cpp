// Speech, OCR and image tools: offered for the capabilities a model declares.
#include <gtest/gtest.h>

#include "agent/tool_defs_speech.hpp"
#include "tool_defs_helpers.hpp"

using pelunox::agent::speech_tools::speech_tool_defs;
using pelunox::test::names_of;
using Names = std::vector<std::string>;

// Checks which tools speech_tool_defs offers for a list of capabilities: names must match in full
// apart from ASCII case, a repeated capability adds its tool once, and the order of the result
// does not follow the order of the input. The second test asks for all four tools and checks how
// each states its required argument.
TEST(SpeechToolDefs, CapabilitiesChooseToolsInFixedOrder)
{
    struct Case {
        Names capabilities;
        Names expected;
    };
    const Case cases[] = {
        {{}, {}},
        {{"vision", "chat"}, {}},
        {{"tts"}, {"text_to_speech"}},
        {{"TTS"}, {"text_to_speech"}},
        {{"tTs"}, {"text_to_speech"}},
        {{"Image_Generation"}, {"generate_image"}},
        {{"image-generation", " tts", "tts ", "ts", "ttss", ""}, {}},
        {{"asr", "ocr", "tts", "tts"}, {"text_to_speech", "ocr_image", "transcribe_audio"}},
        {{"image_generation", "asr", "ocr", "tts"}, {"text_to_speech", "ocr_image", "transcribe_audio", "generate_image"}},
        // Only ASCII letters fold: a dotless capital I does not make "ocr" of anything.
        {{"\xC4\xB0mage_generation", "OCR"}, {"ocr_image"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.capabilities));
        EXPECT_EQ(names_of(speech_tool_defs(c.capabilities)), c.expected);
    }
}

TEST(SpeechToolDefs, EachRequiresItsFirstProperty)
{
    auto defs = speech_tool_defs({"tts", "ocr", "asr", "image_generation"});
    // Must follow the order of the returned tools, since both lists are read with the same index.
    const Names first = {"text", "image_url", "audio_url", "prompt"};
    // Stops the test on a different count, as first[i] would otherwise run past its end.
    ASSERT_EQ(defs.size(), first.size());
    for (std::size_t i = 0; i < defs.size(); ++i) {
        SCOPED_TRACE(defs[i].name);
        const auto& params = defs[i].parameters;
        // Comparing the whole list, such as ["text"], also rules out a second required argument.
        EXPECT_EQ(params["required"].dump(), "[\"" + first[i] + "\"]");
        EXPECT_EQ(params["properties"].begin().key(), first[i]);
    }
}
