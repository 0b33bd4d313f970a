/*
 * Builds commits and moves references through git2(), and reads both back as plain records.
 * Creating a commit on a reference runs in a fixed order: choose the signatures, settle the
 * message text, write the commit object, then move the reference, so a failed write leaves the
 * reference where it was. References split on their name: those under "refs/worktree/" are plain
 * files in the working folder's git folder, the others go through the library. No state is kept
 * here between calls.
 */
#include "agent-core/src/commit.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "agent-core/src/branch.hpp"
#include "agent-core/src/conflict.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/message.hpp"
#include "agent-core/src/repo.hpp"
#include "core/text/ascii.hpp"

namespace pelunox::agent_core::commit {

namespace {

constexpr std::string_view default_name = "Agent Git";
// A placeholder on a reserved, non-routable domain: mail to it goes nowhere.
constexpr std::string_view default_email = "agent@pelunox.invalid";

Signature from_git_signature(const git_signature* s)
{
    // The library counts the zone offset in minutes, Signature in seconds as tm_gmtoff does: UTC+2
    // arrives as 120 and is stored as 7200.
    return Signature{s->name, s->email, static_cast<int64_t>(s->when.time), s->when.offset * 60};
}

// set_reference and delete_reference both call this before touching anything, so a name with ".."
// in it is refused before per_worktree_file turns it into a path.
Result<void> check_reference_name(std::string_view name)
{
    std::string text(name);
    int valid = 0;
    if (git2().reference_name_is_valid(&valid, text.c_str()) == 0 && valid)
        return ok();
    // The name is already refused at this point; normalizing it only serves to obtain the
    // library's own reason. Should that call accept the name, there is no such reason and the
    // plain sentence is used.
    char normalized[1024];
    std::string why = git2().reference_normalize_name(normalized, sizeof normalized, text.c_str(),
                                                   GIT_REFERENCE_FORMAT_ALLOW_ONELEVEL) < 0
                          ? git_error_text()
                          : "the given reference name '" + text + "' is not valid";
    return fail("invalid ref name " + text + ": " + why);
}

// Whether the text may name a reference in short form ("main", "feature/x").
bool is_partial_reference_name(const std::string& text)
{
    char normalized[1024];
    // The shorthand flag lets a single lower-case word such as "main" pass; without it a one-level
    // name has to look like "HEAD".
    return git2().reference_normalize_name(normalized, sizeof normalized, text.c_str(),
                                        GIT_REFERENCE_FORMAT_ALLOW_ONELEVEL |
                                            GIT_REFERENCE_FORMAT_REFSPEC_SHORTHAND) == 0;
}

// The target of a direct reference of that exact name; nothing for a missing
// or symbolic one.
std::optional<ObjectId> direct_target(git_repository* repo, const std::string& name)
{
    git_reference* ref = nullptr;
    if (git2().reference_lookup(&ref, repo, name.c_str()) != 0)
        return std::nullopt;
    ReferencePtr owned(ref);
    // Null for a symbolic reference, which holds a name instead of an id.
    const git_oid* target = git2().reference_target(ref);
    if (!target)
        return std::nullopt;
    return from_git_oid(target);
}

// The short-name lookup of git: the first of the usual places where a
// reference of that name exists, when it points directly at an object.
std::optional<ObjectId> lookup_partial_name(git_repository* repo, const std::string& text)
{
    // Tried in order, so for "v1" a tag wins over a branch of that name. The last entry, index 5,
    // gets "/HEAD" appended: "origin" becomes "refs/remotes/origin/HEAD".
    static constexpr std::string_view formats[] = {"",           "refs/",         "refs/tags/",
                                                   "refs/heads/", "refs/remotes/", "refs/remotes/"};
    for (size_t i = 0; i < std::size(formats); ++i) {
        std::string name = std::string(formats[i]) + text + (i == 5 ? "/HEAD" : "");
        int valid = 0;
        // Some combinations are no valid full names, such as "main" with nothing in front; they
        // are skipped and the search goes on.
        if (git2().reference_name_is_valid(&valid, name.c_str()) != 0 || !valid)
            continue;
        git_reference* ref = nullptr;
        if (git2().reference_lookup(&ref, repo, name.c_str()) != 0)
            continue;
        ReferencePtr owned(ref);
        // A symbolic hit ends the search instead of trying the next place. For "HEAD" on a branch,
        // resolve_commit_id then goes on to its later steps.
        const git_oid* target = git2().reference_target(ref);
        if (!target)
            return std::nullopt;  // symbolic: not followed here
        return from_git_oid(target);
    }
    return std::nullopt;
}

// Tells only whether the id is in the object database, whatever its kind. A database that cannot
// be opened counts as not having it.
bool object_exists(git_repository* repo, const ObjectId& id)
{
    git_odb* odb = nullptr;
    if (git2().repository_odb(&odb, repo) != 0)
        return false;
    git_oid oid = to_git_oid(id);
    bool found = git2().odb_exists(odb, &oid) == 1;
    git2().odb_free(odb);
    return found;
}

bool has_change_id_line(std::string_view message)
{
    for (std::string_view line : message_lines(message))
        if (ChangeId::parse_trailer(line))
            return true;
    return false;
}

// The message without its Change-Id lines, every kept line ending in "\n".
std::string without_change_id_lines(std::string_view message)
{
    // For example "Fix\n\nChange-Id: x\n" becomes "Fix\n\n": the blank line above the trailer
    // stays.
    std::string out;
    std::vector<std::string_view> lines = message_lines(message);
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();  // no empty line after a final "\n"
    for (std::string_view line : lines) {
        // Goes by the prefix alone, so a line whose value would not parse is dropped too, unlike
        // in has_change_id_line. The bare word without a colon is dropped in any letter case.
        if (line.starts_with("Change-Id:") || ascii_lower(line) == "change-id")
            continue;
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace

std::pair<Signature, Signature> signatures(const AgentRepo& repo)
{
    git_signature* configured = nullptr;
    if (git2().signature_default(&configured, repo.raw()) == 0) {
        SignaturePtr owned(configured);
        Signature author = from_git_signature(configured);
        return {author, author};
    }
    // Reached when the library finds no usable name and email. A failed conversion to local time
    // leaves the offset at 0, which is UTC.
    time_t now = time(nullptr);
    struct tm local {};
    int32_t offset = localtime_r(&now, &local) ? static_cast<int32_t>(local.tm_gmtoff) : 0;
    Signature author{std::string(default_name), std::string(default_email), static_cast<int64_t>(now), offset};
    return {author, author};
}

Result<types::Commit> read_commit(const AgentRepo& repo, std::string_view hex)
{
    std::string text(hex);
    auto id = ObjectId::parse(hex);
    // The empty tree's id skips the existence test. As it names a tree, it is still turned down
    // below, by the lookup or by the kind check.
    if (!id || (*id != repo.empty_tree() && !object_exists(repo.raw(), *id)))
        return fail("no such commit: " + text);
    git_oid oid = to_git_oid(*id);
    git_object* obj = nullptr;
    if (git2().object_lookup(&obj, repo.raw(), &oid, GIT_OBJECT_ANY) != 0)
        return fail(git_error_with_context("failed to read object " + text));
    ObjectPtr owned(obj);
    // The lookup accepts any kind, so a tree or tag gets this more exact message. The cast that
    // follows is valid only after this check.
    if (git2().object_type(obj) != GIT_OBJECT_COMMIT)
        return fail("object " + id->hex() + " is not a commit");
    auto* c = reinterpret_cast<git_commit*>(obj);
    const git_signature* author = git2().commit_author(c);
    const char* raw_message = git2().commit_message_raw(c);
    if (!author || !raw_message)
        return fail(Error(git_error_text()));

    types::Commit out;
    out.id = id->hex();
    out.tree_id = from_git_oid(git2().commit_tree_id(c)).hex();
    for (unsigned i = 0; i < git2().commit_parentcount(c); ++i)
        out.parent_ids.push_back(from_git_oid(git2().commit_parent_id(c, i)).hex());
    out.message = raw_message;
    out.author_name = lossy_text(author->name);
    out.author_email = lossy_text(author->email);
    // This is the committer's time, while name and email above are the author's.
    out.timestamp = static_cast<int64_t>(git2().commit_time(c));
    // The lines are views into out.message, so that string must stay unchanged until their last
    // use below.
    std::vector<std::string_view> lines = message_lines(out.message);
    // Walks up from the last line and stops at the first that parses, so of several Change-Id
    // lines the lowest wins.
    for (auto it = lines.rbegin(); it != lines.rend() && !out.change_id; ++it)
        out.change_id = ChangeId::parse_trailer(*it);
    out.conflicted = conflict::message_is_conflicted(out.message) ||
                     std::any_of(lines.begin(), lines.end(),
                                 [](std::string_view l) { return l.starts_with("pelunox-conflicted:"); });
    return out;
}

namespace {

constexpr std::string_view per_worktree_prefix = "refs/worktree/";

// The loose file of a per-worktree reference: the library keeps every name
// under "refs/" in the common git folder, where git would not look for it.
std::filesystem::path per_worktree_file(const AgentRepo& repo, std::string_view name)
{
    return repo.git_dir() / std::string(name);
}

// Writes the reference the way git does: "<name>.lock" created exclusively,
// filled, then renamed over the reference.
Result<void> set_per_worktree_reference(const AgentRepo& repo, std::string_view name, const ObjectId& id)
{
    const std::string what = "failed to update reference " + std::string(name);
    const std::filesystem::path file = per_worktree_file(repo, name);
    // The name may have several levels, so the folders above the file are created first; existing
    // ones are no error.
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
        return fail(what + ": " + ec.message());
    const std::filesystem::path lock = file.string() + ".lock";
    // O_EXCL makes an existing lock an error: a second writer fails here and leaves the first
    // one's lock file in place.
    int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(what + ": " + lock.string() + ": " + std::strerror(errno));
    // One line with the hex id, the form direct_reference reads back.
    const std::string text = id.hex() + "\n";
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands before the &&, so it runs even after a short write. Its result counts because
    // some file systems report a write error only then.
    written = ::close(fd) == 0 && written;
    // rename swaps the file in one step, so a reader finds the old id or the new one, not half a
    // line.
    if (!written || ::rename(lock.c_str(), file.c_str()) != 0) {
        // Saved before unlink, which may overwrite errno.
        std::string cause = std::strerror(errno);
        ::unlink(lock.c_str());
        return fail(what + ": " + cause);
    }
    return ok();
}

}  // namespace

std::optional<ObjectId> direct_reference(const AgentRepo& repo, std::string_view name)
{
    if (name.starts_with(per_worktree_prefix)) {
        std::ifstream in(per_worktree_file(repo, name));
        std::string line;
        // A missing or empty file yields no line. A symbolic reference yields "ref: ...", which
        // does not parse as an id, so both end as nothing.
        if (!std::getline(in, line))
            return std::nullopt;
        return ObjectId::parse(line);
    }
    std::string text(name);
    git_reference* raw = nullptr;
    if (git2().reference_lookup(&raw, repo.raw(), text.c_str()) != 0)
        return std::nullopt;
    ReferencePtr ref(raw);
    // Only a direct reference has a target, so the kind is checked before the target is converted.
    if (git2().reference_type(raw) != GIT_REFERENCE_DIRECT)
        return std::nullopt;
    return from_git_oid(git2().reference_target(raw));
}

Result<void> set_reference(const AgentRepo& repo, std::string_view name, const ObjectId& id)
{
    TRY(check_reference_name(name));
    if (name.starts_with(per_worktree_prefix))
        return set_per_worktree_reference(repo, name, id);
    std::string text(name);
    git_oid oid = to_git_oid(id);
    git_reference* ref = nullptr;
    // The 1 forces the update: an existing reference is replaced without comparing its old value.
    if (git2().reference_create(&ref, repo.raw(), text.c_str(), &oid, 1, "update: update reference") != 0)
        return fail("failed to update reference " + text + ": " + git_error_text());
    git2().reference_free(ref);
    return ok();
}

Result<void> delete_reference(const AgentRepo& repo, std::string_view name)
{
    TRY(check_reference_name(name));
    if (name.starts_with(per_worktree_prefix)) {
        std::error_code ec;
        // A file that is not there is reported through the return value, not through ec, so it
        // counts as success like GIT_ENOTFOUND below.
        std::filesystem::remove(per_worktree_file(repo, name), ec);
        if (ec)
            return fail("failed to delete reference " + std::string(name) + ": " + ec.message());
        return ok();
    }
    std::string text(name);
    git_reference* ref = nullptr;
    int rc = git2().reference_lookup(&ref, repo.raw(), text.c_str());
    if (rc == GIT_ENOTFOUND)
        return ok();
    if (rc != 0)
        return fail("failed to delete reference " + text + ": " + git_error_text());
    ReferencePtr owned(ref);
    if (git2().reference_delete(ref) != 0)
        return fail("failed to delete reference " + text + ": " + git_error_text());
    // The reference is already gone when this runs, so an error from here concerns the log alone.
    // A log that does not exist is no error.
    int log_rc = git2().reflog_delete(repo.raw(), text.c_str());
    if (log_rc != 0 && log_rc != GIT_ENOTFOUND)
        return fail("failed to delete reference " + text + ": " + git_error_text());
    return ok();
}

// The order settles ambiguous texts: a tag or git branch "x" hides a virtual branch "x", and both
// come before the revision syntax.
Result<std::string> resolve_commit_id(const AgentRepo& repo, std::string_view text)
{
    std::string name(text);
    // A well-formed id whose object is absent is no error yet; it goes on to be tried as a name.
    // The empty tree is accepted without being stored.
    if (auto id = ObjectId::parse(text); id && (*id == repo.empty_tree() || object_exists(repo.raw(), *id)))
        return id->hex();
    if (is_partial_reference_name(name))
        if (auto id = lookup_partial_name(repo.raw(), name))
            return id->hex();
    // A text with a slash is not tried as a virtual branch and goes straight to the revision
    // syntax.
    if (name.find('/') == std::string::npos)
        if (auto id = direct_target(repo.raw(), "refs/agent/branches/" + name))
            return id->hex();
    git_object* obj = nullptr;
    // Handles expressions such as "HEAD~2", and symbolic references like HEAD that the steps above
    // leave aside.
    if (git2().revparse_single(&obj, repo.raw(), name.c_str()) == 0) {
        ObjectPtr owned(obj);
        return from_git_oid(git2().object_id(obj)).hex();
    }
    return fail("could not resolve '" + name + "' to a commit");
}

Result<std::string> create_commit_on_branch(const AgentRepo& repo, std::string_view branch, const ObjectId& tree,
                                            std::string_view message)
{
    std::optional<ObjectId> parent = branch::resolve_branch_head(repo, branch);
    // HEAD serves as parent only while the branch has no head of its own. If there is no HEAD
    // commit either, parent stays empty and the commit becomes a root.
    if (!parent)
        if (auto head = repo.head_commit_id())
            parent = ObjectId::parse(*head);
    return create_commit_on_ref(repo, "refs/agent/branches/" + std::string(branch), parent, tree, message);
}

Result<std::string> create_commit_on_ref(const AgentRepo& repo, std::string_view ref,
                                         const std::optional<ObjectId>& parent, const ObjectId& tree,
                                         std::string_view message)
{
    auto [author, committer] = signatures(repo);
    // A message with a Change-Id line that parses is kept as it is; any other gets a newly
    // generated id.
    std::string text = has_change_id_line(message) ? std::string(message)
                                                   : types::build_commit_message(message, ChangeId::generate());
    std::vector<ObjectId> parents;
    if (parent)
        parents.push_back(*parent);
    ObjectId id = TRY(repo.write_commit(tree, parents, text, author, committer));
    // If this fails, the commit object stays in the database with no reference to it, and the
    // caller gets the error instead of the id.
    TRY(set_reference(repo, ref, id));
    return id.hex();
}

Result<std::string> create_commit_with_headers(const AgentRepo& repo, const ObjectId& tree,
                                               std::span<const ObjectId> parents, std::string_view message,
                                               const types::Headers& headers)
{
    auto [author, committer] = signatures(repo);
    std::string text(message);
    // Old lines are removed before the given id is added, so the two do not stand side by side.
    // Without a given id, the message keeps whatever trailer it has.
    if (headers.change_id)
        text = types::build_commit_message(without_change_id_lines(text), *headers.change_id);
    // Marking comes after the rebuild above, so the markers go onto the finished message. A
    // message already marked is left alone, which keeps repeated rewrites from stacking markers.
    if (headers.conflicted && !conflict::message_is_conflicted(text))
        text = conflict::add_conflict_markers(text);
    ObjectId id = TRY(repo.write_commit(tree, parents, text, author, committer));
    return id.hex();
}

}  // namespace pelunox::agent_core::commit
