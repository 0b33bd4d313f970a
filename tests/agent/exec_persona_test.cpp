// The persona switch of an AUTO-mode turn through the native tool: the mode
// gate, the listing, lookups, the slot, the stored message and the events.

#include <gtest/gtest.h>

#include "agent/exec/exec_persona.hpp"
#include "exec_fixture_test.hpp"
#include "services/turn_services.hpp"
#include "stores/session_store.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::agent::testing {
namespace {

// Replaces the placeholder ids of the base fixture with a stored session and message, since a
// switch writes the persona into the message, and adds two persona files to the data folder.
struct PersonaFixture : ExecFixture {
    PersonaFixture()
    {
        // The locked store is held until the constructor ends, so it is free again before a test
        // makes its first call.
        auto sessions = state->sessions().lock();
        auto session = sessions->create_session("Chat", "", "");
        // gtest's `ASSERT` macros return from the function and cannot be used in a constructor.
        EXPECT_TRUE(session);
        auto message = sessions->add_message(session->id, "assistant", "", {});
        EXPECT_TRUE(message);
        env.session_id = session->id;
        env.message_id = message->id;
        env.config.auto_mode = true;
        // The front matter supplies name, mode and title; the text below it becomes the directives
        // of the persona.
        test::write_text(state->data_dir / "ai" / "agents" / "reviewer.md",
                         "---\nname: reviewer\nmode: plan\ntitle: Code reviewer\n---\nReview carefully.\n");
        // This file exists to be left out: the listing must not offer `auto` as a target.
        test::write_text(state->data_dir / "ai" / "agents" / "auto.md", "---\nname: auto\n---\nx\n");
    }
    std::string switch_to(const Json& args) { return call("switch_persona", args).observation; }
};

TEST(ExecPersona, ModeGateAndListing)
{
    PersonaFixture f;
    // Undoes the fixture's default. The gate has to answer before the arguments matter, so an
    // empty call and a valid name get the same text.
    f.env.config.auto_mode = false;
    EXPECT_EQ(f.switch_to(Json::object()), "switch_persona is only available in AUTO mode.");
    EXPECT_EQ(f.switch_to({{"agent", "plan"}}), "switch_persona is only available in AUTO mode.");
    EXPECT_FALSE(f.slot->get());

    f.env.config.auto_mode = true;
    // A missing name, a number and a blank string all count as no name and give the listing
    // instead of an error.
    for (const Json& args : {Json::object(), Json{{"agent", 7}}, Json{{"agent", "  "}}}) {
        std::string listing = f.switch_to(args);
        EXPECT_TRUE(listing.starts_with("Available agents for switch_persona (pass one as the `agent` argument):\n- build "
                                        "(mode: build): "))
            << listing;
        EXPECT_NE(listing.find("\n- plan (mode: plan): Plan"), std::string::npos);
        EXPECT_NE(listing.find("\n- reviewer (mode: plan): Code reviewer"), std::string::npos);
        // Searches the whole listing, so a description that contains these four letters would fail
        // as well.
        EXPECT_EQ(listing.find("auto"), std::string::npos) << listing;
        EXPECT_FALSE(listing.ends_with("\n"));
    }
    // Names are matched with their case: `reviewer` exists, `Reviewer` does not. A failed lookup
    // leaves the slot empty and sends no event.
    EXPECT_EQ(f.switch_to({{"agent", "Reviewer"}}),
              "Unknown agent 'Reviewer'. Call switch_persona with no arguments to list available agents.");
    EXPECT_FALSE(f.slot->get());
    EXPECT_TRUE(f.events_of("message.updated").empty());
}

TEST(ExecPersona, SwitchRecordsAndAnnouncesOnce)
{
    PersonaFixture f;
    // The name is trimmed before the lookup, and the answer uses the trimmed form.
    EXPECT_EQ(f.switch_to({{"agent", "  reviewer\n"}}),
              "Switched persona to 'reviewer' (mode: plan). The new persona applies from the next step.");
    auto slot = f.slot->get();
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->name, "reviewer");
    EXPECT_EQ(slot->mode, "plan");
    // Starting with the body text shows that the front matter was stripped.
    EXPECT_TRUE(slot->directives.starts_with("Review carefully.")) << slot->directives;

    // The lock is a temporary that ends with this statement, so the later calls can take the store
    // again.
    auto stored = f.state->sessions().lock()->get_message(f.env.session_id, f.env.message_id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->agent, "reviewer");
    EXPECT_EQ(stored->mode, "plan");

    auto updated = f.events_of("message.updated");
    ASSERT_EQ(updated.size(), 1u);
    // The event is addressed to the session, while the message is named in its data.
    EXPECT_EQ(updated[0].target, f.env.session_id);
    EXPECT_EQ(updated[0].data.at("message_id"), f.env.message_id);
    EXPECT_EQ(updated[0].data.at("message").at("agent"), "reviewer");
    auto parts = f.events_of("message.part");
    ASSERT_EQ(parts.size(), 1u);
    // Comparing the dump fixes the order of the keys as well as their values.
    EXPECT_EQ(parts[0].data.at("part").dump(),
              R"({"type":"persona_switch","agent":"reviewer","mode":"plan","title":"Code reviewer"})");

    // The same persona again changes and announces nothing.
    EXPECT_EQ(f.switch_to({{"agent", "reviewer"}}), "Already on persona 'reviewer'. Nothing to switch.");
    // The recorder keeps everything since the fixture was built, so a count that is still one
    // means the repeated call added nothing.
    EXPECT_EQ(f.events_of("message.updated").size(), 1u);
    EXPECT_EQ(f.events_of("message.part").size(), 1u);

    // A slot that holds a persona passes the gate without AUTO mode.
    f.env.config.auto_mode = false;
    EXPECT_EQ(f.switch_to({{"agent", "debug"}}),
              "Switched persona to 'debug' (mode: debug). The new persona applies from the next step.");
    EXPECT_EQ(f.slot->get()->name, "debug");
    // A second switch overwrites the mode stored by the first one, in the same message.
    EXPECT_EQ(f.state->sessions().lock()->get_message(f.env.session_id, f.env.message_id)->mode, "debug");
}

// The same switch through `AgentRun`, without the tool object. The result is read from the slot in
// the run's own context, which this test never sets, and not from the fixture's slot.
TEST(ExecPersona, RunMemberUsesTheRunSlot)
{
    PersonaFixture f;
    AgentRunContext ctx;
    ctx.services = services::make_turn_services(f.state);
    // The ids must be those of the stored message, as in the tool calls above.
    ctx.session_id = f.env.session_id;
    ctx.message_id = f.env.message_id;
    ctx.agent_name = "auto";
    ctx.config.auto_mode = true;
    AgentRun run(ctx, {});
    EXPECT_EQ(run.switch_persona({{"agent", "plan"}}),
              "Switched persona to 'plan' (mode: plan). The new persona applies from the next step.");
    EXPECT_EQ(run.ctx.auto_persona->get()->name, "plan");
}

}  // namespace
}  // namespace pelunox::agent::testing
