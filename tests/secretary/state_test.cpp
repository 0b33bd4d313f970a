#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "connectors/manager.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/state.hpp"
#include "secretary/network_skill/network_skill.hpp"
#include "secretary/send/interface_calls.hpp"
#include "secretary/send/text.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;

TEST(SecretaryState, PipelineNotesDrainInPushOrder)
{
    test::TempDir tmp;
    auto state = app::AppState::new_in_dir(tmp.path());
    secretary::state_of(*state).push_pipeline_note("s1", "first");
    secretary::state_of(*state).push_pipeline_note("s1", "second");
    secretary::state_of(*state).push_pipeline_note("s2", "other");
    EXPECT_EQ(secretary::state_of(*state).drain_pipeline_notes("s1"), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(secretary::state_of(*state).drain_pipeline_notes("s1").empty());
    EXPECT_EQ(secretary::state_of(*state).drain_pipeline_notes("s2").size(), 1u);
}

// What the manager installs of the Secretary when it starts: hooks that
// live inside the application's members (the connector manager's runtimes,
// the inbound filters, the manager's contract source) and reach back to it.
struct Installer {
    const char* name;
    void (*install)(const secretary::SharedSecretary&);
};

class SecretaryHooks : public ::testing::TestWithParam<Installer> {};

// Once its last holder lets go, the application goes, and with it its
// connector manager and the Secretary's state: no hook holds them in a ring.
TEST_P(SecretaryHooks, LetTheApplicationGoWithItsLastHolder)
{
    test::TempDir tmp;
    std::weak_ptr<app::AppState> app_alive;
    std::weak_ptr<connectors::ConnectorManager> connectors_alive;
    std::weak_ptr<secretary::State> state_alive;
    {
        auto app = test::plugged_app(tmp.path());
        GetParam().install(app);
        app_alive = app;
        connectors_alive = app->connectors;
        state_alive = secretary::state_ptr_of(*app);
    }
    EXPECT_TRUE(app_alive.expired());
    EXPECT_TRUE(connectors_alive.expired());
    EXPECT_TRUE(state_alive.expired());
}

INSTANTIATE_TEST_SUITE_P(
    ManagerStart, SecretaryHooks,
    ::testing::Values(
        Installer{"PlugOnly", [](const secretary::SharedSecretary&) {}},
        Installer{"NetworkApps", [](const secretary::SharedSecretary& s) { secretary::network_skill::install(s); }},
        Installer{"TextSends", [](const secretary::SharedSecretary& s) { secretary::send::install(s); }},
        Installer{"InterfaceCalls",
                  [](const secretary::SharedSecretary& s) { secretary::send::install_interface_calls(s); }},
        Installer{"InboxContracts",
                  [](const secretary::SharedSecretary& s) { secretary::adapter::install_inbox_contracts(s); }},
        Installer{"All",
                  [](const secretary::SharedSecretary& s) {
                      secretary::network_skill::install(s);
                      secretary::send::install(s);
                      secretary::send::install_interface_calls(s);
                      secretary::adapter::install_inbox_contracts(s);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// A weak hold answers with the application's handle while it lives, and
// with nothing after, also when the hold outlives it.
TEST(WeakSecretary, LocksWhileTheApplicationLivesOnly)
{
    test::TempDir tmp;
    auto app = test::plugged_app(tmp.path());
    std::optional<secretary::WeakSecretary> weak;
    {
        const secretary::SharedSecretary shared(app);
        weak.emplace(shared);
        const secretary::WeakSecretary second(shared);
        auto one = weak->lock();
        auto other = second.lock();
        ASSERT_TRUE(one && other);
        EXPECT_EQ(one.get(), other.get());  // one copy per application
        EXPECT_EQ(one->data_dir, app->data_dir);
        EXPECT_EQ(one->connectors, app->connectors);
    }
    ASSERT_TRUE(weak->lock());  // the shared handle it came from is gone, the application is not
    app.reset();
    EXPECT_FALSE(weak->lock());
}
