#include "agent-core/src/worktree_file.hpp"

#include "agent-core/src/beneath.hpp"

namespace pelunox::agent_core {

uint32_t worktree_mode(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return 0120000;
    if (S_ISREG(st.st_mode))
        return (st.st_mode & S_IXUSR) ? 0100755 : 0100644;
    return 0;
}

Result<WorktreeFile> read_entry_at(int dir, std::string_view name, const struct stat& st)
{
    WorktreeFile file;
    file.present = true;
    file.mode = worktree_mode(st);
    if (S_ISDIR(st.st_mode))
        return fail("is a directory");
    if (file.mode == 0)
        return fail("not a regular file");
    file.bytes = file.mode == 0120000 ? TRY(beneath::read_link_at(dir, name)) : TRY(beneath::read_file_at(dir, name));
    return file;
}

Result<WorktreeFile> read_worktree_file(int root, std::string_view rel)
{
    if (!beneath::usable_path(rel))
        return fail("invalid path '" + std::string(rel) + "'");
    auto parent = TRY(beneath::open_parent(root, rel, false));
    if (!parent)
        return WorktreeFile{};
    size_t slash = rel.rfind('/');
    std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    auto st = beneath::stat_at(parent->get(), name);
    if (!st)
        return WorktreeFile{};
    return TRY_CTX(read_entry_at(parent->get(), name, *st), "failed to read " + std::string(rel));
}

}  // namespace pelunox::agent_core
