// The workflow endpoints on a full disk: a trigger whose run cannot be
// stored answers 500 with the reason, and no run is listed or left half
// written; a save and a publish answer 500 like any other write, with the
// system's reason and no path, and keep what was stored; once space is
// freed they work. The test runs itself again inside
// a mount namespace (a user namespace too where the system allows one) with
// a small tmpfs over /tmp, where the data folder lives, so that the
// refusals are real.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/mount_namespace.hpp"
#include "support/temp_dir.hpp"
#include "workflow_actions/workflow_api.hpp"

namespace pelunox::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInsideVariable = "PELUNOX_TEST_WORKFLOW_FULL_DISK";

// Fills the file system of `filler` until a write fails.
void fill(const fs::path& filler)
{
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

TEST(WorkflowFullDisk, RunInsideAMountNamespace)
{
    std::string unshare = test::mount_namespace_command();
    if (unshare.empty())
        GTEST_SKIP() << "cannot mount a tmpfs here: neither a user namespace (unshare -r) nor root with "
                        "CAP_SYS_ADMIN is available, so the full-disk test cannot run";
    TempDir output;
    TempDir small;
    const std::string log = (output.path() / "inner.log").string();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // A small disk over a folder of its own, where the inner run makes its
    // temporary folders (TMPDIR): the test's program, wherever it was
    // built, stays in view.
    std::string script = "set -e; mount -t tmpfs -o size=4m tmpfs \"$1\"; TMPDIR=\"$1\" " +
                         std::string(kInsideVariable) + "=1 exec \"$0\" \"--gtest_filter=WorkflowFullDiskHelper.*\"";
    std::string cmd = unshare + " sh -c '" + script + "' '" + self + "' '" + small.path().string() + "' > '" + log +
                      "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "the run inside the namespace failed: " << read_text(log);
    std::string inner = read_text(log);
    EXPECT_NE(inner.find("[  PASSED  ] 1 test."), std::string::npos) << inner;
    EXPECT_EQ(inner.find("[  SKIPPED ]"), std::string::npos) << inner;
}

TEST(WorkflowFullDiskHelper, WritesThatCannotBeStoredFailTheirRequests)
{
    if (!std::getenv(kInsideVariable))
        GTEST_SKIP() << "runs only inside WorkflowFullDisk.RunInsideAMountNamespace";
    WorkflowApi api;
    const std::string ws = api.workspace("home");
    api.publish(ws, on_demand_workflow("w"));
    const std::string base = "/api/workspaces/" + ws + "/workflows";
    // One run while there is room: the index has a line to be kept whole.
    auto first = api.call("POST", base + "/w/trigger", "{}");
    ASSERT_EQ(first.status, 200u) << first.body;
    const fs::path index = api.dir.path / "runs" / "w" / "index.jsonl";
    const std::string index_before = read_text(index);
    const std::string stored_before = api.call("GET", base + "/w").body;

    const fs::path filler = api.dir.path / "filler";
    fill(filler);

    // Each write route of the workflows: an error with the system's reason,
    // never an acknowledgement of something that is not there.
    auto trigger = api.call("POST", base + "/w/trigger", "{}");
    EXPECT_EQ(trigger.status, 500u) << trigger.body;
    auto answer = parse_json(trigger.body);
    ASSERT_TRUE(answer && answer->is_object()) << trigger.body;
    EXPECT_EQ((*answer)["ok"], false);
    const std::string reason = answer->value("error", "");
    EXPECT_TRUE(reason.starts_with("the run could not be stored: ")) << reason;
    EXPECT_NE(reason.find("No space left on device"), std::string::npos) << reason;
    EXPECT_EQ(read_text(index), index_before) << "the index was changed by a run that was refused";
    EXPECT_EQ(api.json("GET", "/api/runs?workflow_id=w")["runs"].size(), 1u);

    models::Workflow changed = on_demand_workflow("w");
    changed.name = "A name the disk has no room for";
    for (const auto& [method, target] : {std::pair<std::string, std::string>{"PUT", base + "/w"},
                                         std::pair<std::string, std::string>{"POST", base}}) {
        auto saved = api.call(method, target, changed.to_json().dump());
        EXPECT_EQ(saved.status, 500u) << method << " " << target << ": " << saved.body;
        EXPECT_NE(saved.body.find("No space left on device"), std::string::npos) << saved.body;
        EXPECT_EQ(saved.body.find(api.dir.path.string()), std::string::npos) << "a path in the answer: " << saved.body;
    }
    // A publish of the stored draft: the same answer as every other write.
    auto published = api.call("POST", base + "/w/publish", "{}");
    EXPECT_EQ(published.status, 500u) << published.body;
    EXPECT_NE(published.body.find("No space left on device"), std::string::npos) << published.body;
    EXPECT_EQ(published.body.find(api.dir.path.string()), std::string::npos) << published.body;
    EXPECT_EQ(api.call("GET", base + "/w").body, stored_before) << "a refused save changed what was stored";

    // Space again: both work, and the run is there.
    fs::remove(filler);
    auto again = api.json("POST", base + "/w/trigger", "{}");
    ASSERT_EQ(again.value("ok", false), true) << again.dump();
    const std::string run_id = again["run_id"].get<std::string>();
    EXPECT_EQ(api.call("GET", "/api/runs/w/" + run_id).status, 200u);
    EXPECT_EQ(api.json("GET", "/api/runs?workflow_id=w")["runs"].size(), 2u);
    EXPECT_EQ(api.call("PUT", base + "/w", changed.to_json().dump()).status, 200u);
    EXPECT_NE(api.call("GET", base + "/w").body.find("A name the disk has no room for"), std::string::npos);
}

}  // namespace
}  // namespace pelunox::test
