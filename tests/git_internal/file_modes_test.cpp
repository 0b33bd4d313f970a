// The modes of what the engine writes in a user's repository: those git
// itself gives under the user's mask (and, in a git folder shared with
// core.sharedRepository, those git's sharing gives), never the manager's own
// private mask. The manager runs with 077 and keeps the mask the user's shell
// had for the user's files, so each mask is tried in a process of its own
// started as the user's shell would start the manager: this binary again,
// under that mask, running the manager's side below.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/files/read_write.hpp"
#include "git_fixture.hpp"
#include "git_internal/branches.hpp"
#include "git_internal/repo_access.hpp"
#include "git_internal/stash.hpp"
#include "git_internal/status.hpp"
#include "platform/private_files.hpp"

namespace pelunox::git_internal::testing {
namespace {

namespace fs = std::filesystem;
using test::GitOutput;
using test::GitRepo;

constexpr const char* kMaskVariable = "PELUNOX_TEST_USER_UMASK";
// A uid and gid no account here has: the teammate who reads (and, in a
// shared repository, writes) after the engine, through setpriv.
constexpr unsigned kTeammate = 46123;
constexpr unsigned kTeamGroup = 46124;

std::string octal(mode_t m)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(m));
    return text;
}

// What git gives a file or folder it makes in the repository: under the
// user's mask, and in the git folder of a group-shared repository open to
// the group (folders setgid, so what is made in them keeps the group).
struct Expected {
    mode_t mask = 022;
    bool shared = false;

    std::string of(const fs::path& git_dir, const fs::path& p, const struct stat& st) const
    {
        const std::string rel = p.lexically_relative(git_dir).native();
        const bool in_git = !rel.empty() && !rel.starts_with("..");
        const bool object = in_git && rel.starts_with("objects/") && !rel.starts_with("objects/info/");
        // A file git writes for its editor alone, shared or not.
        const bool own = rel == "COMMIT_EDITMSG";
        if (S_ISDIR(st.st_mode)) {
            mode_t m = 0777 & ~mask;
            if (in_git && shared)
                m |= 0770 | S_ISGID;
            return octal(m);
        }
        mode_t m = (object ? 0444 : (st.st_mode & 0100) ? 0777 : 0666) & ~mask;
        if (in_git && shared && !own)
            m |= object ? 0440 : (st.st_mode & 0100) ? 0770 : 0660;
        return octal(m);
    }
};

// Every folder and file below the repository's folder (its git folder too)
// whose mode is not the one git gives, "path mode (want mode)".
std::vector<std::string> wrong_modes(const fs::path& root, const Expected& expected)
{
    std::vector<std::string> out;
    const fs::path git_dir = root / ".git";
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        const std::string want = expected.of(git_dir, it->path(), st);
        mode_t kept = st.st_mode & 07777;
        // The team's folder passes its group on to the folders made in it.
        const std::string rel = it->path().lexically_relative(root).native();
        if (expected.shared && S_ISDIR(st.st_mode) && rel != ".git" && !rel.starts_with(".git/"))
            kept &= ~mode_t(S_ISGID);
        const std::string got = octal(kept);
        if (got != want)
            out.push_back(it->path().lexically_relative(root).native() + " " + got + " (want " + want + ")");
    }
    return out;
}

// Whether a user with no right but its group's (and everybody's) can reach
// the folder: each folder above it searchable.
bool reachable_by_others(const fs::path& folder, bool group)
{
    for (fs::path p = folder; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & (group ? 0011 : 0001)))
            return false;
    }
    return true;
}

// git run as the teammate, with a home of its own that trusts every
// repository (the folder belongs to someone else).
GitOutput teammate_git(const GitRepo& r, const std::vector<std::string>& args)
{
    const fs::path home = r.path().parent_path() / "teammate";
    fs::create_directories(home);
    test::write_text(home / ".gitconfig", "[safe]\n\tdirectory = *\n[user]\n\tname = Mate\n\temail = m@example.com\n");
    ::chown(home.c_str(), kTeammate, kTeamGroup);
    ::chmod(home.c_str(), 0755);
    ::chown((home / ".gitconfig").c_str(), kTeammate, kTeamGroup);
    std::string command =
        "umask 022 && HOME='" + home.string() + "' GIT_CONFIG_NOSYSTEM=1 setpriv --reuid=" + std::to_string(kTeammate) +
        " --regid=" + std::to_string(kTeamGroup) + " --clear-groups git -C '" + r.path().string() + "'";
    for (const std::string& a : args)
        command += " '" + a + "'";
    command += " 2>&1";
    GitOutput out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.out.append(buffer, n);
    const int status = ::pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// The manager's side: this process plays the manager started from a shell
// whose mask the variable gives (and, with "shared", in a repository made by
// `git init --shared=group`).
TEST(UserFileModesAsManager, EveryWriteInTheRepositoryTakesTheUsersMask)
{
    const char* given = std::getenv(kMaskVariable);
    if (!given)
        GTEST_SKIP() << "the manager's side of UserFileModes.*, which starts it under the user's mask";
    const std::string text = given;
    const bool shared = text.ends_with(",shared");
    const mode_t mask = static_cast<mode_t>(std::strtol(text.c_str(), nullptr, 8));
    ASSERT_EQ(::umask(mask), mask) << "started under another mask";
    ::umask(mask);
    platform::keep_files_private();
    ASSERT_EQ(::umask(077), 077) << "the manager's own mask";
    // What the user's shell runs (git) runs under the user's mask.
    auto as_user = [&](const std::function<void()>& run) {
        const mode_t was = ::umask(mask);
        run();
        ::umask(was);
    };
    const Expected expected{mask, shared};
    const bool root = ::geteuid() == 0;

    struct Operation {
        std::string name;
        std::function<void(GitRepo&)> run;
        bool sha256 = false;  // in a repository of git's SHA-256 format
    };
    auto agent_commit = [](GitRepo& r) {
        auto made = commit_all(r.path().string(), "agent commit");
        ASSERT_TRUE(made) << made.error().message();
        ASSERT_TRUE(made->has_value());
    };
    // The engine's cache of the file ids it read, in the git folder, is
    // written by a status in the manager's own thread: once the files are
    // old enough for their ids to be kept, the large one's on disk too.
    auto status = [](GitRepo& r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2'300));
        ASSERT_FALSE(git_status(r.path().string()).contains("error"));
        EXPECT_TRUE(fs::exists(r.path() / ".git" / "agent" / "blob-cache-hashed"));
    };
    const std::vector<Operation> operations = {
        {"checkout",
         [](GitRepo& r) {
             const std::string root = r.path().string();
             ASSERT_EQ(git_checkout(root, "side", false, {})["ok"], true);
             ASSERT_EQ(git_checkout(root, "main", false, {})["ok"], true);
             ASSERT_EQ(git_checkout(root, "side", false, {})["ok"], true);
         }},
        {"stash pop",
         [](GitRepo& r) {
             const std::string root = r.path().string();
             ASSERT_EQ(git_stash(root, "push", std::string("wip"))["ok"], true);
             ASSERT_EQ(git_stash(root, "pop", {})["ok"], true);
         }},
        {"restore",
         [](GitRepo& r) {
             fs::remove(r.path() / "run.sh");
             fs::remove_all(r.path() / "d");
             ASSERT_TRUE(restore_commit(r.path().string(), r.rev("HEAD")));
         }},
        {"file write",
         [](GitRepo& r) {
             EXPECT_EQ(api::files::fs_write((r.path() / "written.txt").string(), "new\n", "").body["ok"], true);
             EXPECT_EQ(api::files::fs_write((r.path() / "keep.txt").string(), "replaced\n", "").body["ok"], true);
         }},
        {"agent commit", agent_commit},
        {"status", status},
        {"agent commit", agent_commit, true},
    };
    for (const Operation& op : operations) {
        const std::string& name = op.name;
        const auto& operation = op.run;
        SCOPED_TRACE(name + (op.sha256 ? " (SHA-256)" : "") + " under " + text);
        std::unique_ptr<GitRepo> made;
        as_user([&] {
            made = std::make_unique<GitRepo>(false);
            GitRepo& r = *made;
            if (shared) {
                // The team's folder: its group's, passed on to what is made in it.
                ::chown(r.path().c_str(), 0, kTeamGroup);
                ::chmod(r.path().c_str(), 02777 & ~mask);
            }
            std::vector<std::string> init = {"init", "-q", "-b", "main"};
            if (shared)
                init.push_back("--shared=group");
            if (op.sha256)
                init.push_back("--object-format=sha256");
            init.push_back(".");
            r.git(init);
            r.write(".gitignore", "*.log\n");
            r.write("a.txt", "1\n");
            r.write("keep.txt", "k\n");
            r.write("big.bin", std::string(1'100'000, 'b'));
            r.write("run.sh", "#!/bin/sh\n");
            fs::permissions(r.path() / "run.sh", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::add);
            r.git({"add", "-A"});
            r.git({"commit", "-qm", "first"});
            r.git({"checkout", "-qb", "side"});
            r.write("a.txt", "side\n");
            r.write("run.sh", "#!/bin/sh\necho side\n");
            r.write("d/deeper/new.txt", "only on side\n");
            r.git({"add", "-A"});
            r.git({"commit", "-qm", "side"});
            r.git({"checkout", "-q", "main"});
            r.write("a.txt", "2\n");
            r.git({"commit", "-qam", "second"});
            r.write("keep.txt", "k\nedited\n");
            r.write("fresh/new.txt", "a new blob in a new object folder\n");
            r.write("big.bin", std::string(1'100'000, 'c'));  // the same size: read again to be told
        });
        GitRepo& r = *made;
        // git's own writes are the reference: they pass the same check.
        ASSERT_EQ(wrong_modes(r.path(), expected), std::vector<std::string>()) << "git's own modes";
        operation(r);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(wrong_modes(r.path(), expected), std::vector<std::string>());
        // Every mode is the user's again: the manager's own stays private.
        EXPECT_EQ(::umask(077), 077);

        if (!root)
            continue;  // the teammate below needs setpriv's change of user
        ::chmod(r.path().parent_path().c_str(), 0755);
        if (!reachable_by_others(r.path().parent_path(), shared)) {
            ADD_FAILURE() << "the temporary folder is not reachable by another user: " << r.path();
            continue;
        }
        if (shared) {
            // A teammate of the group works in the repository after the
            // engine: writes the index, objects and a branch of its own
            // (git's porcelain commit would also write COMMIT_EDITMSG, which
            // git keeps its writer's alone).
            EXPECT_EQ(teammate_git(r, {"status", "--porcelain"}).status, 0);
            const GitOutput staged = teammate_git(r, {"update-index", "--chmod=+x", "a.txt"});
            EXPECT_EQ(staged.status, 0) << staged.out;
            const GitOutput tree = teammate_git(r, {"write-tree"});
            ASSERT_EQ(tree.status, 0) << tree.out;
            const GitOutput commit =
                teammate_git(r, {"commit-tree", tree.out.substr(0, 40), "-p", "HEAD", "-m", "by the teammate"});
            ASSERT_EQ(commit.status, 0) << commit.out;
            const GitOutput branch = teammate_git(r, {"update-ref", "refs/heads/teammate", commit.out.substr(0, 40)});
            EXPECT_EQ(branch.status, 0) << branch.out;
            const GitOutput fsck = teammate_git(r, {"fsck", "--no-dangling"});
            EXPECT_EQ(fsck.status, 0) << fsck.out;
        } else if ((mask & 0005) == 0) {
            // Anyone may read the repository the user left open to all.
            const GitOutput status = teammate_git(r, {"--no-optional-locks", "status", "--porcelain"});
            EXPECT_EQ(status.status, 0) << status.out;
            EXPECT_EQ(teammate_git(r, {"log", "-1", "--format=%s"}).status, 0);
            const GitOutput fsck = teammate_git(r, {"fsck", "--no-dangling"});
            EXPECT_EQ(fsck.status, 0) << fsck.out;
        }
    }
}

// Starts this binary under each mask (and a group-shared repository), as a
// shell with that mask starts the manager, and reports its side's failures.
TEST(UserFileModes, CheckoutStashRestoreFileWriteAndCommitWriteAsGitWrites)
{
    if (std::getenv(kMaskVariable))
        GTEST_SKIP() << "the manager's side runs here";
    // This process's own program, also once a build has replaced its file.
    const fs::path self = "/proc/" + std::to_string(::getpid()) + "/exe";
    for (const std::string run : {"022", "002", "022,shared"}) {
        SCOPED_TRACE(run);
        const std::string command = "umask " + run.substr(0, 3) + " && " + kMaskVariable + "='" + run + "' '" +
                                    self.string() +
                                    "' --gtest_filter='UserFileModesAsManager.*' --gtest_also_run_disabled_tests 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        const int status = ::pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace pelunox::git_internal::testing
