#include "agent-core/src/tree_checkout.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <tuple>
#include <unordered_map>

#include <git2.h>
#include <openssl/sha.h>

#include "agent-core/src/beneath.hpp"
#include "agent-core/src/content_filter.hpp"
#include "agent-core/src/diff.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/merge.hpp"
#include "agent-core/src/repo.hpp"
#include "agent-core/src/repo_lock.hpp"
#include "core/text/ascii.hpp"

namespace pelunox::agent_core::snapshot {
namespace {

void add_flat_paths(const AgentRepo& repo, const ObjectId& tree, PathSet& out)
{
    auto flat = diff::flat_tree(repo, tree);
    if (!flat)
        return;
    for (auto& [path, entry] : *flat)
        out.insert(path);
}

void add_commit_paths(const AgentRepo& repo, const ObjectId& commit, PathSet& out)
{
    if (auto tree = repo.commit_tree_id(commit))
        add_flat_paths(repo, *tree, out);
}

bool refused_entry_name(std::string_view name)
{
    return name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
           (name.size() == 4 && name[0] == '.' && ascii_lower(std::string(name.substr(1))) == "git");
}

// Whether some file or link below the tree is not in `untouched`.
bool writes_any(const AgentRepo& repo, const git_tree* tree, const std::string& prefix, const PathSet& untouched)
{
    for (size_t i = 0, n = git2().tree_entrycount(tree); i < n; ++i) {
        const git_tree_entry* e = git2().tree_entry_byindex(tree, i);
        std::string rel = prefix + git2().tree_entry_name(e);
        if (git2().tree_entry_type(e) != GIT_OBJECT_TREE) {
            if (!untouched.contains(rel))
                return true;
            continue;
        }
        auto sub = lookup_tree(repo.raw(), from_git_oid(git2().tree_entry_id(e)));
        if (!sub || writes_any(repo, sub->get(), rel + "/", untouched))
            return true;
    }
    return false;
}

// The files a filter took to answer later, with the kind each is written as.
using DelayedFiles = std::map<std::string, beneath::FileKind>;

Result<void> write_tree_at(const AgentRepo& repo, int dir, const git_tree* tree, const std::string& prefix,
                           const PathSet& untouched, const ContentFilter& filter, DelayedFiles& delayed)
{
    size_t count = git2().tree_entrycount(tree);
    for (size_t i = 0; i < count; ++i) {
        const git_tree_entry* e = git2().tree_entry_byindex(tree, i);
        std::string_view name = git2().tree_entry_name(e);
        std::string rel = prefix + std::string(name);
        if (refused_entry_name(name))
            return fail("refusing to write tree entry '" + rel + "'");
        if (untouched.contains(rel))
            continue;
        auto mode = static_cast<uint32_t>(git2().tree_entry_filemode_raw(e));
        if ((mode & 0170000) == 0160000) {  // a submodule: its folder, left empty
            TRY_CTX(beneath::open_subdir(dir, name, true), "failed to write " + rel);
            continue;
        }
        git_object* raw = nullptr;
        if (git2().tree_entry_to_object(&raw, repo.raw(), e) != 0)
            return fail(git_error_with_context("failed to read " + rel));
        ObjectPtr object(raw);
        if (git2().object_type(object.get()) == GIT_OBJECT_TREE) {
            const auto* subtree = reinterpret_cast<const git_tree*>(object.get());
            // A missing folder is made only for an entry to write in it: one
            // whose every entry is left alone stays missing.
            if (!untouched.empty() && !beneath::stat_at(dir, name) && !writes_any(repo, subtree, rel + "/", untouched))
                continue;
            Fd sub = TRY_CTX(beneath::open_subdir(dir, name, true), "failed to write " + rel);
            TRY(write_tree_at(repo, sub.get(), reinterpret_cast<const git_tree*>(object.get()), rel + "/", untouched,
                              filter, delayed));
            continue;
        }
        if (git2().object_type(object.get()) != GIT_OBJECT_BLOB)
            return fail("object at " + rel + " is not a blob");
        const auto* blob = reinterpret_cast<const git_blob*>(object.get());
        std::string_view bytes(static_cast<const char*>(git2().blob_rawcontent(blob)),
                               static_cast<size_t>(git2().blob_rawsize(blob)));
        // Without links (core.symlinks off) a link is written as a file
        // holding its target, as git writes it.
        beneath::FileKind kind = (mode & 0170000) == 0120000 ? (filter.links() ? beneath::FileKind::Link
                                                                               : beneath::FileKind::Regular)
                                 : (mode & 0111)             ? beneath::FileKind::Executable
                                                             : beneath::FileKind::Regular;
        if ((mode & 0170000) == 0120000) {
            TRY(beneath::write_at(dir, name, bytes, kind));
            continue;
        }
        if (kind != beneath::FileKind::Link && filter.converts(rel)) {
            // The working file git writes: line endings, then the filter,
            // which may take it to answer at the end.
            std::optional<std::string> converted = TRY(filter.smudge_or_delay(rel, std::string(bytes)));
            if (!converted) {
                delayed[rel] = kind;
                continue;
            }
            TRY(beneath::write_at(dir, name, *converted, kind));
            continue;
        }
        TRY(beneath::write_at(dir, name, bytes, kind));
    }
    return ok();
}

// Deletes `rel` below the root without following links, then the folders
// above it that this left empty. Failures are passed over.
void delete_tracked_path(int root, const std::string& rel)
{
    if (!beneath::usable_path(rel))
        return;
    auto parent = beneath::open_parent(root, rel, false);
    if (!parent || !*parent)
        return;
    size_t slash = rel.rfind('/');
    std::string_view name = slash == std::string::npos ? std::string_view(rel) : std::string_view(rel).substr(slash + 1);
    // Tracked paths are files, links and gitlinks: a folder standing at one
    // (a submodule's working folder, or files put there since) is not the
    // checkout's to delete.
    auto st = beneath::stat_at((*parent)->get(), name);
    if (st && S_ISDIR(st->st_mode))
        return;
    (void)beneath::remove_at((*parent)->get(), name);
    while (slash != std::string::npos && slash > 0) {
        std::string folder = rel.substr(0, slash);
        auto holder = beneath::open_parent(root, folder, false);
        if (!holder || !*holder)
            return;
        size_t up = folder.rfind('/');
        std::string name = up == std::string::npos ? folder : folder.substr(up + 1);
        if (::unlinkat((*holder)->get(), name.c_str(), AT_REMOVEDIR) != 0)
            return;  // not empty (or not a folder): it stays
        slash = up;
    }
}

// HEAD's tree; the empty tree (written when missing) without a commit.
Result<TreePtr> lookup_tree_or_empty(const AgentRepo& repo)
{
    ObjectId id = repo.head_tree_id_or_empty();
    if (id == repo.empty_tree()) {
        git_treebuilder* builder = nullptr;
        if (git2().treebuilder_new(&builder, repo.raw(), nullptr) != 0)
            return fail(git_error_with_context("failed to write the empty tree"));
        git_oid oid;
        int rc = git2().treebuilder_write(&oid, builder);
        git2().treebuilder_free(builder);
        if (rc != 0)
            return fail(git_error_with_context("failed to write the empty tree"));
        id = from_git_oid(&oid);
    }
    return lookup_tree(repo.raw(), id);
}

}  // namespace

Result<PathSet> flat_tree_paths(const AgentRepo& repo, const ObjectId& tree)
{
    PathSet out;
    if (tree == repo.empty_tree())
        return out;
    diff::FlatTree flat = TRY(diff::flat_tree(repo, tree));
    for (auto& [path, entry] : flat)
        out.insert(out.end(), path);
    return out;
}

PathSet all_tracked_paths(const AgentRepo& repo)
{
    PathSet out;
    if (auto branches = merge::list_agent_branches(repo))
        for (const auto& [name, head] : *branches)
            add_commit_paths(repo, head, out);
    git_reference_iterator* raw = nullptr;
    if (git2().reference_iterator_new(&raw, repo.raw()) == 0) {
        ReferenceIteratorPtr it(raw);
        git_reference* ref = nullptr;
        while (git2().reference_next(&ref, it.get()) == 0) {
            ReferencePtr owned(ref);
            std::string_view name = git2().reference_name(ref);
            if (!name.starts_with("refs/heads") || git2().reference_type(ref) != GIT_REFERENCE_DIRECT)
                continue;
            git_object* object = nullptr;
            if (git2().object_lookup(&object, repo.raw(), git2().reference_target(ref), GIT_OBJECT_ANY) != 0)
                continue;
            ObjectPtr held(object);
            if (git2().object_type(object) == GIT_OBJECT_COMMIT)
                add_commit_paths(repo, from_git_oid(git2().object_id(object)), out);
        }
    }
    add_flat_paths(repo, repo.head_tree_id_or_empty(), out);
    return out;
}

Result<void> write_tree_to_disk(const AgentRepo& repo, const std::filesystem::path& folder, const ObjectId& tree,
                               const PathSet& untouched)
{
    TreePtr root_tree = TRY(lookup_tree(repo.raw(), tree));
    Fd root = TRY(beneath::open_root(folder));
    bool attributes = false;
    if (auto paths = flat_tree_paths(repo, tree))
        for (const std::string& path : *paths)
            attributes = attributes || path == ".gitattributes" || path.ends_with("/.gitattributes");
    const std::shared_ptr<const ContentFilter> filter = ContentFilter::load(repo, attributes);
    DelayedFiles delayed;
    if (attributes) {
        // The attribute files go first, as git writes them, so that every
        // other file (and they themselves) is written by their rules.
        PathSet others = flat_tree_paths(repo, tree).value_or(PathSet{});
        std::erase_if(others, [](const std::string& p) { return p == ".gitattributes" || p.ends_with("/.gitattributes"); });
        others.insert(untouched.begin(), untouched.end());
        TRY(write_tree_at(repo, root.get(), root_tree.get(), "", others, *filter, delayed));
    }
    TRY(write_tree_at(repo, root.get(), root_tree.get(), "", untouched, *filter, delayed));
    if (delayed.empty())
        return ok();
    // What the filters took to answer later, written as they hand it back.
    return filter->finish_delayed([&](const std::string& rel, std::string bytes) -> Result<void> {
        auto kind = delayed.find(rel);
        if (kind == delayed.end())
            return ok();
        std::optional<Fd> parent = TRY_CTX(beneath::open_parent(root.get(), rel, true), "failed to write " + rel);
        const size_t slash = rel.rfind('/');
        const std::string_view name = slash == std::string::npos ? std::string_view(rel) : std::string_view(rel).substr(slash + 1);
        return beneath::write_at(parent ? parent->get() : root.get(), name, bytes, kind->second);
    });
}

Result<void> checkout_tree(const AgentRepo& repo, const ObjectId& tree)
{
    return checkout_tree_sparing(repo, tree, {});
}

IndexPaths index_paths(const AgentRepo& repo)
{
    IndexPaths out;
    git_index* raw = nullptr;
    if (git2().repository_index(&raw, repo.raw()) != 0)
        return out;
    IndexPtr index(raw);
    for (size_t i = 0, n = git2().index_entrycount(index.get()); i < n; ++i)
        if (const git_index_entry* e = git2().index_get_byindex(index.get(), i))
            (GIT_INDEX_ENTRY_STAGE(e) == 0 ? out.merged : out.unmerged).insert(e->path);
    return out;
}

diff::FlatTree index_entries(const AgentRepo& repo)
{
    diff::FlatTree out;
    git_index* raw = nullptr;
    if (git2().repository_index(&raw, repo.raw()) != 0)
        return out;
    IndexPtr index(raw);
    for (size_t i = 0, n = git2().index_entrycount(index.get()); i < n; ++i)
        if (const git_index_entry* e = git2().index_get_byindex(index.get(), i);
            e && GIT_INDEX_ENTRY_STAGE(e) == 0 && !(e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD))
            out.emplace(e->path, diff::FlatEntry{from_git_oid(&e->id), e->mode});
    return out;
}

std::map<std::string, bool> index_additions(const AgentRepo& repo)
{
    std::map<std::string, bool> out;
    git_index* raw = nullptr;
    if (git2().repository_index(&raw, repo.raw()) != 0)
        return out;
    IndexPtr index(raw);
    for (size_t i = 0, n = git2().index_entrycount(index.get()); i < n; ++i)
        if (const git_index_entry* e = git2().index_get_byindex(index.get(), i); e && GIT_INDEX_ENTRY_STAGE(e) == 0)
            out.emplace(e->path, (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0);
    return out;
}

namespace {

// What tells one state of an index file from another: git writes a new
// file and renames it over the old one, so the inode changes with each
// write, and the times and size change with any edit in place.
struct IndexStamp {
    dev_t dev;
    ino_t ino;
    off_t size;
    int64_t mtime_s, mtime_ns, ctime_s, ctime_ns;
    bool operator==(const IndexStamp&) const = default;
};

IndexStamp index_stamp(const struct stat& st)
{
    return {st.st_dev,        st.st_ino,        st.st_size,       st.st_mtim.tv_sec,
            st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

}  // namespace

std::optional<PlainIndex> PlainIndex::read(const std::filesystem::path& file)
{
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return PlainIndex();  // no index: git has been told of nothing
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::nullopt;
    return read_open(fd.get(), st);
}

std::shared_ptr<const PlainIndex> PlainIndex::read_shared(const std::filesystem::path& file)
{
    static std::mutex mutex;
    // The latest read of each file, the most recently used last.
    static std::vector<std::tuple<std::string, IndexStamp, std::shared_ptr<const PlainIndex>>> kept;
    constexpr size_t kept_at_most = 4;

    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return std::make_shared<const PlainIndex>();
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return nullptr;
    const IndexStamp stamp = index_stamp(st);
    {
        std::lock_guard lock(mutex);
        for (auto it = kept.begin(); it != kept.end(); ++it)
            if (std::get<0>(*it) == file.native()) {
                if (std::get<1>(*it) == stamp) {
                    auto found = std::get<2>(*it);
                    kept.erase(it);
                    kept.emplace_back(file.native(), stamp, found);
                    return found;
                }
                kept.erase(it);
                break;
            }
    }
    std::optional<PlainIndex> read = read_open(fd.get(), st);
    if (!read)
        return nullptr;
    auto made = std::make_shared<const PlainIndex>(std::move(*read));
    std::lock_guard lock(mutex);
    std::erase_if(kept, [&](const auto& k) { return std::get<0>(k) == file.native(); });
    if (kept.size() >= kept_at_most)
        kept.erase(kept.begin());
    kept.emplace_back(file.native(), stamp, made);
    return made;
}

std::optional<PlainIndex> PlainIndex::read_sparse(const std::filesystem::path& file)
{
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        return std::nullopt;
    return read_open(fd.get(), st, true);
}

bool index_is_sparse(const AgentRepo& repo)
{
    const std::filesystem::path file = repo.git_dir() / "index";
    // A plain index (no sparse folders) is parsed once for every reader.
    return !PlainIndex::read_shared(file) && PlainIndex::read_sparse(file).has_value();
}

std::optional<PlainIndex> PlainIndex::read_open(int fd, const struct stat& st, bool sparse)
{
    PlainIndex out;
    auto& bytes = out.bytes_;
    bytes.resize(static_cast<size_t>(st.st_size));
    for (size_t got = 0; got < bytes.size();) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0)
            return std::nullopt;
        got += static_cast<size_t>(n);
    }
    if (bytes.size() < 32 || std::string_view(bytes.data(), 4) != "DIRC")
        return std::nullopt;
    const uint32_t version = out.field(4), count = out.field(8);
    const std::string_view text(bytes.data(), bytes.size());
    if (version != 2 && version != 3)
        return std::nullopt;
    out.entries_.reserve(count);
    size_t at = 12;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 62 > bytes.size())
            return std::nullopt;
        const uint16_t flags = static_cast<uint16_t>(out.field(at + 60) >> 16);
        const size_t fixed = 62 + ((version == 3 && (flags & 0x4000)) ? 2 : 0);
        const size_t end = text.find('\0', at + fixed);
        if (end == std::string_view::npos)
            return std::nullopt;
        out.entries_.push_back({std::string_view(bytes.data() + at + fixed, end - (at + fixed)), at,
                                static_cast<unsigned>((flags >> 12) & 3)});
        at += (end - at + 8) & ~size_t(7);
    }
    // The extensions, up to the closing checksum.
    bool sparse_seen = false;
    for (size_t ext = at; ext + 8 <= bytes.size() - 20; ext += 8 + out.field(ext + 4)) {
        std::string_view signature(bytes.data() + ext, 4);
        if (signature == "link")
            return std::nullopt;  // a split index keeps entries elsewhere
        if (signature == "sdir") {
            if (!sparse)
                return std::nullopt;  // folders stand for their files: read_sparse's
            sparse_seen = true;
        }
        if (signature != "TREE")
            continue;
        // The root first: "" NUL, its entry count, " ", its sub-tree count,
        // "\n", then its id (absent while the count is -1: not valid).
        const size_t p = ext + 8;
        const size_t space = text.find(' ', p + 1), newline = text.find('\n', p + 1);
        if (p < text.size() && text[p] == '\0' && space != std::string_view::npos &&
            newline != std::string_view::npos && newline + 21 <= text.size() &&
            text.substr(p + 1, space - p - 1) == std::to_string(count))
            out.cached_tree_ = out.id_at(newline + 1);
    }
    if (sparse && !sparse_seen)
        return std::nullopt;
    return out;
}

uint32_t PlainIndex::field(size_t at) const
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes_.data() + at);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

ObjectId PlainIndex::id_at(size_t at) const
{
    return ObjectId::from_bytes(reinterpret_cast<const unsigned char*>(bytes_.data() + at), 20);
}

namespace {

// A "core" key of the worktree's own configuration ("config.worktree",
// which git's sparse-checkout writes and the library does not read).
bool worktree_config_on(const AgentRepo& repo, std::string_view key)
{
    std::ifstream in(repo.git_dir() / "config.worktree");
    bool in_core = false;
    for (std::string line; std::getline(in, line);) {
        std::string text;
        for (char c : line)
            if (c != ' ' && c != '\t' && c != '\r')
                text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (text.starts_with("[")) {
            in_core = text == "[core]";
            continue;
        }
        if (in_core && text.starts_with(std::string(key) + "="))
            return text.substr(key.size() + 1) == "true" || text.substr(key.size() + 1) == "1" ||
                   text.substr(key.size() + 1) == "yes" || text.substr(key.size() + 1) == "on";
    }
    return false;
}

bool config_on(const AgentRepo& repo, const char* key)
{
    if (std::string_view(key).starts_with("core.") && worktree_config_on(repo, std::string_view(key).substr(5)))
        return true;
    git_config* raw = nullptr;
    if (git2().repository_config(&raw, repo.raw()) != 0)
        return false;
    ConfigPtr config(raw);
    git_buf value = GIT_BUF_INIT;
    if (git2().config_get_string_buf(&value, raw, key) != 0)
        return false;
    std::string text = ascii_lower(std::string(value.ptr, value.size));
    git2().buf_dispose(&value);
    return text == "true" || text == "yes" || text == "on" || text == "1";
}

}  // namespace

std::optional<SparseCheckout> SparseCheckout::load(const AgentRepo& repo)
{
    if (!config_on(repo, "core.sparsecheckout"))
        return std::nullopt;
    SparseCheckout out;
    if (auto plain = PlainIndex::read_shared(repo.git_dir() / "index")) {
        for (const PlainIndex::Entry& e : plain->entries()) {
            const uint32_t flags = plain->field(e.at + 60);
            if (e.stage == 0 && (flags & 0x40000000u) && (flags & 0x4000u))
                out.skipped_.emplace(std::string(e.path), Recorded{plain->id_at(e.at + 40), plain->field(e.at + 24)});
        }
    } else {
        git_index* raw = nullptr;
        if (git2().repository_index(&raw, repo.raw()) == 0) {
            IndexPtr index(raw);
            for (size_t i = 0, n = git2().index_entrycount(raw); i < n; ++i)
                if (const git_index_entry* e = git2().index_get_byindex(raw, i);
                    e && GIT_INDEX_ENTRY_STAGE(e) == 0 && (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE))
                    out.skipped_.emplace(e->path, Recorded{from_git_oid(&e->id), e->mode});
        } else if (auto sparse = PlainIndex::read_sparse(repo.git_dir() / "index")) {
            // A sparse index: a folder outside the cone stands for every
            // file of its tree, each kept off disk as git keeps it.
            for (const PlainIndex::Entry& e : sparse->entries()) {
                const uint32_t flags = sparse->field(e.at + 60);
                if (e.stage != 0 || !(flags & 0x40000000u) || !(flags & 0x4000u))
                    continue;
                const Recorded recorded{sparse->id_at(e.at + 40), sparse->field(e.at + 24)};
                if ((recorded.mode & 0170000) != 0040000 || !e.path.ends_with('/')) {
                    out.skipped_.emplace(std::string(e.path), recorded);
                    continue;
                }
                if (auto files = diff::flat_tree(repo, recorded.id))
                    for (const auto& [path, entry] : *files)
                        if ((entry.mode & 0170000) != 0040000)
                            out.skipped_.emplace(std::string(e.path) + path, Recorded{entry.id, entry.mode});
            }
        }
    }
    // Cone mode's patterns: "/*" and "!/*/" at the top, then for each
    // folder "/a/" (with "!/a/*/" when only its own files are in).
    // The file is the worktree's own, as git keeps it for each worktree.
    std::string text;
    {
        std::ifstream in(repo.git_dir() / "info" / "sparse-checkout", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::istringstream in(text);
    std::set<std::string> listed, shallow;
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty() || line[0] == '#' || line == "/*" || line == "!/*/")
            continue;
        if (line.starts_with("!/") && line.ends_with("/*/")) {
            shallow.insert(line.substr(2, line.size() - 5));
        } else if (line.starts_with("/") && line.ends_with("/") && line.size() > 2) {
            listed.insert(line.substr(1, line.size() - 2));
        } else {
            // Not cone mode: the patterns tell, or, where the file holds
            // none, the index's marks alone.
            std::vector<IgnorePattern> patterns;
            IgnoreFilter::extend_from_bytes_with_prefix(patterns, text, "");
            if (!patterns.empty())
                out.patterns_ = std::move(patterns);
            return out;
        }
    }
    out.cone_ = config_on(repo, "core.sparsecheckoutcone") || !listed.empty();
    for (const std::string& folder : listed)
        (shallow.contains(folder) ? out.parents_ : out.recursive_).insert(folder);
    return out;
}

bool SparseCheckout::includes(std::string_view path) const
{
    if (patterns_) {
        // The path itself, then each folder above it from the nearest.
        std::optional<bool> in = IgnoreFilter::last_match(*patterns_, path, false);
        for (size_t end = path.size(); !in;) {
            const size_t slash = path.rfind('/', end - 1);
            if (slash == std::string_view::npos || slash == 0)
                return false;
            end = slash;
            in = IgnoreFilter::last_match(*patterns_, path.substr(0, end), true);
        }
        return *in;
    }
    if (!cone_)
        return !skipped_.contains(std::string(path));
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return true;  // the top folder's files are always in
    const std::string folder(path.substr(0, slash));
    if (parents_.contains(folder))
        return true;
    for (size_t at = folder.size();; at = folder.rfind('/', at - 1)) {
        if (recursive_.contains(folder.substr(0, at)))
            return true;
        if (at == 0 || folder.rfind('/', at - 1) == std::string::npos)
            break;
    }
    return false;
}

IndexLookup::IndexLookup(const AgentRepo& repo)
{
    if ((plain_ = PlainIndex::read_shared(repo.git_dir() / "index"))) {
        for (const PlainIndex::Entry& e : plain_->entries())
            if (e.stage != 0)
                unmerged_.insert(std::string(e.path));
        return;
    }
    if (git2().repository_index(&index_, repo.raw()) != 0) {
        index_ = nullptr;
        return;
    }
    if (git2().index_has_conflicts(index_))
        for (size_t i = 0, n = git2().index_entrycount(index_); i < n; ++i)
            if (const git_index_entry* e = git2().index_get_byindex(index_, i); e && GIT_INDEX_ENTRY_STAGE(e) != 0)
                unmerged_.insert(e->path);
}

IndexLookup::~IndexLookup()
{
    if (index_)
        git2().index_free(index_);
}

bool IndexLookup::holds(const std::string& path) const
{
    if (unmerged_.contains(path))
        return true;
    if (index_)
        return git2().index_get_bypath(index_, path.c_str(), 0) != nullptr;
    if (!plain_)
        return false;  // no index
    // The entries come in path order (a path's stages one after another).
    const std::vector<PlainIndex::Entry>& entries = plain_->entries();
    auto at = std::lower_bound(entries.begin(), entries.end(), std::string_view(path),
                               [](const PlainIndex::Entry& e, std::string_view p) { return e.path < p; });
    return at != entries.end() && at->path == path;
}

Result<void> checkout_tree_sparing(const AgentRepo& repo, const ObjectId& tree, const PathSet& spare,
                                   const PathSet& untouched, const PathSet& also_deleted)
{
    auto workdir = repo.workdir();
    if (!workdir)
        return fail("bare repository has no worktree");
    git_oid oid = to_git_oid(tree);
    git_object* raw = nullptr;
    if (tree != repo.empty_tree()) {
        if (git2().object_lookup(&raw, repo.raw(), &oid, GIT_OBJECT_ANY) != 0)
            return fail(git_error_text());
        ObjectPtr object(raw);
        if (git2().object_type(object.get()) != GIT_OBJECT_TREE)
            return fail("not a tree: object " + tree.hex() + " is a " +
                        git2().object_type2string(git2().object_type(object.get())));
    }
    PathSet keep = TRY(flat_tree_paths(repo, tree));
    // A sparse checkout's paths outside it stay off disk.
    PathSet left = untouched;
    if (auto sparse = SparseCheckout::load(repo)) {
        for (const auto& [path, recorded] : sparse->skipped())
            left.insert(path);
        for (const std::string& path : keep)
            if (!sparse->includes(path))
                left.insert(path);
    }
    Fd root = TRY(beneath::open_root(*workdir));
    for (const std::string& path : all_tracked_paths(repo))
        if (!keep.contains(path) && !spare.contains(path) && !left.contains(path))
            delete_tracked_path(root.get(), path);
    for (const std::string& path : also_deleted)
        if (!keep.contains(path) && !left.contains(path))
            delete_tracked_path(root.get(), path);
    return write_tree_to_disk(repo, *workdir, tree, left);
}

namespace {

// Marks skip-worktree the entries a sparse checkout keeps off disk, as git's
// index holds them.
bool mark_sparse(git_index* index, const std::optional<SparseCheckout>& sparse)
{
    if (!sparse)
        return true;
    std::vector<git_index_entry> marked;
    for (size_t i = 0, n = git2().index_entrycount(index); i < n; ++i) {
        const git_index_entry* e = git2().index_get_byindex(index, i);
        if (e && GIT_INDEX_ENTRY_STAGE(e) == 0 && !(e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) &&
            !sparse->includes(e->path))
            marked.push_back(*e);
    }
    std::vector<std::string> paths;
    paths.reserve(marked.size());
    for (git_index_entry& e : marked) {
        paths.emplace_back(e.path);
        e.path = paths.back().c_str();
        e.flags_extended |= GIT_INDEX_ENTRY_SKIP_WORKTREE;
        if (git2().index_add(index, &e) != 0)
            return false;
    }
    return true;
}

}  // namespace

struct CarriedIndex::Entries {
    // Copies of the entries kept, their paths held beside them.
    std::vector<git_index_entry> kept;
    std::deque<std::string> paths;
    // Staged deletions kept: paths HEAD has that the index does not.
    std::vector<std::string> removed;
};

CarriedIndex::CarriedIndex() : entries_(std::make_unique<Entries>()) {}
CarriedIndex::CarriedIndex(CarriedIndex&&) noexcept = default;
CarriedIndex& CarriedIndex::operator=(CarriedIndex&&) noexcept = default;
CarriedIndex::~CarriedIndex() = default;

Result<CarriedIndex> CarriedIndex::plan(const AgentRepo& repo, const diff::FlatTree& head,
                                        const diff::FlatTree& target)
{
    CarriedIndex out;
    if (!repo.workdir())
        return out;
    git_index* raw = nullptr;
    if (git2().repository_index(&raw, repo.raw()) != 0)
        return out;  // no index to keep: the checkout writes a new one
    IndexPtr index(raw);
    auto entry_of = [](const diff::FlatTree& tree, const std::string& path) -> std::optional<diff::FlatEntry> {
        auto it = tree.find(path);
        return it == tree.end() ? std::nullopt : std::optional<diff::FlatEntry>(it->second);
    };
    std::string refused;
    auto refuse = [&](const std::string& path) { refused += (refused.empty() ? "" : ", ") + path; };
    std::set<std::string> indexed;
    for (size_t i = 0, n = git2().index_entrycount(raw); i < n; ++i) {
        const git_index_entry* e = git2().index_get_byindex(raw, i);
        if (!e || GIT_INDEX_ENTRY_STAGE(e) != 0)
            continue;
        const std::string path = e->path;
        indexed.insert(path);
        const bool intent = (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0;
        const std::optional<diff::FlatEntry> now =
            intent ? std::nullopt : std::optional<diff::FlatEntry>(diff::FlatEntry{from_git_oid(&e->id), e->mode});
        const auto h = entry_of(head, path), t = entry_of(target, path);
        const bool staged = intent || now != h;
        if (staged && h != t && now != t) {
            refuse(path);
            continue;
        }
        // Staged where HEAD and the target agree, or already the target's.
        if (staged || now == t) {
            out.entries_->paths.push_back(path);
            git_index_entry copy = *e;
            copy.path = out.entries_->paths.back().c_str();
            out.entries_->kept.push_back(copy);
        }
    }
    for (const auto& [path, h] : head) {
        if (indexed.contains(path) || (h.mode & 0170000) == 0040000)
            continue;
        const auto t = entry_of(target, path);
        if (t == h)
            out.entries_->removed.push_back(path);  // a staged deletion the target does not undo
        else
            refuse(path);
    }
    if (!refused.empty())
        return fail("staged changes in: " + refused);
    return out;
}

namespace {

// git trusts an index entry's stat data only when the entry is older than
// the index file holding it: one whose file was written in the second of
// that index's write or later ("racily clean") git reads again at each look.
// Carried into an index written later, such an entry would be older than
// its new file, and git would trust a stamp whose bytes it never checked (a
// same-size edit made in that second then unseen, and lost at git's next
// checkout). So every entry not older than the index it came from, or than
// the one written now, is smudged as git smudges it when it writes its
// index: its size set to 0, which sends git, and the status here, to the
// file's bytes. `since_s` is the first second that is racy.
//
// An entry of a file in `checked` (its bytes just read and found to be the
// entry's blob) takes the stat the file had when read instead; it is racy
// only from the second of that read on, as the bytes are known up to then.
// Versions 2, 3 and 4 of the file; the closing checksum is computed again.
// An index split in two files (a "link" extension) is left as it is when
// files are to be checked in: `split` then tells so.
//
// With `from`, the index is read from that file and `file` is made anew
// with the bytes settled (and the mode `from` has), changed or not: the
// copy and its second read are saved. The file is flushed only with
// `harden` (core.fsync naming the index); otherwise, as git does, it is
// put in place by a rename, which the file system orders after the data.
using CheckedByPath = std::unordered_map<std::string_view, const CheckedFile*>;

Result<void> settle_index_file(const std::filesystem::path& file, int64_t since_s,
                               const CheckedByPath* checked = nullptr, bool* split = nullptr,
                               const std::filesystem::path* from = nullptr, bool harden = false)
{
    const std::filesystem::path& source = from ? *from : file;
    std::string bytes;
    mode_t source_mode = 0644;
    {
        const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (in < 0 || ::fstat(in, &st) != 0) {
            if (in >= 0)
                ::close(in);
            return fail("cannot read " + source.string());
        }
        source_mode = st.st_mode & 07777;
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        for (;;) {
            if (got == bytes.size())
                bytes.resize(got + 4096);  // grown meanwhile: read on to the end
            const ssize_t n = ::read(in, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const bool failed = n < 0;
                ::close(in);
                if (failed)
                    return fail("cannot read " + source.string());
                break;
            }
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
    }
    auto field = [&](size_t at) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
    };
    auto set_field = [&](size_t at, uint64_t value) {
        const auto v = static_cast<uint32_t>(value);
        const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                    static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        std::memcpy(bytes.data() + at, b, 4);
    };
    constexpr size_t id_size = 20;
    if (bytes.size() < 12 + id_size || bytes.compare(0, 4, "DIRC") != 0)
        return fail("failed to update the index: " + file.string() + " is not an index file");
    const uint32_t version = field(4), count = field(8);
    if (version < 2 || version > 4)
        return fail("failed to update the index: index version " + std::to_string(version) + " is not supported");
    const size_t end = bytes.size() - id_size;
    bool changed = false;
    size_t at = 12;
    std::string name;  // the entry's path, kept whole for version 4's prefixes
    struct Refresh {
        size_t at;
        const CheckedFile* file;
    };
    std::vector<Refresh> refreshed;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 62 > end)
            return fail("failed to update the index: " + file.string() + " is cut short");
        const uint32_t flags_word = field(at + 60);
        const uint16_t flags = static_cast<uint16_t>(flags_word >> 16);
        const bool extended = version >= 3 && (flags & 0x4000);
        const size_t fixed = 62 + (extended ? 2 : 0);
        size_t path = at + fixed;
        size_t dropped = 0;
        if (version == 4) {  // a varint (the prefix to drop) before the name's rest
            if (path >= end)
                return fail("failed to update the index: " + file.string() + " is cut short");
            unsigned char c = static_cast<unsigned char>(bytes[path++]);
            dropped = c & 0x7f;
            while (c & 0x80) {
                if (path >= end || dropped > bytes.size())
                    return fail("failed to update the index: " + file.string() + " is cut short");
                c = static_cast<unsigned char>(bytes[path++]);
                dropped = ((dropped + 1) << 7) | (c & 0x7f);
            }
        }
        const size_t nul = bytes.find('\0', path);
        if (nul == std::string::npos || nul >= end)
            return fail("failed to update the index: " + file.string() + " is cut short");
        if (checked) {
            if (version == 4) {
                if (dropped > name.size())
                    return fail("failed to update the index: " + file.string() + " is damaged");
                name.resize(name.size() - dropped);
                name.append(bytes, path, nul - path);
            } else {
                name.assign(bytes, path, nul - path);
            }
        }
        const uint32_t mode = field(at + 24), mtime_s = field(at + 8);
        const CheckedFile* fresh = nullptr;
        if (checked)
            if (auto it = checked->find(name); it != checked->end()) {
                const uint16_t more = extended ? static_cast<uint16_t>(flags_word & 0xffff) : 0;
                // Merged, not assume-unchanged, not skip-worktree nor an
                // intent to add, and still the blob and mode checked.
                const bool plain = (flags & 0x3000) == 0 && !(flags & 0x8000) && !(more & 0x6000);
                if (plain && mode == it->second->mode &&
                    ObjectId::from_bytes(reinterpret_cast<const unsigned char*>(bytes.data() + at + 40), id_size) ==
                        it->second->id)
                    fresh = it->second;
            }
        if (fresh && int64_t(fresh->st.st_mtim.tv_sec) < fresh->read_s) {
            refreshed.push_back({at, fresh});
        } else if ((mode & 0170000) != 0160000 && int64_t(mtime_s) >= since_s && field(at + 36) != 0) {
            // A submodule's entry records no file: git never takes it for racy.
            std::memset(bytes.data() + at + 36, 0, 4);
            changed = true;
        }
        at = version == 4 ? nul + 1 : at + ((nul - at + 8) & ~size_t(7));
    }
    if (!refreshed.empty()) {
        // The extensions: a split index keeps most entries in another file,
        // which this does not write.
        for (size_t ext = at; ext + 8 <= end;) {
            if (bytes.compare(ext, 4, "link") == 0) {
                if (split)
                    *split = true;
                return ok();
            }
            ext += 8 + field(ext + 4);
        }
        for (const Refresh& r : refreshed) {
            const struct stat& st = r.file->st;
            set_field(r.at, static_cast<uint64_t>(st.st_ctim.tv_sec));
            set_field(r.at + 4, static_cast<uint64_t>(st.st_ctim.tv_nsec));
            set_field(r.at + 8, static_cast<uint64_t>(st.st_mtim.tv_sec));
            set_field(r.at + 12, static_cast<uint64_t>(st.st_mtim.tv_nsec));
            set_field(r.at + 16, static_cast<uint64_t>(st.st_dev));
            set_field(r.at + 20, static_cast<uint64_t>(st.st_ino));
            set_field(r.at + 28, static_cast<uint64_t>(st.st_uid));
            set_field(r.at + 32, static_cast<uint64_t>(st.st_gid));
            set_field(r.at + 36, static_cast<uint64_t>(st.st_size));
        }
        changed = true;
    }
    if (!changed && !from)
        return ok();
    if (changed) {
        unsigned char sum[SHA_DIGEST_LENGTH];
        ::SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), end, sum);
        std::memcpy(bytes.data() + end, sum, id_size);
    }
    const int fd = from ? ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                        : ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot write " + file.string());
    bool written = !from || ::fchmod(fd, source_mode) == 0;
    for (size_t done = 0; done < bytes.size() && written;) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        written = n > 0;
        done += written ? static_cast<size_t>(n) : 0;
    }
    written = (!harden || ::fsync(fd) == 0) && written;
    written = ::close(fd) == 0 && written;
    if (!written)
        return fail("cannot write " + file.string());
    return ok();
}

// Writes git's index after `adjust` has made it over, from a copy of the
// current one (whose file stamps it keeps), through git's own lock: the one
// the operation holds, or else one taken here, as git takes it. The new
// index is written beside the lock (the library's own writer cannot take a
// lock already held), its racily clean entries smudged, then put in place.
// Without `adjust` the copy is left as it is but for the stat data of the
// files `checked` and the smudged entries.
Result<void> rewrite_index(const AgentRepo& repo, const std::function<bool(git_index*)>& adjust,
                           const CheckedByPath* checked = nullptr)
{
    const std::filesystem::path git_dir = repo.git_dir();
    const std::filesystem::path current = git_dir / "index";
    std::error_code ec;
    bool own_lock = false;  // the lock file this call created
    if (!GitWriteLock::held(git_dir)) {
        const std::filesystem::path lock = git_dir / "index.lock";
        const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return fail(errno == EEXIST ? std::string(index_locked)
                                        : "failed to update the index: cannot create " + lock.string());
        ::close(fd);
        own_lock = true;
    }
    auto drop_lock = [&] {
        if (own_lock)
            std::filesystem::remove(git_dir / "index.lock", ec);
    };
    // The first second whose entries are racy: that of the index read, or
    // of this write, whichever is earlier.
    int64_t since_s = static_cast<int64_t>(::time(nullptr));
    struct stat was {};
    if (::stat(current.c_str(), &was) == 0)
        since_s = std::min<int64_t>(since_s, was.st_mtim.tv_sec);
    std::filesystem::create_directories(git_dir / "agent", ec);
    const std::filesystem::path next = git_dir / "agent" / "index.next";
    std::filesystem::remove(next, ec);
    // Without `adjust` the current index is read and the next one written
    // in one go below; the library's reader needs a copy to work on.
    const bool exists = std::filesystem::exists(current, ec);
    if (exists && adjust) {
        std::filesystem::copy_file(current, next, ec);
        if (ec) {
            drop_lock();
            return fail("failed to update the index: " + ec.message());
        }
    }
    auto give_up = [&](Result<void> why) {
        std::filesystem::remove(next, ec);
        drop_lock();
        return why;
    };
    if (adjust) {
        git_index* raw = nullptr;
        if (git2().index_open(&raw, next.c_str()) != 0)
            return give_up(fail(git_error_with_context("failed to open the index")));
        IndexPtr index(raw);
        if (!adjust(index.get()) || git2().index_write(index.get()) != 0)
            return give_up(fail(git_error_with_context("failed to update the index")));
    }
    bool split = false;
    if (auto smudged = settle_index_file(next, since_s, checked, &split, !adjust && exists ? &current : nullptr,
                                         index_is_hardened(repo.config_value("core.fsync")));
        !smudged)
        return give_up(smudged);
    if (split)
        return give_up(ok());
    if (own_lock) {
        if (std::rename(next.c_str(), (git_dir / "index.lock").c_str()) != 0 ||
            std::rename((git_dir / "index.lock").c_str(), current.c_str()) != 0)
            return give_up(fail("failed to update the index: cannot replace " + current.string()));
        return ok();
    }
    if (auto done = GitWriteLock::commit_index(git_dir, next); !done) {
        std::filesystem::remove(next, ec);
        return done;
    }
    return ok();
}

}  // namespace

bool index_is_hardened(const std::optional<std::string>& core_fsync)
{
    bool index = false;
    std::string_view rest = core_fsync ? std::string_view(*core_fsync) : std::string_view();
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        const bool removed = item.starts_with('-');
        if (removed)
            item.remove_prefix(1);
        if (item == "none")
            index = false;
        else if (item == "index" || item == "added" || item == "all")
            index = !removed;
    }
    return index;
}

Result<void> reset_index_to_head(const AgentRepo& repo)
{
    if (!repo.workdir())
        return ok();
    TreePtr tree = TRY(lookup_tree_or_empty(repo));
    const std::optional<SparseCheckout> sparse = SparseCheckout::load(repo);
    return rewrite_index(repo, [&](git_index* index) {
        return git2().index_read_tree(index, tree.get()) == 0 && mark_sparse(index, sparse);
    });
}

Result<void> reset_index_carrying(const AgentRepo& repo, const CarriedIndex& carried)
{
    if (!repo.workdir())
        return ok();
    TreePtr tree = TRY(lookup_tree_or_empty(repo));
    const std::optional<SparseCheckout> sparse = SparseCheckout::load(repo);
    return rewrite_index(repo, [&](git_index* index) {
        if (git2().index_read_tree(index, tree.get()) != 0)
            return false;
        for (const git_index_entry& e : carried.entries_->kept)
            if (git2().index_add(index, &e) != 0)
                return false;
        for (const std::string& path : carried.entries_->removed)
            (void)git2().index_remove(index, path.c_str(), 0);  // gone already is as good
        return mark_sparse(index, sparse);
    });
}

Result<void> reset_index_to_head_keeping_marks(const AgentRepo& repo)
{
    if (!repo.workdir())
        return ok();
    TreePtr tree = TRY(lookup_tree_or_empty(repo));
    const std::optional<SparseCheckout> sparse = SparseCheckout::load(repo);
    return rewrite_index(repo, [&](git_index* index) {
        std::vector<git_index_entry> marked;
        std::deque<std::string> paths;
        for (size_t i = 0, n = git2().index_entrycount(index); i < n; ++i)
            if (const git_index_entry* e = git2().index_get_byindex(index, i);
                e && GIT_INDEX_ENTRY_STAGE(e) == 0 &&
                ((e->flags & GIT_INDEX_ENTRY_VALID) || (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE))) {
                paths.emplace_back(e->path);
                marked.push_back(*e);
                marked.back().path = paths.back().c_str();
            }
        if (git2().index_read_tree(index, tree.get()) != 0)
            return false;
        for (const git_index_entry& e : marked)
            if (const git_index_entry* now = git2().index_get_bypath(index, e.path, 0);
                now && git2().oid_equal(&now->id, &e.id) && now->mode == e.mode && git2().index_add(index, &e) != 0)
                return false;
        return mark_sparse(index, sparse);
    });
}

Result<void> refresh_index_stat_data(const AgentRepo& repo, const std::vector<CheckedFile>& checked)
{
    if (!repo.workdir() || checked.empty() || !GitWriteLock::held(repo.git_dir()) ||
        !std::filesystem::exists(repo.git_dir() / "index"))
        return ok();
    CheckedByPath by_path;
    by_path.reserve(checked.size());
    for (const CheckedFile& c : checked)
        by_path.emplace(c.path, &c);
    return rewrite_index(repo, nullptr, &by_path);
}

Result<void> add_to_index(const AgentRepo& repo, const std::vector<IndexAddition>& added)
{
    if (!repo.workdir() || added.empty())
        return ok();
    git_oid empty_blob{};
    if (git2().odb_hash(&empty_blob, "", 0, GIT_OBJECT_BLOB) != 0)
        return fail(git_error_with_context("failed to update the index"));
    return rewrite_index(repo, [&](git_index* index) {
        for (const IndexAddition& a : added) {
            git_index_entry e{};
            e.path = a.path.c_str();
            e.mode = a.intent ? 0100644 : a.mode;
            e.id = a.intent ? empty_blob : to_git_oid(a.id);
            if (a.intent)
                e.flags_extended = GIT_INDEX_ENTRY_INTENT_TO_ADD;
            if (git2().index_add(index, &e) != 0)
                return false;
        }
        return true;
    });
}

}  // namespace pelunox::agent_core::snapshot
