#pragma once
// A workspace store with one workspace over a temporary folder, a folder
// outside it, and a call helper that answers the result text or
// "ERR: <error text>".

#include <string>

#include "core/json/json.hpp"
#include "core/locked.hpp"
#include "stores/workspace_store.hpp"
#include "support/temp_dir.hpp"
#include "workspace_caps/operations.hpp"

namespace pelunox::workspace_caps::test {

struct CapsFixture {
    pelunox::test::TempDir store_dir;
    pelunox::test::TempDir ws;
    pelunox::test::TempDir outside;
    Locked<stores::WorkspaceStore> store{stores::WorkspaceStore(store_dir.path())};
    std::string id;

    CapsFixture()
    {
        auto made = store.lock()->create_workspace("Notes", ws.path().string());
        if (!made)
            throw std::runtime_error(made.error().to_string());
        id = made->id;
    }

    std::string call(std::string_view name, const Json& args) { return call_in(id, name, args); }
    std::string call_in(std::string_view workspace, std::string_view name, const Json& args)
    {
        auto r = call_interface(store, workspace, name, args);
        return r ? *r : "ERR: " + r.error().message();
    }
    std::string ws_text() const { return ws.path().string(); }
};

}  // namespace pelunox::workspace_caps::test
