#pragma once
// What the "find file" box searches: every file and folder below a root (20
// levels at most, links listed but not entered), as a walk lists them. The
// names of a root searched lately are kept in memory and followed by a tree
// watcher, so that a query (the box asks at every key) scores them without
// reading the tree again.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::fs_watcher {
class TreeWatcher;
}

namespace pelunox::api::files {

inline constexpr int kSearchDepth = 20;

// One file or folder as the box shows it, read from the list that keeps it.
struct FoundName {
    std::string_view text;     // below the root, "/" between names; a folder's ends in "/"
    std::string_view lowered;  // `text` lower-cased when it is all ASCII, else empty
    bool ascii = false;
    bool upper = false;  // `text` has capitals: `lowered` differs from it
};

// fuzzy_score of the lower-cased query and the entry's text, read from the
// entry's lower-cased form when both are ASCII.
double entry_score(std::string_view lowered_query, bool query_ascii, const FoundName& entry);

// Which characters a lower-cased ASCII text holds, a bit for each (some
// signs share one); every bit for a text that is not all ASCII. A name
// whose bits lack one of a query's cannot hold the query's characters.
std::uint64_t char_bits(std::string_view lowered_ascii);

// Names in the order they came, their texts side by side in one block, so
// that a query reads them in one sweep rather than from a hundred thousand
// places. A name let go stays in place (its position is its order) until
// the list is compacted.
class NameList {
public:
    void push_back(std::string_view text);
    std::size_t size() const { return names_.size(); }
    FoundName operator[](std::size_t i) const;
    bool alive(std::size_t i) const { return names_[i].alive; }
    // char_bits of the name's lower-cased form.
    std::uint64_t bits(std::size_t i) const { return bits_[i]; }
    void let_go(std::size_t i) { names_[i].alive = false; }
    // Drops the names let go, the others kept in their order; answers each
    // old position's new one (a name dropped: size() of the new list).
    std::vector<std::size_t> compact();

private:
    struct Name {
        std::size_t at = 0;  // in chars_: the text, then its lower-cased form when `upper`
        std::uint32_t size = 0;
        bool ascii = false;
        bool upper = false;
        bool alive = true;
    };
    std::string chars_;
    std::vector<Name> names_;
    std::vector<std::uint64_t> bits_;  // beside names_: a query's first look reads only these
};

struct TreeNames {
    NameList files;
    NameList folders;  // the root itself first, as "/"
};

// The tree read now, depth first in the order each folder lists its names.
TreeNames walk_tree(int root_fd);

// The kept names of one root, brought up to date by its watcher's
// notifications. Files and folders are each in walk order, names that came
// after the first walk at the end.
class FinderIndex {
public:
    // Reads the tree below `canonical_root` and watches it; nothing when
    // it cannot be watched (the watch limit reached) or is not a folder.
    static std::shared_ptr<FinderIndex> open(const std::filesystem::path& canonical_root);
    ~FinderIndex();
    FinderIndex(const FinderIndex&) = delete;
    FinderIndex& operator=(const FinderIndex&) = delete;

    // Calls `visit(files, folders)` (each a NameList, some of its names let
    // go) under the index's lock, once the changes made before the call have
    // been taken in; the names' texts are the lists' own, so whatever the
    // visit keeps of them it copies before it returns. False, without
    // calling, when the root itself has gone, moved or lost track of its
    // changes.
    // `root_fd` is the root opened now: a folder other than the one read
    // (the root moved away and another put in its place) is stale too.
    template <class Visit>
    bool read(int root_fd, Visit&& visit)
    {
        if (!same_folder(root_fd))
            return false;
        settle();
        std::lock_guard lock(mu_);
        if (stale_)
            return false;
        visit(files_, folders_);
        return true;
    }

private:
    explicit FinderIndex(std::filesystem::path root);
    void settle();
    bool same_folder(int root_fd) const;
    void changed(int kind, const std::filesystem::path& path);
    void add(const std::string& raw, bool folder);
    void add_below(int dir_fd, const std::string& raw, int depth);
    void remove_below(const std::string& raw);
    void compact();

    std::filesystem::path root_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::mutex mu_;
    bool stale_ = false;
    NameList files_;
    NameList folders_;
    // Every kept name by its path below the root as the file system spells
    // it (folders without their "/"): which list, and where.
    struct Place {
        bool folder = false;
        std::size_t at = 0;
    };
    std::map<std::string, Place> places_;
    std::size_t let_go_ = 0;
    std::unique_ptr<fs_watcher::TreeWatcher> watcher_;  // last: stopped first
};

// The index of a root (its canonical path), made at the first query and
// kept while it is asked at least every ten minutes (four roots at most);
// nothing when the root cannot be watched.
std::shared_ptr<FinderIndex> finder_index(const std::filesystem::path& canonical_root);
// Lets the root's index go (it had gone stale).
void drop_finder_index(const std::filesystem::path& canonical_root, const FinderIndex* index);

}  // namespace pelunox::api::files
