// The channel tool over a real connector manager whose channel "chat" is
// served by a plugin (a python3 service on 127.0.0.1 that keeps what it
// gets): the native operations and their texts, the channel an ignore
// operation means, the send's consent under each guard policy, interface
// calls with the files they name, the code-action bindings, and a whole
// turn against the scripted provider.

#include <gtest/gtest.h>

#include "agent/code/code_callback.hpp"
#include "chat_channel_test.hpp"
#include "connectors/catalog.hpp"
#include "core/async.hpp"
#include "groups/group_store.hpp"
#include "guard/guard.hpp"
#include "stores/session_store.hpp"
#include "support/temp_dir.hpp"
#include "tools/channel_tools.hpp"
#include "whole_turn.hpp"

namespace pelunox::agent::testing {
namespace {

using executor::KeywordArgs;
using executor::Value;

// Shared start of the refusal texts. It ends in a space so that the refused action can follow
// directly. As a string_view it has to be wrapped in std::string before anything is joined to it
// with +.
constexpr std::string_view kRefused = "\xE2\x9B\x94 the guard refused ";

// Offers two ways into the same operations: observe() goes through the native tool call and
// returns the text the model would see, while guarded() builds a Tools object whose policy, answer
// and session the test picks, for calling methods directly. Both work on the same state and chat
// channel, so what one changes the other sees.
struct ChannelTools : ExecFixture {
    // The base is constructed before the members, so the state already exists when the chat
    // channel attaches to it.
    ChannelTools() : chat(*state) {}

    // The tools of session `sid` under a guard with `policy`; a confirm
    // question is answered with `answer` and recorded.
    tools::Tools guarded(guard::Policy policy, std::optional<std::vector<std::string>> answer = std::nullopt,
                         const std::string& sid = "s1")
    {
        tools::Tools t =
            tools::Tools::make(tools::ToolContext{work, std::nullopt}, services::make_turn_services(state), sid, "m1");
        t.guard = std::make_shared<const guard::Guard>();
        t.guard_policy = policy;
        // The callback captures the fixture by pointer and the answer by value, so the returned
        // Tools must not ask anything after the fixture is gone. An answer of nullopt stands for a
        // question that got no reply.
        t.questions = std::make_shared<tools::AskUser>(
            [this, answer](const std::string& q, const std::vector<std::string>& options, const std::string& kind) {
                // Flattens question, options and kind into one string, for example "... allow it?
                // [Allow/Deny] guard". at() throws if the guard offers fewer than two options.
                asked.push_back(q + " [" + options.at(0) + "/" + options.at(1) + "] " + kind);
                return answer;
            });
        return t;
    }
    // Drives one coroutine to its end on a private io_context. run() returns once no work is left,
    // so the future is ready by then, and get() passes on an exception thrown inside the
    // operation.
    std::string run(asio::awaitable<std::string> op)
    {
        boost::asio::io_context io;
        auto f = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
        io.run();
        return f.get();
    }
    std::string observe(const Json& args) { return call("channel", args).observation; }
    // Copies the record out while the temporary lock is still held, so the test can inspect it
    // afterwards without holding the store. The id must exist, because the result is dereferenced
    // unchecked.
    connectors::Channel stored(const std::string& id) { return *state->connectors->channels().lock()->get(id); }

    ChatChannel chat;
    std::vector<std::string> asked;
};

// The steps build on each other: the ignore entries made early are what the later list, unignore
// and event counts look at, so their order cannot be changed freely.
TEST(ChannelTool, NativeOperationsAndTheirTexts)
{
    ChannelTools f;
    const std::string ops = "list,send,call,ignore,ignore_list,unignore,group_post,publish";
    // A missing and an unknown operation give different texts, but both end in the same list. The
    // hyphen in "group-post" is not taken for an underscore.
    EXPECT_EQ(f.observe(Json::object()), "Error: channel requires 'operation' \u2014 one of " + ops);
    EXPECT_EQ(f.observe({{"operation", "group-post"}}),
              "Error: unknown channel operation 'group-post' \u2014 use " + ops);

    // Operation names match in any case, and an argument the operation does not know, here
    // "extra", is passed over without an error.
    Json listed = Json::parse(f.observe({{"operation", "LIST"}, {"extra", 1}}));
    ASSERT_EQ(listed["channels"].size(), 2u);
    EXPECT_EQ(listed["channels"][0], connectors::channel_listing_json(f.stored("chat")));

    EXPECT_EQ(f.observe({{"operation", "ignore"}, {"channel", "chat"}}), "Error: peer id is required");
    EXPECT_EQ(f.observe({{"operation", "ignore"}, {"channel", "chat"}, {"peer", " spam-1 "}, {"title", "Spam Co"}}),
              "Peer 'spam-1' is now ignored on 'chat'. Their messages will no longer reach the office (restore with "
              "channel(operation='unignore') or from the inbox's ignored list).");
    // One event for the first mute. The count stays at one after the repeat below, since an ignore
    // that changes nothing announces nothing.
    EXPECT_EQ(f.events_of("channels.updated").size(), 1u);
    // Peer ids are compared without regard to case, so "SPAM-1" finds the stored "spam-1". The
    // answer repeats the spelling of the request, not the stored one.
    EXPECT_EQ(f.observe({{"operation", "ignore"}, {"channel", "chat"}, {"peer", "SPAM-1"}}),
              "Peer 'SPAM-1' was already ignored on 'chat'.");
    EXPECT_EQ(f.events_of("channels.updated").size(), 1u);
    // "shop" names secretary-shop: the answer notes the resolution.
    EXPECT_EQ(f.observe({{"operation", "ignore"}, {"channel", "Shop/"}, {"peer", "troll"}}),
              "Peer 'troll' is now ignored on 'secretary-shop'. (Note: 'Shop/' was resolved to channel "
              "'secretary-shop'.) Their messages will no longer reach the office (restore with "
              "channel(operation='unignore') or from the inbox's ignored list).");

    // Without a channel the list covers both channels, as each now has an ignored sender.
    Json all = Json::parse(f.observe({{"operation", "ignore_list"}}));
    ASSERT_EQ(all["channels"].size(), 2u);
    EXPECT_EQ(all["channels"][0]["channel"], "chat");
    EXPECT_EQ(all["channels"][0]["ignored"][0]["title"], "Spam Co");

    // Unmuting by the display name, then once more.
    EXPECT_EQ(f.observe({{"operation", "unignore"}, {"channel", "chat"}, {"peer", "spam co"}}),
              "Peer 'spam-1' is no longer ignored on 'chat'. Their messages will reach the office again.");
    // The entry went with the previous call, so a second unignore is an error that lists who is
    // still ignored there, in this case nobody.
    EXPECT_EQ(f.observe({{"operation", "unignore"}, {"channel", "chat"}, {"peer", "spam-1"}}),
              "Error: 'spam-1' is not on the ignore list of 'chat'. Ignored senders there: (none)");
    EXPECT_EQ(f.observe({{"operation", "unignore"}, {"channel", "chat"}}),
              "Error: peer is required (the ignored sender's id or display name \u2014 call "
              "channel(operation='ignore_list') to see them)");
    // Naming a channel gives a single object even when its list is empty. Without a name and with
    // nobody ignored, the answer is a plain sentence instead, as the code-action test shows.
    EXPECT_EQ(f.observe({{"operation", "ignore_list"}, {"channel", "chat"}}),
              "{\n  \"channel\": \"chat\",\n  \"ignored\": []\n}");

    // Blank text is rejected before the missing channel is noticed. The next call has real text
    // and so gets as far as the channel check.
    EXPECT_EQ(f.observe({{"operation", "publish"}, {"text", "  "}}), "Error: text is required");
    EXPECT_EQ(f.observe({{"operation", "publish"}, {"text", "news"}}),
              "Error: this session has no channel bound \u2014 publishing only works while handling an inbound "
              "message.");
}

// Publishing goes to a feed whose id is the channel's with the hyphen turned into an underscore:
// secretary-shop feeds "secretary_shop". The same call fails without a subscriber and succeeds
// with one.
TEST(ChannelTool, PublishSaysWhetherAnyoneListened)
{
    ChannelTools f;
    std::string sid;
    {
        // The inner block releases the session store before the publish calls, whose event carries
        // the channel and peer set here.
        auto sessions = f.state->sessions().lock();
        sid = sessions->create_session("Desk", "", "")->id;
        ASSERT_TRUE(sessions->update_session(
            sid, {{"channel", Json("secretary-shop")}, {"peer", Json("p9")}, {"peer_title", Json("Pat")}}));
    }
    tools::Tools t = f.guarded(guard::Policy::Allow, std::nullopt, sid);
    EXPECT_EQ(t.secretary_publish("news"),
              "Error: nothing listens on the filtered feed 'secretary_shop' right now \u2014 the text was not "
              "delivered to any group.");
    // The subscription has to exist before the next publish and stay alive through it, or the text
    // would again find no listener.
    connectors::InboundReceiver rx = f.state->connectors->subscribe_inbound();
    EXPECT_EQ(t.secretary_publish(" news "),
              "Published onto the filtered feed 'secretary_shop'. Every group whose input listens there received it.");
    // The time limit turns a message that never arrives into a failed assertion instead of a
    // hanging test.
    auto item = rx.recv(std::chrono::seconds(5));
    ASSERT_TRUE(item);
    const auto* event = std::get_if<connectors::InboundEventPtr>(&*item);
    // Two checks in one: the item must hold an event rather than another alternative, and the
    // pointer inside must not be null.
    ASSERT_TRUE(event && *event);
    const connectors::InboundMessage* m = (*event)->as_message();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->channel_id, "secretary_shop");
    EXPECT_EQ(m->peer, "p9");
    EXPECT_EQ(m->peer_title, "Pat");
    // The text arrives with its outer spaces intact. Trimming serves to detect blank text and does
    // not change what is delivered.
    EXPECT_EQ(m->text, " news ");

    // Muting the desk's sender by its display name stores its peer id.
    EXPECT_EQ(t.channel_ignore("shop", "pat", ""),
              "Peer 'p9' is now ignored on 'secretary-shop'. (Note: 'shop' was resolved to channel "
              "'secretary-shop'.) Their messages will no longer reach the office (restore with "
              "channel(operation='unignore') or from the inbox's ignored list).");
    // The call passed no title, so the one stored comes from the session's peer_title.
    EXPECT_EQ(f.stored("secretary-shop").ignore.at(0).title, "Pat");
}

// Calls the resolver directly on a store of its own, with no session or guard involved. A
// requested name is matched against the channels first, and the desk's channel is a fallback for
// when nothing matches.
TEST(ChannelTool, TheChannelAnIgnoreOperationMeans)
{
    test::TempDir dir;
    connectors::ChannelStore store = connectors::ChannelStore::load(dir.path());
    // Config is null unless given, so most of these channels can be found by id alone. An ASSERT
    // that fails here leaves the lambda, not the test.
    auto put = [&](const std::string& id, Json config = nullptr) {
        connectors::Channel c;
        c.id = id;
        c.config = std::move(config);
        ASSERT_TRUE(store.put(c));
    };
    put("secretary-shop");
    put("tg-main");
    // The id has nothing in common with "books", so that row can only match through the webapp
    // name in the config.
    put("crm-7", {{"webapp", "Books"}});
    struct Row {
        std::string requested, desk, answer;
    };
    // Error texts list the ids in sorted order, not in the order they were put.
    const std::string all = "crm-7, secretary-shop, tg-main";
    // An id matches whole or by the part after its hyphen, so "shop" finds secretary-shop and
    // "MAIN" finds tg-main. Case, outer spaces and a trailing slash do not count. In the last row
    // the desk's channel is not in the store either, so the request fails and the known ids are
    // listed.
    const Row rows[] = {
        {"tg-main", "", "tg-main"},
        {"shop", "", "secretary-shop"},
        {" Secretary-Shop/ ", "", "secretary-shop"},
        {"MAIN", "", "tg-main"},
        {"books", "", "crm-7"},
        {"nothing", "tg-main", "tg-main"},  // no candidate: the desk's channel
        {"nothing", "gone", "Error: unknown channel 'nothing' (connected: " + all +
                                "). Call channel(operation='list') to see the real channel ids."},
    };
    for (const auto& r : rows) {
        auto got = tools::channels::resolve_ignore_channel(store, r.requested, r.desk);
        // Puts the resolved id or the error text into one string, so a single table covers both
        // outcomes.
        EXPECT_EQ(got ? *got : got.error().message(), r.answer) << r.requested;
    }
    // Two candidates are never guessed, not even with a desk channel.
    put("wa-shop");
    // tg-main would have been the answer had nothing matched. With two matches the fallback is not
    // used, and the error names both.
    auto two = tools::channels::resolve_ignore_channel(store, "shop", "tg-main");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().message(),
              "Error: channel 'shop' is ambiguous (it matches secretary-shop, wa-shop). Name one of "
              "these ids.");
}

// Consent depends on three things, tried here in turn: whether the recipient is trusted by the
// channel, the guard policy, and the user's exact answer. A room with automatic output is a
// further way to send without being asked.
TEST(ChannelTool, SendConsentUnderEachPolicy)
{
    ChannelTools f;
    const std::string action = "send a message to stranger on channel chat";
    struct Row {
        std::string to;
        guard::Policy policy;
        std::optional<std::vector<std::string>> answer;
        std::string text;
        bool sent;
    };
    // "boss" is on the channel's allow_from list and passes even under Deny. The comparison is
    // exact, so "Boss" is a stranger, unlike peer names in the ignore operations. Under Confirm
    // only the exact option "Allow" approves: "allow" and no answer at all are treated like
    // "Deny".
    const Row rows[] = {
        {"boss", guard::Policy::Deny, std::nullopt, "Message sent on 'chat': delivered to boss", true},
        {"Boss", guard::Policy::Deny, std::nullopt,
         std::string(kRefused) + "send a message to Boss on channel chat \u2014 denied by guard policy", false},
        {"stranger", guard::Policy::Deny, std::nullopt,
         std::string(kRefused) + action + " \u2014 denied by guard policy", false},
        {"stranger", guard::Policy::Confirm, std::vector<std::string>{"Deny"},
         std::string(kRefused) + action + " \u2014 not approved", false},
        {"stranger", guard::Policy::Confirm, std::vector<std::string>{"allow"},
         std::string(kRefused) + action + " \u2014 not approved", false},
        {"stranger", guard::Policy::Confirm, std::nullopt, std::string(kRefused) + action + " \u2014 not approved",
         false},
        {"stranger", guard::Policy::Confirm, std::vector<std::string>{"Allow"},
         "Message sent on 'chat': delivered to stranger", true},
        {"stranger", guard::Policy::Allow, std::nullopt, "Message sent on 'chat': delivered to stranger", true},
    };
    // Running total of expected deliveries. Three rows send, so it ends at 3.
    size_t sent = 0;
    for (const auto& r : rows) {
        tools::Tools t = f.guarded(r.policy, r.answer);
        EXPECT_EQ(f.run(t.channel_send("chat", r.to, "hello", "  ", "")), r.text) << r.to;
        sent += r.sent;
        // After a refusal nothing at all goes out, not even to the trusted peer.
        EXPECT_EQ(f.chat.sends(), sent) << r.to;
    }
    // One question for each of the four Confirm rows. Deny, Allow and the trusted recipient are
    // settled without asking anyone.
    EXPECT_EQ(f.asked.size(), 4u);
    EXPECT_EQ(f.asked.at(0), action + " \u2014 allow it? [Allow/Deny] guard");
    EXPECT_EQ(f.chat.peer.sends().back()["text"], "hello");

    // A room member's desk in a room with automatic output sends unasked.
    groups::Group room;
    // The id must equal the middle part of the key "group:r:ann" bound below, since that key is
    // what ties the session to this room. Without the room's automatic output, "client" would be
    // refused under Deny.
    room.id = "r";
    room.auto_output = true;
    ASSERT_TRUE(f.state->groups().lock()->save(room));
    ASSERT_TRUE(f.state->sessions().lock()->bind_key("group:r:ann", "s-desk"));
    tools::Tools desk = f.guarded(guard::Policy::Deny, std::nullopt, "s-desk");
    EXPECT_EQ(f.run(desk.channel_send("chat", "client", "hi", "", "")), "Message sent on 'chat': delivered to client");

    tools::Tools t = f.guarded(guard::Policy::Allow);
    EXPECT_EQ(f.run(t.channel_send("nope", "x", "y", "", "")),
              "Error: unknown channel 'nope' (connected: chat, secretary-shop). Call channel(operation='list') to see "
              "the real channel ids.");
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the text open.
    EXPECT_EQ(f.run(t.channel_send("secretary-shop", "x", "y", "", "")).rfind("Error: ", 0), 0u);
}

// Covers what happens around an interface call: arguments that name files are checked and swapped
// for copies, and add_contact saves to a connected phone first. The steps share one peer, whose
// count of received calls shows which ones got through.
TEST(ChannelTool, InterfaceCallsAndTheFilesTheyName)
{
    ChannelTools f;
    tools::Tools t = f.guarded(guard::Policy::Deny);
    // The final argument is a predicate that accepts any string, so it does not decide any result
    // in this test.
    auto call = [&](const std::string& channel, const std::string& interface, Json args) {
        return f.run(t.channel_call(channel, interface, std::move(args), [](std::string_view) { return true; }));
    };
    // Passes under Deny without a question: the call names no file, so there is nothing here for
    // the guard to refuse.
    EXPECT_EQ(call("chat", "lookup", {{"q", "ann"}}), R"(lookup done with {"q": "ann"})");

    // Relative names in the arguments are looked up in the work folder, so "card.vcf" and "folder"
    // need no path.
    test::write_text(f.work / "card.vcf", "BEGIN:VCARD");
    std::filesystem::create_directories(f.work / "folder");
    // Outside the workspace and the temporary folder (which counts as
    // no one's).
    test::TempDir far(test::outside_the_temp_folder());
    auto outside = far.path() / "secret.txt";
    test::write_text(outside, "the vault code");
    // "file", "path" and "file_path" are all treated as naming files. A folder and a missing file
    // get the same error, which is raised before the channel is called.
    EXPECT_EQ(call("chat", "lookup", {{"file", "folder"}}), "Error: 'folder' is not a regular file");
    EXPECT_EQ(call("chat", "lookup", {{"path", "missing.txt"}}), "Error: 'missing.txt' is not a regular file");
    // This file exists and is regular, so the refusal comes from its location and not from the
    // file check.
    EXPECT_EQ(call("chat", "lookup", {{"file_path", outside.string()}}).rfind(kRefused, 0), 0u);
    EXPECT_EQ(f.chat.peer.received().size(), 1u) << "refused calls reach nobody";
    // The channel gets a copy the manager made in a folder of its own, of
    // the same name and bytes, gone once the call is done.
    const std::string sent = call("chat", "lookup", {{"file", "card.vcf"}});
    // The copy sits in a folder whose name differs from call to call, so the test can compare just
    // the start of the path and the file name at its end.
    const std::string prefix =
        "lookup done with {\"file\": \"" + (f.state->data_dir / "cache" / "channel-files").string();
    EXPECT_TRUE(sent.starts_with(prefix) && sent.ends_with("/card.vcf\"}")) << sent;
    const auto last = f.chat.peer.received().back();
    // The service read these bytes during the call, which shows that the copy existed for as long
    // as it was needed.
    EXPECT_EQ(last["files"]["file"], "BEGIN:VCARD");
    const std::string copy = last["body"]["args"]["file"];
    EXPECT_FALSE(std::filesystem::exists(copy)) << copy;

    // No phone connected: no phone-book step before the import.
    EXPECT_EQ(call("chat", "add_contact", {{"name", "Ann"}, {"handle", "+98 912 345 6789"}}),
              R"(add_contact done with {"handle": "+98 912 345 6789", "name": "Ann"})");
    // With a phone connected the contact is saved there first, by its digits alone.
    f.state->mobile_devices->lock()->insert("phone-1");
    // The phone gets the trimmed name and the bare digits, "+98 912 345 6789" becoming
    // 989123456789. The channel still receives the arguments exactly as given, spaces included.
    EXPECT_EQ(call("chat", "add_contact", {{"name", " Ann "}, {"handle", "+98 912 345 6789"}}),
              "phone-book: saved 'Ann' on the paired phone (stored 989123456789) \u2014 continuing with the app "
              "import.\nadd_contact done with {\"handle\": \"+98 912 345 6789\", \"name\": \" Ann \"}");
    // Persian digits count as digits and are stored in ASCII form. This number has ten of them and
    // is saved, while the nine-digit one below is not, so the limit lies between the two.
    const std::string persian = call("chat", "add_contact", {{"name", "Bo"}, {"handle", "\u06f9\u06f1\u06f2\u06f3\u06f4\u06f5\u06f6\u06f7\u06f8\u06f9"}});
    EXPECT_TRUE(persian.starts_with("phone-book: saved 'Bo' on the paired phone (stored 9123456789) \u2014")) << persian;
    EXPECT_EQ(call("chat", "add_contact", {{"name", "Cy"}, {"handle", "912 345 678"}}),
              R"(add_contact done with {"handle": "912 345 678", "name": "Cy"})");  // nine digits: no save
    // Interface names are matched by exact case, unlike operation names, where "LIST" is accepted.
    EXPECT_EQ(call("chat", "ADD_CONTACT", Json::object()),
              "Error: channel 'chat' does not expose interface 'ADD_CONTACT' (available: lookup, add_contact)");
    // Workspace channels run the workspace's file interfaces, never the connectors.
    const size_t before = f.chat.peer.received().size();
    // The count taken before must not move: even a failing workspace call is not passed on to a
    // connector.
    EXPECT_EQ(call("workspace:", "list_folder", Json::object()).rfind("Error: ", 0), 0u);
    EXPECT_EQ(f.chat.peer.received().size(), before);
}

// Runs the operations through the binding used by code actions, with positional and keyword
// arguments. The texts match the native tool's, but a missing operation fails the call itself
// instead of returning text.
TEST(ChannelTool, CodeActionsCallTheSameOperations)
{
    ChannelTools f;
    // Declared before the context so that it is destroyed after it, because the context keeps this
    // loop's executor.
    LoopThread loop;
    CodeToolContext ctx;
    ctx.tools = std::make_shared<tools::Tools>(f.guarded(guard::Policy::Deny));
    ctx.services = services::make_turn_services(f.state);
    // The same session and message ids that guarded() gives its tools, so the context and the
    // tools speak for one turn.
    ctx.session_id = "s1";
    ctx.message_id = "m1";
    ctx.agent_name = "build";
    ctx.runtime = loop.executor();
    // Expects a string result and returns it. It uses EXPECT because ASSERT cannot be used in a
    // lambda that returns a value, so on failure it yields an empty string and the caller's
    // comparison fails as well.
    auto text = [&](std::vector<Value> args, KeywordArgs kwargs) {
        auto r = code_tool_call(ctx, "channel", std::move(args), std::move(kwargs));
        EXPECT_TRUE(r && r->is_str()) << (r ? "" : r.error().message());
        return r && r->is_str() ? r->str_value() : std::string();
    };
    auto failed = code_tool_call(ctx, "channel", {}, {});
    ASSERT_FALSE(failed);
    // The message has no "Error: " prefix here, since the failure is carried by the result. Errors
    // found within an operation, such as the missing peer below, are ordinary text and keep the
    // prefix.
    EXPECT_EQ(failed.error().message(), "channel requires 'operation' \u2014 one of "
                                        "list,send,call,ignore,ignore_list,unignore,group_post,publish");

    EXPECT_EQ(Json::parse(text({Value::str("list")}, {}))["channels"].size(), 2u);
    // The positional order for send is operation, channel, recipient, text. The keyword form below
    // names the same arguments.
    EXPECT_EQ(text({Value::str("SEND"), Value::str("chat"), Value::str("boss"), Value::str("hi")}, {}),
              "Message sent on 'chat': delivered to boss");
    EXPECT_EQ(text({Value::str("send")}, {{"channel", Value::str("chat")}, {"to", Value::str("eve")},
                                          {"text", Value::str("psst")}}),
              std::string(kRefused) + "send a message to eve on channel chat \u2014 denied by guard policy");
    EXPECT_EQ(f.chat.sends(), 1u);
    EXPECT_EQ(text({Value::str("ignore")}, {{"channel", Value::str("chat")}}), "Error: peer id is required");
    EXPECT_TRUE(text({Value::str("ignore"), Value::str("chat"), Value::str("eve")}, {}).starts_with("Peer 'eve' is now"));
    // "EVE" finds the stored "eve", and unlike ignore, the answer uses the stored spelling.
    EXPECT_TRUE(text({Value::str("unignore"), Value::str("chat"), Value::str("EVE")}, {})
                    .starts_with("Peer 'eve' is no longer ignored"));
    EXPECT_EQ(text({Value::str("ignore_list")}, {}), "No senders are currently ignored on any channel.");

    // The call's arguments: none gives {}, a fourth positional dict, or the keyword whatever its kind.
    EXPECT_EQ(text({Value::str("call"), Value::str("chat"), Value::str("lookup")}, {}), "lookup done with {}");
    Value dict = Value::dict({{Value::str("q"), Value::str("bo")}});
    EXPECT_EQ(text({Value::str("call"), Value::str("chat"), Value::str("lookup"), dict}, {}),
              R"(lookup done with {"q": "bo"})");
    // An explicit None is passed on as null and is not replaced by the {} that stands for a
    // missing argument.
    EXPECT_EQ(text({Value::str("call"), Value::str("chat"), Value::str("lookup")}, {{"args", Value::none()}}),
              "lookup done with null");
    // For publish the second positional argument is the text and not a channel. That is why this
    // gets past the blank-text check and fails on the session's missing channel.
    EXPECT_EQ(text({Value::str("publish"), Value::str("news")}, {}).rfind("Error: this session has no channel", 0), 0u);
}

// Plays a fixed list of model calls through a full turn and reads each result back from the next
// request, which checks that the texts really reach the model.
TEST(ChannelTool, AWholeTurnUsesTheChannelsNatively)
{
    WholeTurn t("openai");
    ChatChannel chat(*t.state);
    // Each scripted step is a function of the request. These ignore it and return the same call,
    // which the lambda owns through its capture.
    auto step = [&](std::string name, Json args) {
        t.steps.push_back([call = ModelCall{std::move(name), std::move(args)}](const Json&) { return call; });
    };
    step("channel", {{"operation", "list"}});
    step("channel", {{"operation", "send"}, {"channel", "chat"}, {"to", "stranger"}, {"text", "buy now"}});
    step("channel", {{"operation", "send"}, {"channel", "chat"}, {"to", "boss"}, {"text", "report ready"}});
    step("channel", {{"operation", "ignore"}, {"channel", "chat"}, {"peer", "stranger"}});
    step("channel", {{"operation", "unignore"}, {"channel", "chat"}, {"peer", "stranger"}});
    step("channel", {{"operation", "call"}, {"channel", "chat"}, {"interface", "lookup"}, {"args", {{"q", "ann"}}}});
    step("final_answer", {{"answer", "done"}});
    WholeTurn::TurnOptions options;
    options.guard = std::make_shared<const guard::Guard>();
    options.policy = guard::Policy::Deny;
    // Leaves room above the seven scripted steps, so the turn ends by final_answer and not by the
    // limit.
    options.max_steps = 10;
    auto r = t.run("Handle the chat.", options);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "done");

    // One request for each scripted step, final_answer included.
    ASSERT_EQ(t.step_requests.size(), 7u);
    // Request i carries the result of the step before it: result(1) answers the list call,
    // result(2) the refused send, and so on up to result(6) for the lookup.
    auto result = [&](size_t i) { return openai_last_result(t.step_requests.at(i)); };
    EXPECT_TRUE(result(1).starts_with("{\n  \"channels\": [")) << result(1);
    EXPECT_EQ(result(2), std::string(kRefused) + "send a message to stranger on channel chat \u2014 denied by guard "
                                                 "policy");
    EXPECT_EQ(result(3), "Message sent on 'chat': delivered to boss");
    EXPECT_TRUE(result(4).starts_with("Peer 'stranger' is now ignored on 'chat'.")) << result(4);
    EXPECT_TRUE(result(5).starts_with("Peer 'stranger' is no longer ignored on 'chat'.")) << result(5);
    EXPECT_EQ(result(6), R"(lookup done with {"q": "ann"})");
    // Starts at 1 because the first request is sent before any tool has run and has no result to
    // read.
    for (size_t i = 1; i < 7; ++i)
        EXPECT_EQ(result(i).find("not available in this build"), std::string::npos) << result(i);
    auto sends = chat.peer.sends();
    // The refused send must not have reached the service, so the single delivery is the one to
    // "boss".
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0]["to"], "boss");

    // The system prompt carries the catalogue of the channels.
    const std::string system = t.step_requests[0]["messages"][0]["content"].get<std::string>();
    EXPECT_NE(system.find("=== CONNECTED CHANNELS ==="), std::string::npos);
    EXPECT_NE(system.find("- chat (connector: chatbox, title: \"Chat\")\n    interface lookup(q: string (required)) "
                          "\u2014 Finds a contact"),
              std::string::npos)
        << system;
    // The prompt tells the model which recipients it can write to without consent. This is the
    // entry that let "boss" through under Deny above.
    EXPECT_NE(system.find("    trusted recipients (allow_from): boss"), std::string::npos);
    EXPECT_NE(system.find("CONNECTED-APP RULE"), std::string::npos);
}

}  // namespace
}  // namespace pelunox::agent::testing
