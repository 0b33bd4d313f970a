#pragma once
// The confinement of the model's processes, set up once per manager as
// its services start (see platform/confine.hpp).

#include <cstdint>
#include <filesystem>

namespace pelunox::main {

// Hides the data folder (the stores, the browser profiles, the Secretary's
// profiles; the skills' folders stay) and the folder of the protection key
// from the model's processes and closes the manager's ports to them (its
// own, the local relay's, its services' block); built on a thread of its
// own, which logs what holds.
void confine_model_processes(const std::filesystem::path& data_dir, std::uint16_t port);

}  // namespace pelunox::main
