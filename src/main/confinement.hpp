#pragma once
// The confinement of the model's processes, set up once per manager as
// its services start (see platform/confine.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "guard/live.hpp"

namespace pelunox::main {

// Hides the data folder (the stores, the browser profiles, the Secretary's
// profiles; the skills' folders stay) and the folder of the protection key
// from the model's processes and closes the manager's ports to them (its
// own, the local relay's, its services' block); built on a thread of its
// own, which logs what holds.
//
// The desktop's socket folders (the session bus's runtime folder, the
// display's sockets) are covered too, the build caches stay writable (the
// rest of the home folder is read-only to them), the files the guard's
// denied path rules name literally are hidden, and every program they run
// is judged by `guard`'s deny and "ask first" rules at its exec.
void confine_model_processes(const std::filesystem::path& data_dir, std::uint16_t port,
                             guard::LiveGuard guard = {});

// The build caches of the home folder the model's processes may write to
// (those of `home` that exist are used).
std::vector<std::filesystem::path> build_caches(const std::filesystem::path& home);

// Whether a command rule of `g` may refuse the program `name` for some
// arguments and let it run with others (its arguments are then judged only
// where no other process can change them, see platform::confine).
bool arguments_matter(const guard::Guard& g, const std::string& name);

// The path a denied path rule names, when its pattern is a plain path
// (anchored or not, with escaped dots); nothing for a real expression.
std::optional<std::filesystem::path> literal_path_of(std::string_view pattern);

}  // namespace pelunox::main
