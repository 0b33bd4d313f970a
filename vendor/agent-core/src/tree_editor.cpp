/*
 * Keeps the edited part of a git tree in memory as nodes and turns it back into stored tree
 * objects. Edits walk down from the root, read each folder through loaded on first need and mark
 * the nodes on the path dirty. write then works from the deepest folders up, because a tree's
 * bytes contain the ids of its sub-trees. Each node is owned by its parent's entry, so replacing
 * or erasing an entry also drops the edits made below it.
 */
#include "agent-core/src/tree_editor.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <git2.h>

#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/repo.hpp"

namespace pelunox::agent_core {

namespace {
constexpr uint32_t tree_mode = 0040000;
bool is_tree_mode(uint32_t mode) { return (mode & 0170000) == tree_mode; }
}  // namespace

// A dirty node needs dirty ancestors up to the root, since write_node stops at a clean stored node
// and would miss changes below it. Once a sub node exists, it holds the folder's current state,
// and the entry's own id is only brought up to date by write_node.
struct TreeEditor::Node {
    ObjectId id;          // the stored tree this node starts from; null for a new one
    bool loaded = false;  // entries read from `id`
    bool dirty = false;   // changed since; must be written
    struct Entry {
        uint32_t mode = 0;
        ObjectId id;
        std::unique_ptr<Node> sub;  // for a tree entry once an edit reached it
    };
    // Sorted by plain bytes, which is not git's tree order, so write_node sorts again. The
    // transparent comparator allows lookups by string_view without building a string.
    std::map<std::string, Entry, std::less<>> entries;
};

TreeEditor::TreeEditor(const AgentRepo& repo, std::unique_ptr<Node> root) : repo_(&repo), root_(std::move(root)) {}
// Defaulted here rather than in the header, because unique_ptr needs the complete Node to destroy
// it.
TreeEditor::TreeEditor(TreeEditor&&) noexcept = default;
TreeEditor& TreeEditor::operator=(TreeEditor&&) noexcept = default;
TreeEditor::~TreeEditor() = default;

Result<TreeEditor> TreeEditor::start(const AgentRepo& repo, const ObjectId& base)
{
    auto root = std::make_unique<Node>();
    root->id = base;
    TreeEditor editor(repo, std::move(root));
    // The root is read at once: a base that cannot be read fails here, and upsert and remove can
    // use the root's entries without calling loaded.
    TRY(editor.loaded(*editor.root_));
    return editor;
}

Result<TreeEditor::Node*> TreeEditor::loaded(Node& node)
{
    if (node.loaded)
        return &node;
    node.loaded = true;
    if (node.id.is_null() || node.id == repo_->empty_tree())
        return &node;
    TreePtr tree = TRY(lookup_tree(repo_->raw(), node.id));
    size_t count = git2().tree_entrycount(tree.get());
    for (size_t i = 0; i < count; ++i) {
        const git_tree_entry* e = git2().tree_entry_byindex(tree.get(), i);
        node.entries.emplace(git2().tree_entry_name(e),
                             Node::Entry{static_cast<uint32_t>(git2().tree_entry_filemode_raw(e)),
                                         from_git_oid(git2().tree_entry_id(e)), nullptr});
    }
    return &node;
}

namespace {

// The components of a path, or an error for one a tree cannot hold.
Result<std::vector<std::string_view>> tree_path_parts(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The "<=" gives a path ending in "/" one last empty part, which is refused: for "a/" the
    // second round starts at 2, the size. An empty path fails the same way, so a successful result
    // has at least one part.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part == ".git" ||
            part.find('\0') != std::string_view::npos)
            return fail("invalid path '" + std::string(path) + "'");
        parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

}  // namespace

Result<void> TreeEditor::upsert(std::string_view path, const ObjectId& id, uint32_t mode)
{
    auto parts = TRY(tree_path_parts(path));
    Node* node = root_.get();
    // Visits the folders only: for "a/b/c" the loop handles "a" and "b", and "c" is placed after
    // it.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        node->dirty = true;
        auto it = node->entries.find(parts[i]);
        if (it == node->entries.end())
            it = node->entries.emplace(std::string(parts[i]), Node::Entry{tree_mode, ObjectId(), nullptr}).first;
        Node::Entry& entry = it->second;
        // A file or link standing where a folder is needed gives way to a new folder; its null id
        // makes loaded start it empty.
        if (!is_tree_mode(entry.mode)) {
            entry = Node::Entry{tree_mode, ObjectId(), nullptr};
        }
        if (!entry.sub) {
            entry.sub = std::make_unique<Node>();
            entry.sub->id = entry.id;
        }
        node = TRY(loaded(*entry.sub));
    }
    node->dirty = true;
    node->entries.insert_or_assign(std::string(parts.back()), Node::Entry{mode, id, nullptr});
    return ok();
}

Result<void> TreeEditor::remove(std::string_view path)
{
    auto parts = TRY(tree_path_parts(path));
    // The nodes are marked dirty only once the leaf is found, so removing a missing path causes no
    // tree to be rewritten.
    std::vector<Node*> trail{root_.get()};
    Node* node = root_.get();
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        auto it = node->entries.find(parts[i]);
        if (it == node->entries.end() || !is_tree_mode(it->second.mode))
            return ok();
        Node::Entry& entry = it->second;
        if (!entry.sub) {
            entry.sub = std::make_unique<Node>();
            entry.sub->id = entry.id;
        }
        node = TRY(loaded(*entry.sub));
        trail.push_back(node);
    }
    auto leaf = node->entries.find(parts.back());
    if (leaf == node->entries.end())
        return ok();
    node->entries.erase(leaf);
    for (Node* n : trail)
        n->dirty = true;
    return ok();
}

namespace {

// Git's tree order: a sub-tree's name sorts as if it ended with "/".
bool git_tree_less(const std::pair<std::string_view, uint32_t>& a, const std::pair<std::string_view, uint32_t>& b)
{
    std::string_view na = a.first, nb = b.first;
    size_t common = std::min(na.size(), nb.size());
    int cmp = na.substr(0, common).compare(nb.substr(0, common));
    if (cmp != 0)
        return cmp < 0;
    auto next = [](std::string_view n, size_t at, uint32_t mode) -> unsigned char {
        return at < n.size() ? static_cast<unsigned char>(n[at]) : is_tree_mode(mode) ? '/' : 0;
    };
    // At equal names and kinds both bytes are the same and the answer is false, the strict
    // ordering std::sort requires.
    return next(na, common, a.second) < next(nb, common, b.second);
}

}  // namespace

Result<ObjectId> TreeEditor::write() { return write_node(*root_); }

Result<ObjectId> TreeEditor::write_node(Node& node)
{
    // An untouched stored tree keeps its id without being read or written; a node with a null id
    // is written even when clean.
    if (!node.dirty && !node.id.is_null())
        return node.id;
    struct Item {
        std::string_view name;
        uint32_t mode;
        ObjectId id;
    };
    std::vector<Item> items;
    items.reserve(node.entries.size());
    for (auto& [name, entry] : node.entries) {
        ObjectId id = entry.id;
        if (entry.sub) {
            id = TRY(write_node(*entry.sub));
            // The new id goes into both the node and its entry, so a later write with no edits
            // there reuses it.
            entry.sub->id = id;
            entry.id = id;
        }
        // Children are written first, so a folder emptied by removals has the empty tree's id by
        // now and is left out; a parent left with nothing then goes the same way.
        if (is_tree_mode(entry.mode) && (id.is_null() || id == repo_->empty_tree()))
            continue;  // git trees hold no empty folders
        items.push_back({name, entry.mode, id});
    }
    // The map lists folder "lib" before file "lib.c", but git compares "lib/" with "lib.c" and
    // puts the file first.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return git_tree_less({a.name, a.mode}, {b.name, b.mode});
    });
    std::string raw;
    for (const Item& item : items) {
        char mode[16];
        // Git's entry format is the octal mode without a leading zero, a space, the name, a NUL
        // and the raw id bytes: 0040000 becomes "40000 ".
        int n = std::snprintf(mode, sizeof mode, "%o ", item.mode);
        raw.append(mode, static_cast<size_t>(n));
        raw.append(item.name);
        raw.push_back('\0');
        raw.append(reinterpret_cast<const char*>(item.id.data()), item.id.size());
    }
    git_odb* odb = nullptr;
    if (git2().repository_odb(&odb, repo_->raw()) != 0)
        return fail(git_error_text());
    git_oid oid{};
    int rc = git2().odb_write(&oid, odb, raw.data(), raw.size(), GIT_OBJECT_TREE);
    // Freed before the result is checked, so the failure path releases it too.
    git2().odb_free(odb);
    if (rc != 0)
        return fail(git_error_text());
    // Cleared only after the write succeeded, so a failed node stays dirty and the next write
    // tries it again.
    node.dirty = false;
    node.id = from_git_oid(&oid);
    return node.id;
}

}  // namespace pelunox::agent_core
