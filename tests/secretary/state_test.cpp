#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "secretary/core/state.hpp"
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
