// Change fragments of a watched page: their prompt form and filter, the
// checks on the model's peer, sender identities and the repeat test.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connectors/identity.hpp"
#include "secretary/watch/fragments.hpp"

namespace pelunox::secretary {
namespace {

using drive::DiffFragment;

DiffFragment text_fragment(std::string text, std::string parent_row = {})
{
    DiffFragment f;
    f.text = std::move(text);
    f.parent_row = std::move(parent_row);
    return f;
}

TEST(DiffFragmentRender, BadgeWithParentRowIsTwoLines)
{
    DiffFragment f = text_fragment("3", "Sara: are you coming tonight?");
    f.badge = true;
    EXPECT_EQ(f.render(), "diff (kind: badge, text: \"3\")\nparent row: \"Sara: are you coming tonight?\"");
}

TEST(DiffFragmentRender, DetailLinesInOrderWithOwnBeforeParentRow)
{
    DiffFragment f{.text = "hi", .phone = "+98 912 000 1111", .username = "sara", .sender_id = "u42",
                   .parent_row = "hi there", .badge = false, .own = true};
    const std::string own_line =
        "\nOWN MESSAGE: this node belongs to the Secretary's OWN outgoing message \u2014 an output, not an inbound.";
    EXPECT_EQ(own_line.size(), 102u);
    EXPECT_EQ(f.render(), "diff (kind: text, text: \"hi\")\nsender phone: +98 912 000 1111\nsender username: sara"
                          "\nsender id (stable, platform-controlled): u42" +
                              own_line + "\nparent row: \"hi there\"");
}

TEST(DiffFragmentRender, CutsTextAndParentRowByCharacters)
{
    // Two-byte letters: a cut by bytes would split one or keep too few.
    std::string long_text;
    for (int i = 0; i < 250; ++i)
        long_text += "\u0634";
    std::string long_row;
    for (int i = 0; i < 450; ++i)
        long_row += "r";
    std::string cut_text;
    for (int i = 0; i < 200; ++i)
        cut_text += "\u0634";
    const std::string render = text_fragment(long_text, long_row).render();
    EXPECT_EQ(render, "diff (kind: text, text: \"" + cut_text + "\u2026\")\nparent row: \"" + std::string(400, 'r') +
                          "\u2026\"");
}

TEST(DiffFragmentIsUseful, Table)
{
    DiffFragment with_id = text_fragment("ok");
    with_id.sender_id = "u1";
    DiffFragment badge_alone = text_fragment("3");
    badge_alone.badge = true;
    DiffFragment badge_named = badge_alone;
    badge_named.username = "sara";
    DiffFragment badge_in_row = text_fragment("3", "Sara: hi");
    badge_in_row.badge = true;
    DiffFragment time_with_phone = text_fragment("12:45");
    time_with_phone.phone = "+989120001111";

    struct Case {
        const char* name;
        DiffFragment fragment;
        bool useful;
    };
    const std::vector<Case> cases = {
        {"empty text", text_fragment("", "a row"), false},
        {"clock time alone", text_fragment("12:45"), false},
        {"date and number alone", text_fragment(" (12.03.2024) - 5, "), false},
        {"Unicode spaces are not meaningful", text_fragment("1\u00a02\u30003"), false},
        {"clock time with a phone", time_with_phone, true},
        {"clock time in a row", text_fragment("12:45", "Sara: see you"), true},
        {"clock time and ok", text_fragment("12:45 ok"), true},
        {"two letters alone", text_fragment("ok"), false},
        {"two letters with sender id", with_id, true},
        {"two letters in a row", text_fragment("ok", "Sara: ok"), true},
        {"three letters", text_fragment("yes"), true},
        {"two non-ASCII letters", text_fragment("\u0633\u0644"), false},
        {"three non-ASCII letters", text_fragment("\u0633\u0644\u0627"), true},
        {"Persian digits are meaningful", text_fragment("\u06f1\u06f2\u06f3"), true},
        {"badge alone", badge_alone, false},
        {"badge with username", badge_named, true},
        {"badge in a row", badge_in_row, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.fragment.is_useful(), c.useful) << c.name;
}

TEST(DiffFragmentIdentity, Table)
{
    struct Case {
        DiffFragment fragment;
        std::optional<std::string> identity;
    };
    const std::vector<Case> cases = {
        {{.phone = "+98 912", .username = "sara", .sender_id = "u1"}, "u1"},
        {{.phone = " +98 (912) 000-1111 ", .username = "sara"}, "+989120001111"},
        {{.phone = "0912 000 1111", .username = "sara"}, "sara"},          // no "+"
        {{.phone = "+98 912 000"}, std::nullopt},                          // 9 digits
        {{.phone = "+1234567890123456"}, std::nullopt},                    // 16 digits
        {{.phone = "+123456789012345"}, "+123456789012345"},               // 15 digits
        {{.text = "hi", .parent_row = "row"}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.fragment.identity(), c.identity) << c.fragment.phone << "/" << c.fragment.username;
}

TEST(VerifiedPeer, Table)
{
    const DiffFragment plain = text_fragment("hello");
    const DiffFragment by_id{.text = "a", .sender_id = "5501"};
    const DiffFragment by_name{.text = "b", .username = "sara"};
    const DiffFragment by_phone{.text = "c", .phone = "+98 912 000 1111"};
    const DiffFragment by_name_again{.text = "d", .username = "sara"};

    struct Case {
        const char* name;
        std::vector<DiffFragment> fragments;
        std::string peer;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"confirmed by sender id, trimmed", {plain, by_id}, "  5501 ", "5501"},
        {"confirmed by username", {by_id, by_name}, "sara", "sara"},
        {"confirmed by phone ending", {by_phone}, "912 000 1111", "912 000 1111"},
        {"made-up peer, one identified fragment", {plain, by_name}, "Sara Ahmadi", "sara"},
        {"empty peer, one identified fragment", {by_phone}, "", "+989120001111"},
        {"two fragments of one sender", {by_name, plain, by_name_again}, "Sara", "sara"},
        {"two senders, unconfirmed peer", {by_id, by_name}, "Sara Ahmadi", ""},
        {"two senders, empty peer", {by_name, by_phone}, "", ""},
        {"nothing identified", {plain}, "sara", ""},
        {"empty list", {}, "5501", ""},
        {"short phone does not confirm", {by_phone}, "1111", "+989120001111"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drive::verified_peer(c.fragments, c.peer), c.expected) << c.name;
}

TEST(PeerIsPhoneish, CountsAsciiDigitsOnly)
{
    EXPECT_TRUE(drive::peer_is_phoneish("+98 912 000 1111"));
    EXPECT_TRUE(drive::peer_is_phoneish("a1b2c3d4e5f6g7h8i9j0"));
    EXPECT_FALSE(drive::peer_is_phoneish("+98 912 000 1"));
    EXPECT_FALSE(drive::peer_is_phoneish("\u06f0\u06f9\u06f1\u06f2\u06f0\u06f0\u06f0\u06f1\u06f1\u06f1\u06f1"));
    EXPECT_FALSE(drive::peer_is_phoneish(""));
}

TEST(SenderIdentities, Table)
{
    const std::string sara = connectors::name_hash_uid("Sara");
    ASSERT_FALSE(sara.empty());
    struct Case {
        const char* first;
        const char* second;
        const char* name;
        daemon::SenderIdentities expected;
    };
    const std::vector<Case> cases = {
        {"  ", "", " ", {"", {}}},
        {"  a ", "a", "", {"a", {}}},
        {"", " b ", "Sara", {"b", {sara}}},
        {"", "", "Sara", {sara, {}}},
        {"u1", "+98912", "Sara", {"u1", {"+98912", sara}}},
        {"u1", "u1", "Sara", {"u1", {sara}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(daemon::sender_identities(c.first, c.second, c.name), c.expected)
            << "'" << c.first << "' '" << c.second << "' '" << c.name << "'";
}

TEST(MatchesKnownLast, Table)
{
    auto rows = [](std::vector<std::string> texts) {
        daemon::LastRows out;
        int i = 0;
        for (std::string& t : texts)
            out["row" + std::to_string(i++)] = {std::move(t), "12:00"};
        return out;
    };
    struct Case {
        const char* name;
        std::string text;
        daemon::LastRows last;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"no rows", "hello", {}, false},
        {"same text after normalisation", "Hello, World!", rows({"hello world"}), true},
        {"Persian digits as ASCII", "code \u06f1\u06f2\u06f3", rows({"code 123"}), true},
        {"under 3 bytes normalised", "o.k!", rows({"ok"}), false},
        {"ratio exactly 0.6", "abc", rows({"abcde"}), true},
        {"ratio under 0.6", "abc", rows({"abcdef"}), false},
        {"known text inside a longer candidate", "abcde", rows({"bcd"}), true},
        {"not contained", "hello there", rows({"hello world"}), false},
        {"empty row skipped, later row matches", "see you", rows({"...", "other", "See you!"}), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(daemon::matches_known_last(c.text, c.last), c.expected) << c.name;
}

}  // namespace
}  // namespace pelunox::secretary
