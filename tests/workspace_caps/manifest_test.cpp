// The manifest of a workspace channel.

#include <gtest/gtest.h>

#include "workspace_caps/caps_fixture.hpp"
#include "workspace_caps/manifest.hpp"

namespace pelunox::workspace_caps {
namespace {

TEST(Manifest, NamesTheWorkspaceAndTheSameCapabilitiesForEveryId)
{
    test::CapsFixture f;
    // Three cases are built side by side: a stored workspace, an id the store does not know, and
    // an empty id. None of them is an error; each gives a complete manifest.
    Json known = capabilities(f.store, f.id);
    Json unknown = capabilities(f.store, "nope");
    Json empty = capabilities(f.store, "");

    std::vector<std::string> keys;
    for (const auto& [k, v] : known.items())
        keys.push_back(k);
    // The names are not in alphabetical order, so this also fixes the order in which the object
    // keeps its members.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "workspace", "path", "kind", "capabilities"}));
    EXPECT_EQ(known["id"], "workspace:" + f.id);
    EXPECT_EQ(known["title"], "Notes");
    EXPECT_EQ(known["path"], f.ws_text());
    // With no stored workspace to take a title from, the id itself serves as title and the path is
    // left empty.
    EXPECT_EQ(unknown["title"], "nope");
    EXPECT_EQ(unknown["path"], "");
    // The prefix is added even to an empty id, so the channel id is not empty.
    EXPECT_EQ(empty["id"], "workspace:");
    EXPECT_EQ(empty["title"], "");
    EXPECT_EQ(empty["workspace"], "");
    EXPECT_EQ(known["kind"], "workspace");
    // The capabilities do not depend on whether the workspace exists.
    EXPECT_EQ(known["capabilities"], unknown["capabilities"]);

    const Json& caps = known["capabilities"];
    // Compares the compact text character for character, so a reworded description, a moved
    // argument or a reordered key fails here. The path of list_folder is the one optional
    // argument, as its description names a default. The empty outputs list must still be written
    // out.
    EXPECT_EQ(caps.dump(),
              R"({"inputs":[{"id":"interval","title":"Interval trigger","description":"Fires on a fixed interval (seconds)."},)"
              R"({"id":"new_file","title":"New file in folder","description":"Fires when a new file appears in a folder."},)"
              R"({"id":"file_update","title":"Specific file updated","description":"Fires when a specific file changes."}],)"
              R"("interfaces":[{"name":"read_file","title":"Read file","description":"Read a file from the workspace.","args":[)"
              R"({"name":"path","title":"Path","type":"string","description":"File path relative to the workspace.","required":true}]},)"
              R"({"name":"list_folder","title":"List folder","description":"List the contents of a workspace folder.","args":[)"
              R"({"name":"path","title":"Path","type":"string","description":"Folder path (defaults to workspace root).","required":false}]},)"
              R"({"name":"search_folder","title":"Search folder","description":"Find files by name inside the workspace.","args":[)"
              R"({"name":"query","title":"Query","type":"string","description":"Filename fragment to match.","required":true}]},)"
              R"({"name":"write_file","title":"Write file","description":"Create/overwrite a file in the workspace.","args":[)"
              R"({"name":"path","title":"Path","type":"string","description":"File path relative to the workspace.","required":true},)"
              R"({"name":"content","title":"Content","type":"string","description":"Text to write.","required":true}]},)"
              R"({"name":"update_file","title":"Update file","description":"Edit an existing file in the workspace.","args":[)"
              R"({"name":"path","title":"Path","type":"string","description":"File path relative to the workspace.","required":true},)"
              R"({"name":"old_string","title":"Old string","type":"string","description":"Text to replace.","required":true},)"
              R"({"name":"new_string","title":"New string","type":"string","description":"Replacement text.","required":true}]},)"
              R"({"name":"delete_file","title":"Delete file","description":"Remove a file from the workspace.","args":[)"
              R"({"name":"path","title":"Path","type":"string","description":"File path relative to the workspace.","required":true}]}],)"
              R"("outputs":[]})");
}

TEST(Manifest, RecognisesWorkspaceChannelsByTheirPrefix)
{
    EXPECT_EQ(workspace_channel_id("w1"), "workspace:w1");
    EXPECT_EQ(workspace_id_of_channel("workspace:w1"), "w1");
    // The bare prefix gives an empty id, which is not the same as no value: an empty optional
    // would not compare equal to "".
    EXPECT_EQ(workspace_id_of_channel("workspace:"), "");
    // The prefix is matched with regard to case and must include the colon, so neither of these
    // two is taken for a workspace channel.
    EXPECT_FALSE(workspace_id_of_channel("Workspace:w1"));
    EXPECT_FALSE(workspace_id_of_channel("workspace"));
}

}  // namespace
}  // namespace pelunox::workspace_caps
