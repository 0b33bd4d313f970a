#pragma once
// The in-process lock of one file: every load-change-save of the file in
// this process holds it, whichever owner does the work (two application
// roots on one data folder, or two modules that share a file), so they
// exclude each other while owners of other files do not wait. One lock per
// path for the life of the process, keyed by the absolute path in its
// lexically normal form.
//
//   std::lock_guard lock(stores::file_mutex(path));

#include <filesystem>
#include <mutex>

namespace pelunox::stores {

std::mutex& file_mutex(const std::filesystem::path& path);

}  // namespace pelunox::stores
