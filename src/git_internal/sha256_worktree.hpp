#pragma once
// The working folder of a SHA-256 repository against a tree, as its status
// and its checkpoint commit see it: what differs, and how each working
// file's bytes become git's blob.

#include <string>
#include <vector>

#include "core/error.hpp"
#include "git_internal/sha256_attributes.hpp"
#include "git_internal/sha256_repo.hpp"

namespace pelunox::git_internal::sha256 {

enum class Code { Untracked, Added, Modified, Deleted, Conflicted };

struct Change {
    std::string path;  // bytes; an untracked repository's ends with "/"
    Code code;
    std::string submodule = {};  // what changed in a submodule, in git's words
};

// Every path whose working entry differs from the tree (ignored files left
// out, tracked ones kept; entries git's sparse checkout skips left alone),
// in no particular order; an error when a file cannot be compared.
Result<std::vector<Change>> changes_against(const Repository& repo, const ObjectId& tree);
// The conversions of the repository's tracked attributes and config.
Result<Conversions> conversions_of(const Repository& repo);

}  // namespace pelunox::git_internal::sha256
