#include "tools/doc_cache.hpp"

#include <sys/stat.h>

namespace pelunox::tools::files {

std::optional<FileStamp> FileStamp::of(const std::filesystem::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    FileStamp s;
    s.modified_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + int64_t(st.st_mtim.tv_nsec);
    s.changed_ns = int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + int64_t(st.st_ctim.tv_nsec);
    s.size = uint64_t(st.st_size);
    s.device = uint64_t(st.st_dev);
    s.inode = uint64_t(st.st_ino);
    return s;
}

std::optional<std::string> DocumentCache::get(const std::string& path, const FileStamp& stamp)
{
    std::lock_guard lock(mu_);
    auto it = by_path_.find(path);
    if (it == by_path_.end())
        return std::nullopt;
    if (!(it->second->stamp == stamp)) {
        erase(it->second);
        return std::nullopt;
    }
    order_.splice(order_.begin(), order_, it->second);
    return it->second->text;
}

void DocumentCache::put(const std::string& path, const FileStamp& stamp, std::string text)
{
    std::lock_guard lock(mu_);
    if (auto it = by_path_.find(path); it != by_path_.end())
        erase(it->second);
    if (text.size() > capacity_)
        return;
    while (!order_.empty() && bytes_ + text.size() > capacity_)
        erase(std::prev(order_.end()));
    bytes_ += text.size();
    order_.push_front(Entry{path, stamp, std::move(text)});
    by_path_[path] = order_.begin();
}

void DocumentCache::erase(Order::iterator it)
{
    bytes_ -= it->text.size();
    by_path_.erase(it->path);
    order_.erase(it);
}

uint64_t DocumentCache::bytes() const
{
    std::lock_guard lock(mu_);
    return bytes_;
}

size_t DocumentCache::entries() const
{
    std::lock_guard lock(mu_);
    return order_.size();
}

DocumentCache& DocumentCache::shared()
{
    static DocumentCache cache(kDefaultCapacity);
    return cache;
}

}  // namespace pelunox::tools::files
