#include "agent-core/src/branch.hpp"

#include "agent-core/src/commit.hpp"
#include "agent-core/src/files.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/merge.hpp"
#include "agent-core/src/repo.hpp"

namespace pelunox::agent_core::branch {

namespace {

constexpr std::string_view branches_prefix = "refs/agent/branches/";

std::string virtual_ref(std::string_view name) { return std::string(branches_prefix) + std::string(name); }

bool is_valid_reference_name(const std::string& name)
{
    int valid = 0;
    return git2().reference_name_is_valid(&valid, name.c_str()) == 0 && valid;
}

// The target of a direct reference; nothing for an invalid name, a missing
// or symbolic reference, or a failed lookup.
std::optional<ObjectId> direct_target(const AgentRepo& repo, const std::string& name)
{
    if (!is_valid_reference_name(name))
        return std::nullopt;
    git_reference* ref = nullptr;
    if (git2().reference_lookup(&ref, repo.raw(), name.c_str()) != 0)
        return std::nullopt;
    ReferencePtr owned(ref);
    const git_oid* target = git2().reference_target(ref);
    if (!target)
        return std::nullopt;
    return from_git_oid(target);
}

std::filesystem::path agent_dir(const AgentRepo& repo) { return repo.git_dir() / "agent"; }

// The stack file of a branch. Only names that make a valid reference name
// under refs/agent/branches/ get one: they hold no "..", no empty component
// and no leading "/", so the path stays below the stacks folder.
std::optional<std::filesystem::path> stack_file(const AgentRepo& repo, std::string_view name)
{
    if (name.empty() || !is_valid_reference_name(virtual_ref(name)))
        return std::nullopt;
    return agent_dir(repo) / "stacks" / std::filesystem::path(std::string(name));
}

// Points HEAD at the branch as git's own checkout would, without moving any
// branch: attached to the local branch "refs/heads/<name>" when that stands
// at the commit (the local branch itself, or the agent's branch of that name
// at the same commit); otherwise detached at the commit, so the agent's work
// stays on the agent's references and the user's branches stay where the
// user left them.
Result<void> point_head(const AgentRepo& repo, const std::string& name, const ObjectId& id)
{
    std::string local = "refs/heads/" + name;
    std::string log = "checkout: moving to " + name;
    if (auto tip = direct_target(repo, local); tip && *tip == id) {
        git_reference* moved = nullptr;
        if (git2().reference_symbolic_create(&moved, repo.raw(), "HEAD", local.c_str(), 1, log.c_str()) != 0)
            return fail(Error(git_error_text()).with_context("failed to update HEAD"));
        git2().reference_free(moved);
        return ok();
    }
    git_oid oid = to_git_oid(id);
    git_reference* moved = nullptr;
    if (git2().reference_create(&moved, repo.raw(), "HEAD", &oid, 1, log.c_str()) != 0)
        return fail(Error(git_error_text()).with_context("failed to update HEAD"));
    git2().reference_free(moved);
    return ok();
}

}  // namespace

std::optional<ObjectId> resolve_branch_head(const AgentRepo& repo, std::string_view name)
{
    if (auto id = direct_target(repo, virtual_ref(name)))
        return id;
    return direct_target(repo, "refs/heads/" + std::string(name));
}

Result<types::BranchStatus> create_branch(const AgentRepo& repo, std::string_view name,
                                          const std::optional<std::string>& base)
{
    std::string text(name);
    if (text.empty())
        return fail("branch name cannot be empty");
    if (text == "main" || text == "master")
        return fail("cannot create virtual branch named '" + text + "'");
    std::string ref = virtual_ref(text);
    if (is_valid_reference_name(ref)) {
        git_reference* existing = nullptr;
        if (git2().reference_lookup(&existing, repo.raw(), ref.c_str()) == 0) {
            git2().reference_free(existing);
            return fail("branch '" + text + "' already exists");
        }
    }
    std::optional<ObjectId> start;
    if (base) {
        start = resolve_branch_head(repo, *base);
        if (!start)
            return fail("base branch '" + *base + "' not found");
    } else {
        if (auto head = repo.head_commit_id())
            start = ObjectId::parse(*head);
        if (!start)
            start = resolve_branch_head(repo, repo.default_branch());
        if (!start)
            return fail("no commits in repository");
    }
    // The reference is written first: its name check also guards the stack
    // file's path below.
    TRY(commit::set_reference(repo, ref, *start));
    if (base) {
        auto file = stack_file(repo, text);
        if (!file)
            return fail("invalid ref name " + ref);
        TRY(write_file_replacing(*file, *base));
    }
    return types::BranchStatus{text, base, 0, true};
}

Result<void> set_active_branch(const AgentRepo& repo, std::string_view name)
{
    std::string text(name);
    auto head = resolve_branch_head(repo, text);
    if (!head)
        return fail("branch '" + text + "' not found");
    TRY(write_file_replacing(agent_dir(repo) / "active", text));
    return point_head(repo, text, *head);
}

std::optional<std::string> active_branch(const AgentRepo& repo) { return read_trimmed_file(agent_dir(repo) / "active"); }

Result<std::optional<std::string>> stacked_on(const AgentRepo& repo, std::string_view name)
{
    auto file = stack_file(repo, name);
    if (!file)
        return std::optional<std::string>();
    if (auto base = read_trimmed_file(*file); base && resolve_branch_head(repo, *base))
        return base;
    auto tip = direct_target(repo, virtual_ref(name));
    if (!tip)
        return std::optional<std::string>();
    for (const auto& [other, other_tip] : TRY(merge::list_agent_branches(repo))) {
        if (other == name || other_tip == *tip)
            continue;
        auto base = TRY(merge::find_merge_base(repo, other_tip, *tip));
        if (base && *base == other_tip)
            return std::optional<std::string>(other);
    }
    return std::optional<std::string>();
}

}  // namespace pelunox::agent_core::branch
