/*
 * Finds or makes the mutex for a path in a process-wide table whose entries are never removed, so
 * a returned reference stays usable until the process ends.
 */
#include "stores/file_mutex.hpp"

#include <memory>
#include <string>
#include <unordered_map>

namespace pelunox::stores {

namespace {

struct FileMutexes {
    std::mutex mu;
    std::unordered_map<std::string, std::unique_ptr<std::mutex>> by_path;
};

FileMutexes& file_mutexes()
{
    // Never destroyed: a lock may be taken while the process exits.
    static auto* table = new FileMutexes();
    return *table;
}

}  // namespace

std::mutex& file_mutex(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    const std::string key = (ec ? path : absolute).lexically_normal().string();
    FileMutexes& table = file_mutexes();
    std::lock_guard lock(table.mu);
    std::unique_ptr<std::mutex>& slot = table.by_path[key];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    // The map owns the mutex through a pointer, so a rehash never moves it.
    return *slot;
}

}  // namespace pelunox::stores
