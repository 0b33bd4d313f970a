// WorkspaceIndex::refresh_from_disk: walks the folder, keeps the chunks of
// unchanged files, reads and cuts new and changed ones (documents through
// the converter), enforces the limits and writes the index folder.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <unordered_map>

#include "core/text/utf8.hpp"
#include "dedevi/convert.hpp"
#include "dedevi/format.hpp"
#include "dedevi_child/convert.hpp"
#include "workspace_index/chunker.hpp"
#include "workspace_index/index_files.hpp"
#include "workspace_index/postings.hpp"
#include "workspace_index/refresh_rules.hpp"
#include "workspace_index/workspace_index.hpp"

namespace pelunox::workspace_index {

namespace {

namespace sfs = std::filesystem;

int64_t mtime_ns_of(const struct stat& st)
{
    if (st.st_mtim.tv_sec < 0)
        return 0;
    return int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The bytes of the file open on `fd`, or nothing when it cannot be read.
std::optional<std::string> read_file_bytes(int fd, uint64_t size_hint)
{
    std::string out;
    out.reserve(size_hint);
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// The text of a new or changed file (open on `fd`, named `path`), or
// nothing when it is left out.
std::optional<std::string> extract_text(int fd, const sfs::path& path, std::optional<std::string_view> extension,
                                        uint64_t size)
{
    std::optional<dedevi::Format> format;
    if (extension && utf8_well_formed(*extension))
        format = dedevi::format_from_extension(*extension);
    if (size > (format ? kMaxDocumentBytes : kMaxTextFileBytes))
        return std::nullopt;
    if (format) {
        // A workspace's files come from anywhere: each is converted in a
        // process of its own.
        auto markdown = dedevi_child::to_markdown(fd, path);
        if (!markdown)
            return std::nullopt;
        return std::move(*markdown);
    }
    auto bytes = read_file_bytes(fd, size);
    if (!bytes || std::memchr(bytes->data(), 0, bytes->size()) || !utf8_well_formed(*bytes))
        return std::nullopt;
    return bytes;
}

class Refresh {
public:
    explicit Refresh(WorkspaceIndex& index) : index_(index)
    {
        const auto& old = index_.index_data.chunks;
        for (size_t i = 0; i < old.size(); ++i)
            old_chunks_[old[i].rel_path].push_back(i);
    }

    // False when a limit disabled the index.
    bool run()
    {
        root_text_ = index_.root_dir.native();
        const int root = ::open(index_.root_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root >= 0)
            walk(root, index_.root_dir);
        return !stopped_;
    }

    FileMetas metas;
    std::vector<Chunk> chunks;

private:
    void disable(std::string_view reason)
    {
        stopped_ = true;
        reason_ = reason;
    }

    // The folder open on `dir` (which this takes), named `folder`: each
    // entry is looked at, entered or read in it, never through a link, so
    // what the walk finds lies in the workspace however its names change.
    void walk(int dir, const sfs::path& folder)
    {
        DIR* d = ::fdopendir(dir);
        if (!d) {
            ::close(dir);
            return;
        }
        while (!stopped_) {
            const dirent* e = ::readdir(d);
            if (!e)
                break;
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st {};
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
                continue;
            if (S_ISDIR(st.st_mode)) {
                if (is_ignored_folder(utf8_lossy(name)))
                    continue;
                const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0)
                    walk(sub, folder / name);
            } else if (S_ISREG(st.st_mode)) {
                file(dir, folder / name);
            }
        }
        ::closedir(d);
    }

    void file(int dir, const sfs::path& path)
    {
        if (metas.size() >= kMaxFiles)
            return disable(kTooManyFilesReason);
        const std::string& full = path.native();
        if (!full.starts_with(root_text_))
            return;
        std::string_view rest = std::string_view(full).substr(root_text_.size());
        while (rest.starts_with('/'))
            rest.remove_prefix(1);
        // Backslash is an ordinary file-name character here, so relative
        // paths keep it.
        std::string rel = utf8_lossy(rest);
        const std::string raw_name = path.filename().native();
        if (is_ignored_file_name(utf8_lossy(raw_name)))
            return;
        auto extension = file_extension(raw_name);
        if (extension && utf8_well_formed(*extension) && is_ignored_extension(*extension))
            return;
        // Opened in its folder, unfollowed, and read only through that.
        const int fd = ::openat(dir, raw_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct Closing {
            int fd;
            ~Closing() { ::close(fd); }
        } closing{fd};
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return;
        const FileMeta stamp{static_cast<uint64_t>(st.st_size), mtime_ns_of(st), 0};
        if (reuse(rel, stamp))
            return;
        if (stopped_)
            return;
        auto text = extract_text(fd, path, extension, stamp.size);
        if (!text)
            return;
        text->resize(utf8_prefix_bytes(*text, kMaxTextChars));
        std::vector<Piece> pieces = cut_pieces(*text);
        if (pieces.empty())
            return;
        for (const auto& piece : pieces)
            total_ += piece.text.size();
        if (total_ > kMaxTotalBytes)
            return disable(kSizeCapReason);
        metas.emplace(rel, FileMeta{stamp.size, stamp.mtime_ns, pieces.size()});
        for (size_t k = 0; k < pieces.size(); ++k)
            chunks.push_back(Chunk{rel, std::make_shared<const std::string>(std::move(pieces[k].text)), k,
                                   pieces[k].start_line, 0});
    }

    // Takes over an unchanged file's chunks; true when the file is settled
    // (taken over, or a limit was reached).
    bool reuse(const std::string& rel, const FileMeta& stamp)
    {
        auto old = index_.file_metas.find(rel);
        if (old == index_.file_metas.end() || old->second.size != stamp.size ||
            old->second.mtime_ns != stamp.mtime_ns)
            return false;
        auto found = old_chunks_.find(rel);
        const auto& old_chunks = index_.index_data.chunks;
        if (found != old_chunks_.end())
            for (size_t i : found->second)
                total_ += old_chunks[i].text().size();
        if (total_ > kMaxTotalBytes) {
            disable(kSizeCapReason);
            return true;
        }
        metas.emplace(rel, old->second);
        if (found != old_chunks_.end())
            for (size_t i : found->second)
                chunks.push_back(old_chunks[i]);
        return true;
    }

public:
    std::string reason_;

private:
    WorkspaceIndex& index_;
    std::unordered_map<std::string_view, std::vector<size_t>> old_chunks_;
    std::string root_text_;
    uint64_t total_ = 0;
    bool stopped_ = false;
};

}  // namespace

void WorkspaceIndex::disable(std::string reason)
{
    disabled_reason = std::move(reason);
    file_metas.clear();
    index_data = IndexData{};
}

void WorkspaceIndex::rebuild_derived()
{
    std::vector<uint32_t> counts;
    index_data.postings = build_postings(index_data.chunks, &counts);
    uint64_t sum = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        index_data.chunks[i].token_count = counts[i];
        sum += counts[i];
    }
    index_data.avg_len = index_data.chunks.empty()
                             ? 1.0f
                             : std::max(1.0f, static_cast<float>(sum) / static_cast<float>(index_data.chunks.size()));
}

void WorkspaceIndex::refresh_from_disk()
{
    Refresh refresh(*this);
    if (!refresh.run()) {
        disable(refresh.reason_);
        return;
    }
    file_metas = std::move(refresh.metas);
    index_data.chunks = std::move(refresh.chunks);
    rebuild_derived();
    last_refresh = clock();
    // A failed write leaves the index in memory valid; the next refresh
    // writes both files again.
    (void)write_index_folder(index_folder, file_metas, index_data.chunks);
}

}  // namespace pelunox::workspace_index
