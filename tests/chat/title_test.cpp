// Session titles: the cut of a message into a title and the default names.

#include <gtest/gtest.h>

#include "chat/title.hpp"

using namespace pelunox::chat;

TEST(SessionTitle, TruncateAndDefaults)
{
    std::string eighty(80, 'a');
    EXPECT_EQ(truncate_title(eighty, 80), eighty);
    EXPECT_EQ(truncate_title(eighty + "b", 80), std::string(77, 'a') + "...");
    EXPECT_EQ(truncate_title(" \t\n ", 80), "");
    EXPECT_EQ(truncate_title("  hello \n\t world  ", 80), "hello world");
    EXPECT_EQ(truncate_title("abc", 2), "...");
    EXPECT_EQ(truncate_title("گفتگوی جدید طولانی", 8), "گفتگو...");
    // Unicode white space (no-break and ideographic spaces) joins like ASCII.
    EXPECT_EQ(truncate_title("a\xC2\xA0\xE3\x80\x80 b\xE2\x80\xA8", 80), "a b");

    for (auto t : {"", "New Session", "New session", "新建会话", "گفتگوی جدید", "Session - 3"})
        EXPECT_TRUE(is_default_title(t)) << t;
    for (auto t : {"new Session", "Session -3", " New Session", "كفتكوى جديد"})
        EXPECT_FALSE(is_default_title(t)) << t;
}
