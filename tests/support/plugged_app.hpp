#pragma once
// The root as every role builds it: the application state over a data
// folder with the Secretary plugged in (its state, staff member and hooks).

#include <filesystem>
#include <memory>

#include "app/app_state.hpp"
#include "secretary/plug/install.hpp"

namespace pelunox::test {

inline std::shared_ptr<app::AppState> plugged_app(const std::filesystem::path& data_dir)
{
    auto app = app::AppState::new_in_dir(data_dir);
    secretary::plug::install(app);
    return app;
}

}  // namespace pelunox::test
