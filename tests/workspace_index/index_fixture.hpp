#pragma once
// A workspace folder and a data directory in temporary folders, with helpers
// that write files and make an index of the folder.

#include <chrono>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"
#include "workspace_index/index_manager.hpp"
#include "workspace_index/workspace_index.hpp"

namespace pelunox::workspace_index::test {

// A clock the test moves by hand.
struct ManualClock {
    MonoTime now = MonoTime{} + std::chrono::hours(1);
    Clock clock()
    {
        return [this] { return now; };
    }
};

struct IndexFixture {
    pelunox::test::TempDir ws;
    pelunox::test::TempDir data;

    std::filesystem::path put(const std::string& rel, const std::string& text) const
    {
        auto p = ws.path() / rel;
        pelunox::test::write_text(p, text);
        return p;
    }

    // A fresh index of the workspace folder whose index folder lies under
    // the data directory.
    WorkspaceIndex index() const
    {
        WorkspaceIndex index;
        index.folder_id = "fixture";
        index.root_dir = ws.path();
        index.index_folder = data.path() / "index" / "fixture";
        return index;
    }
};

}  // namespace pelunox::workspace_index::test
