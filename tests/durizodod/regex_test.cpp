#include <gtest/gtest.h>

#include "durizodod/entity.hpp"
#include "durizodod/regex.hpp"

using namespace pelunox::durizodod;

namespace {
std::vector<std::string> matches(const Regex& re, std::string_view text)
{
    std::vector<std::string> out;
    re.for_each_match(text, [&](size_t s, size_t e) {
        out.push_back(std::to_string(s) + ":" + std::string(text.substr(s, e - s)));
    });
    return out;
}

std::vector<std::string> matches(std::string_view pattern, std::string_view text)
{
    auto re = Regex::compile(pattern);
    EXPECT_TRUE(re) << pattern;
    return re ? matches(*re, text) : std::vector<std::string>{};
}
}  // namespace

TEST(Regex, UnicodeClasses)
{
    using V = std::vector<std::string>;
    // \d: decimal digits of every script.
    EXPECT_EQ(matches(R"(\d+)", "a۱۲٣4b"), V{"1:۱۲٣4"});
    // \w holds the zero-width non-joiner and combining marks of Persian words.
    EXPECT_EQ(matches(R"(\w+)", "می\u200cروم کتابَ"), (V{"0:می\u200cروم", "14:کتابَ"}));
    // No word boundary between digits and a following non-joiner.
    EXPECT_EQ(matches(R"(\b\d{3}\b)", "123\u200cها 456"), V{"11:456"});
    // \s is White_Space: no-break space yes, the Mongolian vowel separator no.
    EXPECT_EQ(matches(R"(a\sb)", "a\u00a0b a\u180eb"), V{"0:a\u00a0b"});
    EXPECT_EQ(matches(R"([\s\-]+)", "a -\u2003b"), V{"1: -\u2003"});
    EXPECT_EQ(matches(R"(\W+)", "ab, cd"), V{"2:, "});
    // Leftmost-first alternation, non-overlapping left to right.
    EXPECT_EQ(matches("a|ab", "ab ab"), (V{"0:a", "3:a"}));
    EXPECT_EQ(matches("aa", "aaaaa"), (V{"0:aa", "2:aa"}));

    EXPECT_EQ(translate_classes(R"([\w.]\d)"),
              R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D}.]\d)");
    EXPECT_EQ(translate_classes(R"([]\w]\\w)"),
              R"([]\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D}]\\w)");
    EXPECT_FALSE(Regex::compile("(unclosed"));
}

// The engine forms used for money, e-mail and car plates must find exactly
// the matches of the expressions as written.
TEST(Regex, EngineFormsMatchTheWrittenExpressions)
{
    const entity::EntityRecognizer recognizer;
    const std::vector<std::string> texts = {
        "۲۵۰ هزار تومان و 1,500,000 ریال و ,5 تومان و ..،3.4 تومن",
        "12 3 تومان 45تومان 6 میلیون  ریال 7 هزار 8 تومان",
        "1,2,3,,4 تومانی  9  هزار  تومان,10 ریال.11 ریال",
        "بها: 5 میلیارد  10 میلیون تومان",
        "a@b.c d.e+f-g@h-i.j.k x@y z@w.q. .+a@b.cc@d.ee",
        "ali.rezaei@example.co.ir, @mention و name@domain",
        "a@b.c.+x@y.z تست۱@مثال.ایران",
        "12ب345-67 12 ب 345 - 67 ۱۲ب۳۴۵  -  ۶۷ 12ب345 -x 12ب345--67 12ب34567",
        "1111111 تومان و 11,11.11،11 ریال 11ب111 11",
    };
    for (entity::EntityKind kind :
         {entity::EntityKind::Money, entity::EntityKind::Email, entity::EntityKind::CarPlate}) {
        auto written = Regex::compile(entity::expression(kind));
        ASSERT_TRUE(written);
        const Regex& engine = recognizer.compiled(kind);
        EXPECT_NE(engine.engine_pattern(), written->engine_pattern());
        for (const auto& text : texts)
            EXPECT_EQ(matches(engine, text), matches(*written, text))
                << entity::label(kind) << ": " << text;
    }
}
