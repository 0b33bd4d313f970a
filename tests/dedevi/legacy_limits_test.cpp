// Hostile legacy inputs through the entry point, each in a child process
// with its peak memory measured: a file of open braces, an edit chain that
// loops, and a presentation of more records than the walk allows. And the
// cancel flag, which the readers see at their next check.

#include <atomic>

#include <gtest/gtest.h>

#include "dedevi/bomb_run.hpp"
#include "dedevi/child_run.hpp"
#include "dedevi/conversion.hpp"
#include "dedevi/convert.hpp"
#include "dedevi/formats/doc/doc.hpp"
#include "dedevi/formats/ppt/ppt.hpp"
#include "dedevi/formats/rtf/rtf.hpp"
#include "legacy_builders.hpp"
#include "package_fixtures.hpp"

namespace pelunox::dedevi {
namespace {

std::string brace_bomb() { return "{\\rtf1 " + std::string(size_t(64) << 20, '{'); }

std::string record_flood()
{
    std::string stream;
    stream.reserve(size_t(formats::ppt::kMaxRecords + 1) * 8);
    const std::string atom = test::le16(0) + test::le16(0x0001) + test::le32(0);
    for (uint64_t i = 0; i <= formats::ppt::kMaxRecords; ++i)
        stream += atom;
    return test::make_cfb({{"PowerPoint Document", stream}});
}

std::string edit_loop()
{
    test::PptDeck deck;
    deck.slides = {{256, test::ppt_text_shape(1, u"looped")}};
    deck.edit_loop = true;
    return test::make_ppt(deck);
}

TEST(LegacyReaderLimits, BombsFailOrFinishInBoundedMemory)
{
    const test::ConversionBomb bombs[] = {
        {"brace bomb", brace_bomb(), Format::Rtf, "max_rtf_group_depth"},
        {"edit loop", edit_loop(), Format::Ppt, ""},
        {"16M records", record_flood(), Format::Ppt, "max_records"},
    };
    test::expect_bombs_bounded(bombs);
}

TEST(LegacyReaderLimits, CancelStopsEachReader)
{
    std::atomic<bool> cancel{true};
    std::string long_rtf = "{\\rtf1 ";
    for (int i = 0; i < 100000; ++i)
        long_rtf += "word \\b bold\\b0 \\par ";
    test::PptDeck deck;
    deck.slides = {{256, test::ppt_text_shape(1, u"x")}};
    std::string many_atoms;
    for (int i = 0; i < 70000; ++i)
        many_atoms += test::ppt_record(0, 0x0001, "");
    deck.slides[0].body += many_atoms;
    std::u16string text(70000, u'a');
    text += u"\r";
    const struct {
        std::string name;
        std::string bytes;
        Expected<Document> (*parse)(std::string_view);
    } inputs[] = {
        {"rtf", long_rtf, formats::rtf::parse},
        {"ppt", test::make_ppt(deck), formats::ppt::parse},
        {"doc", test::make_doc({.text = text}), formats::doc::parse},
    };
    // The readers themselves stop, not only the renderer after them.
    for (const auto& in : inputs) {
        conversion::Budget budget(&cancel);
        auto result = in.parse(in.bytes);
        ASSERT_FALSE(result) << in.name;
        EXPECT_EQ(result.error().detail(), "conversion cancelled") << in.name;
    }
}

}  // namespace
}  // namespace pelunox::dedevi
