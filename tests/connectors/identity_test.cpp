#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "connectors/identity.hpp"
#include "connectors/types.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::connectors {
namespace {

using pelunox::test::TempDir;
using pelunox::test::write_text;

TEST(SenderIdentities, CandidatesKeepOrderRepeatsAndEmptyAliases)
{
    InboundMessage m;
    m.peer_uid = "u1";
    m.peer = "p";
    m.peer_aliases = {"h", "", "u1"};
    EXPECT_EQ(m.identity_candidates(), (std::vector<std::string>{"u1", "p", "h", "", "u1"}));
    m.sender_uid = "s";
    EXPECT_EQ(m.identity_candidates(), (std::vector<std::string>{"u1", "p", "s", "h", "", "u1"}));
    EXPECT_TRUE(InboundMessage{}.identity_candidates().empty());
}

TEST(SenderIdentities, NormalizedPeer)
{
    struct Case {
        const char* peer;
        const char* normalized;
    };
    const Case cases[] = {
        {"9123456789", "+989123456789"},
        {" 0912 345 6789 ", "+989123456789"},
        {"+98 912 345 6789", "+989123456789"},
        {"\u00A0+98\u2003912-345-6789\u3000", "+989123456789"},
        {"812-345-6789", "+8123456789"},
        {"-1001234567890", "+1001234567890"},  // a group id looks like a number too
        {"Support.Desk", "support.desk"},
        {"Tel 09123456789", "tel 09123456789"},  // a letter keeps the text
        {"12345", "12345"},
        {"  \t ", ""},
        {"", ""},
        {"\u06F0\u06F9\u06F1\u06F2\u06F3\u06F4\u06F5\u06F6\u06F7\u06F8\u06F9", "\u06F0\u06F9\u06F1\u06F2\u06F3\u06F4\u06F5\u06F6\u06F7\u06F8\u06F9"},
        {"ÄRZTE", "ärzte"},
        {"İstanbul", "i\u0307stanbul"},  // full lower-case mapping, root locale
        {"ΣΟΦΟΣ 12345678901", "+12345678901"},  // only ASCII letters keep the text
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.peer);
        EXPECT_EQ(Channel::normalized_peer(k.peer), k.normalized);
    }
}

// name_hash_uid over the UTF-16 units of a name, as JavaScript computes it.
std::vector<std::string> node_hashes(const std::vector<std::string>& names)
{
    TempDir t;
    Json list = names;
    write_text(t.path() / "names.json", to_compact_json(list));
    write_text(t.path() / "hash.js", R"(
const names = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const out = names.map((name) => {
  let h = 5381;
  for (let i = 0; i < name.length; i++) h = (h * 33 + name.charCodeAt(i)) >>> 0;
  return 'c' + h.toString(36);
});
process.stdout.write(JSON.stringify(out));
)");
    std::string cmd = "node " + (t.path() / "hash.js").string() + " " + (t.path() / "names.json").string();
    std::string output;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            output.append(buf, n);
        ::pclose(p);
    }
    auto parsed = parse_json(output);
    if (!parsed || !parsed->is_array())
        return {};
    return parsed->get<std::vector<std::string>>();
}

TEST(SenderIdentities, NameHashMatchesJavaScriptOverUtf16Units)
{
    const std::vector<std::string> names{
        "abc", "ABC", "Shop", "Shop Offers", "Promo Bot", "فروشگاه نمونه", "😀", "a😀b", "𝔘nicode 𐍈", "x",
        std::string(200, 'z'),
    };
    auto expected = node_hashes(names);
    ASSERT_EQ(expected.size(), names.size()) << "node could not compute the hashes";
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(name_hash_uid(names[i]), expected[i]) << names[i];

    EXPECT_EQ(name_hash_uid("abc"), "c3772q3");
    EXPECT_EQ(name_hash_uid(" abc\u00A0\u2028"), "c3772q3");
    EXPECT_EQ(name_hash_uid("ABC"), "c376azv");
    EXPECT_EQ(name_hash_uid(""), "");
    EXPECT_EQ(name_hash_uid(" \t\u3000"), "");
}

TEST(IgnoreList, MuteIdentities)
{
    struct Case {
        const char* peer;
        const char* title;
        std::vector<std::string> identities;
    };
    const std::string shop = name_hash_uid("Shop");
    const Case cases[] = {
        {" +98 912 345 6789 ", "Shop", {"+98 912 345 6789", "+989123456789", shop}},
        {"09123456789", "", {"+989123456789", "09123456789"}},
        {"+989123456789", "", {"+989123456789"}},  // its own mobile form: one entry
        {"SpamUser", " Shop ", {"SpamUser", shop}},  // letters: no mobile form, case kept
        {"12345", "", {"12345"}},
        {"", "Shop", {shop}},
        {" ", " ", {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.peer);
        EXPECT_EQ(Channel::mute_identities(k.peer, k.title), k.identities);
    }
}

TEST(IgnoreList, MutingExtendsTheMatchingEntryAndMatchesEveryForm)
{
    Channel c{.id = "ch"};
    EXPECT_TRUE(c.ignore_peer("+98 912 345 6789", "Shop"));
    ASSERT_EQ(c.ignore.size(), 1u);
    EXPECT_EQ(c.ignore[0].peer, "+98 912 345 6789");
    EXPECT_EQ(c.ignore[0].title, "Shop");
    EXPECT_TRUE(c.ignore[0].at.ends_with("+00:00")) << c.ignore[0].at;
    EXPECT_EQ(c.ignore[0].aliases, (std::vector<std::string>{"+98 912 345 6789", "+989123456789", name_hash_uid("Shop")}));

    const std::string hashed = name_hash_uid("Shop");
    for (const char* same : {"09123456789", "9123456789", "+98-912-345-6789", hashed.c_str()})
        EXPECT_TRUE(c.is_ignored(same)) << same;
    EXPECT_FALSE(c.is_ignored("09123456788"));

    // Muted again under another title: the title stays, the new name hash is added.
    EXPECT_FALSE(c.ignore_peer("0912 345 6789", "Shop Offers"));
    ASSERT_EQ(c.ignore.size(), 1u);
    EXPECT_EQ(c.ignore[0].title, "Shop");
    EXPECT_EQ(c.ignore[0].aliases.back(), name_hash_uid("Shop Offers"));
    EXPECT_EQ(c.ignore[0].aliases.size(), 5u);  // "0912 345 6789" itself is new too

    // Matched through an alias only; keys with letters compare case-insensitively.
    c.ignore.push_back(IgnoredPeer{.peer = "u-1", .aliases = {"SpamUser"}});
    EXPECT_TRUE(c.is_ignored("spamuser"));
    EXPECT_FALSE(c.ignore_peer("SPAMUSER", "Spam"));
    EXPECT_EQ(c.ignore.size(), 2u);
    EXPECT_EQ(c.ignore[1].title, "Spam");  // a blank title is filled in

    EXPECT_TRUE(c.is_ignored_any({"nobody", "spamuser"}));
    EXPECT_FALSE(c.is_ignored_any({}));
    EXPECT_FALSE(c.is_ignored_any({"nobody", ""}));
}

TEST(IgnoreList, BlankPeersGivenAliasesAndUnmuting)
{
    Channel c{.id = "ch"};
    EXPECT_TRUE(c.ignore_peer("  ", "Promo Bot"));
    EXPECT_EQ(c.ignore[0].peer, "");
    EXPECT_EQ(c.ignore[0].aliases, std::vector<std::string>{name_hash_uid("Promo Bot")});
    InboundMessage m;
    m.peer = "someone";
    m.peer_aliases = {name_hash_uid("Promo Bot")};
    EXPECT_TRUE(c.is_ignored_any(m.identity_candidates()));
    EXPECT_FALSE(c.is_ignored(""));
    EXPECT_FALSE(c.is_ignored(" "));

    // Given aliases are trimmed and kept with their repeats, before the
    // peer's own identities.
    EXPECT_TRUE(c.ignore_peer_with_aliases("bot42", "Bot", {" x ", "", "x"}));
    EXPECT_EQ(c.ignore[1].aliases, (std::vector<std::string>{"x", "x", "bot42", name_hash_uid("Bot")}));
    EXPECT_FALSE(c.ignore_peer_with_aliases("X", "", {"y", " x", ""}));
    EXPECT_EQ(c.ignore[1].aliases, (std::vector<std::string>{"x", "x", "bot42", name_hash_uid("Bot"), "X", "y"}));

    EXPECT_FALSE(c.unignore_peer("stranger"));
    EXPECT_EQ(c.ignore.size(), 2u);
    EXPECT_TRUE(c.unignore_peer("Y"));  // one alias removes the whole entry
    ASSERT_EQ(c.ignore.size(), 1u);
    EXPECT_EQ(c.ignore[0].title, "Promo Bot");
}

}  // namespace
}  // namespace pelunox::connectors
