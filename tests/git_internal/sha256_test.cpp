// Repositories with SHA-256 object ids, made with git: the views read them
// through the engine's own reader and answer as git does, the agent's
// commit is written by the engine's own writer as one git reads, and the
// other writes are refused, naming themselves, leaving every byte as it was. The reader
// is checked object by object against git's, in loose objects and in packs
// of both kinds of delta, and against damaged repositories and bytes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>

#include "agent-core/src/repo.hpp"
#include "core/text/sha256.hpp"
#include "git_fixture.hpp"
#include "git_internal/branches.hpp"
#include "git_internal/diffs.hpp"
#include "git_internal/history.hpp"
#include "git_internal/repo_access.hpp"
#include "git_internal/sha256_repo.hpp"
#include "git_internal/stash.hpp"
#include "git_internal/status.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::git_internal::testing {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;

// The sentence the agent library gives when it opens such a repository.
// WritesAreRefusedAndLeaveEveryByte expects it bare from AgentRepo::discover, and after
// "<operation> refused: " from the functions of this module, so rewording it in one place breaks
// both checks.
constexpr std::string_view kRefused = "SHA-256 repositories are not supported";

// A SHA-256 repository on main with a history of three commits and a side
// branch, and uncommitted work of every kind on top.
struct Sha256Repo {
    // Built with false wherever a test runs git init itself. The object format is fixed when a
    // repository is made, so it has to be chosen in that init and cannot be switched on later.
    GitRepo repo{false};
    // Full 64-digit ids. first, second and third follow each other on main, and side forks from
    // first. After construction HEAD is main at third.
    std::string first, second, third, side;

    Sha256Repo()
    {
        repo.git({"init", "-q", "--object-format=sha256", "-b", "main", "."});
        // gone.txt is committed so that work() can delete a tracked file, and *.log so that
        // debug.log is ignored. big.txt gets a second version in the second commit, which gives
        // the packs something to store as a delta.
        first = repo.commit("first", {{"a.txt", "1\n"},
                                      {"keep.txt", "k\n"},
                                      {"sub/b.txt", "b\n"},
                                      {"gone.txt", "g\n"},
                                      {".gitignore", "*.log\n"},
                                      {"big.txt", big(1)}});
        repo.git({"checkout", "-qb", "side"});
        side = repo.commit("side", {{"side.txt", "s\n"}});
        repo.git({"checkout", "-q", "main"});
        second = repo.commit("second", {{"a.txt", "2\n"}, {"big.txt", big(2)}});
        // The link and the mode change below are not in the list handed to the third commit, yet
        // they go into it: the untouched submodule case expects an empty status from a repository
        // built this way. They give the history a symbolic link and a change of mode alone.
        fs::create_symlink("keep.txt", repo.path() / "link");
        fs::permissions(repo.path() / "sub/b.txt", fs::perms::owner_exec, fs::perm_options::add);
        third = repo.commit("third\n\nwith a body", {{"sub/deeper/c.txt", "c\n"}});
    }
    // A text that packs well as a delta of its other versions.
    static std::string big(int version)
    {
        std::string out;
        for (int i = 0; i < 400; ++i)
            out += "line " + std::to_string(i) + (i == 200 ? " v" + std::to_string(version) : "") + "\n";
        return out;
    }
    // Leaves one example of each state a status can show: a tracked file edited, an untracked one,
    // an ignored one, a new one staged, a tracked one deleted, a change of mode alone, and an
    // untracked file in a new folder. It works on top of what is checked out, so a case's own git
    // commands come before it.
    void work() const
    {
        repo.write("keep.txt", "k\nedited\n");
        repo.write("notes.txt", "untracked\n");
        repo.write("debug.log", "ignored\n");
        repo.write("staged.txt", "new\n");
        repo.git({"add", "staged.txt"});
        fs::remove(repo.path() / "gone.txt");
        // The bytes of a.txt stay the same, so only a comparison of modes can find this change. It
        // must show as 100644 becoming 100755.
        fs::permissions(repo.path() / "a.txt", fs::perms::owner_exec, fs::perm_options::add);
        repo.write("sub/new/deep.txt", "d\n");
    }
    std::string root() const { return repo.path().string(); }
};

// Every file below the folder with its bytes' digest and its mode: equal
// before and after means nothing was written.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    // Keyed by the path relative to the root. Time stamps are not recorded, so a file rewritten
    // with the same bytes and mode counts as unchanged. Folders are recorded by mode, so an empty
    // folder that appears or goes is noticed.
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // lstat looks at a link itself, not at its target, so a link replaced by a copy of the
        // file it names makes a difference. The file type is part of st_mode and is compared along
        // with the permissions.
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + " ";
        if (S_ISREG(st.st_mode))
            what += sha256_hex(test::read_text(it->path()));
        else if (S_ISLNK(st.st_mode))
            what += fs::read_symlink(it->path()).native();
        out[it->path().lexically_relative(root).native()] = what;
    }
    return out;
}

// Runs git and splits its output into lines. Empty lines are dropped, so no output gives an empty
// list and not a list with one empty string.
std::vector<std::string> git_lines(const GitRepo& repo, const std::vector<std::string>& args)
{
    std::istringstream in(repo.git(args));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

// Every object git holds, read by our reader, equals git's own reading.
void every_object_as_git_reads_it(const GitRepo& repo)
{
    // Two layers of answer: an empty result means no repository was found, and a filled one holds
    // either the repository or the error met when opening it. Both must be tested before the value
    // is used.
    auto opened = sha256::Repository::find(repo.path());
    ASSERT_TRUE(opened && *opened) << (opened ? opened->error().message() : "none");
    // Git lists what is in its object store, loose or packed, whether or not a reference leads to
    // it, so objects that no branch reaches are compared too.
    const auto ids = git_lines(repo, {"cat-file", "--batch-all-objects", "--batch-check=%(objectname) %(objecttype)"});
    ASSERT_FALSE(ids.empty());
    for (const std::string& line : ids) {
        // A line is 64 hex digits, a space at position 64 and the type from position 65 on. With
        // 40-digit SHA-1 ids these positions would be wrong, so the helper is only for SHA-256
        // repositories.
        const std::string hex = line.substr(0, 64), type = line.substr(65);
        auto id = agent_core::ObjectId::parse(hex);
        ASSERT_TRUE(id);
        auto object = (*opened)->read(*id);
        ASSERT_TRUE(object) << hex << ": " << object.error().message();
        // git cat-file with a type prints the raw content without the stored "<type> <size>"
        // header, and a tree as its binary entries. The reader's bytes must therefore leave the
        // header out as well.
        EXPECT_EQ(object->bytes, repo.git({"cat-file", type, hex})) << hex;
        const std::map<std::string, sha256::ObjectType> types = {{"commit", sha256::ObjectType::Commit},
                                                                 {"tree", sha256::ObjectType::Tree},
                                                                 {"blob", sha256::ObjectType::Blob},
                                                                 {"tag", sha256::ObjectType::Tag}};
        // at() throws on a type word not in the map, which fails the test instead of letting an
        // unknown type pass.
        EXPECT_EQ(object->type, types.at(type)) << hex;
    }
}

// Each layout starts from a fresh repository, is rearranged by git's own commands and, where
// deltas matter, is first shown to contain them. Then the objects are compared one by one, and
// revisions are resolved through the same reader.
TEST(GitSha256, TheReaderReadsEveryObjectAsGitDoes)
{
    struct Layout {
        std::string name;
        std::vector<std::vector<std::string>> commands;
        std::string expect_in_pack;  // a word `git verify-pack -v` must show
    };
    // Git writes offset deltas by default, so reference deltas need the setting turned off, and -f
    // makes git compute the deltas anew instead of reusing old ones. In the last layout the commit
    // made after the repack stays loose, so objects must be looked up in both places.
    const std::vector<Layout> layouts = {
        {"loose", {}, ""},
        {"packed with offset deltas", {{"gc", "-q", "--aggressive"}}, "delta"},
        {"packed with reference deltas",
         {{"-c", "repack.useDeltaBaseOffset=false", "repack", "-q", "-a", "-d", "-f", "--depth=50", "--window=50"}},
         "delta"},
        {"a pack and loose objects beside it",
         {{"repack", "-q", "-a", "-d"}, {"commit", "-q", "--allow-empty", "-m", "later"}},
         ""},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Sha256Repo r;
        // An annotated tag is an object of its own, so all four object types occur. The revision
        // v1 then has to be followed from the tag to the commit first.
        r.repo.git({"tag", "-a", "-m", "annotated", "v1", r.first});
        for (const auto& command : layout.commands)
            r.repo.git(command);
        // A non-empty expect_in_pack turns this check on. Without it, a git that stored whole
        // objects would let the delta layouts pass with no delta ever read.
        if (!layout.expect_in_pack.empty()) {
            std::string verify;
            for (const auto& e : fs::directory_iterator(r.repo.path() / ".git/objects/pack"))
                if (e.path().extension() == ".idx")
                    verify += r.repo.git({"verify-pack", "-v", e.path().string()});
            // Blobs stored as deltas of another: the chain is followed.
            EXPECT_NE(verify.find("chain length = "), std::string::npos) << verify;
        }
        every_object_as_git_reads_it(r.repo);

        // Opened from a folder inside the working folder: the search has to climb to the folder
        // that holds .git.
        auto opened = sha256::Repository::find(r.repo.path() / "sub");
        ASSERT_TRUE(opened && *opened);
        const auto& repo = **opened;
        // Revisions as git reads them.
        for (const std::string& revision : std::vector<std::string>{"HEAD", "main", "side", "v1", "HEAD~1", "HEAD^",
                                                                    "main~2", "refs/heads/side", r.third.substr(0, 12)})
            EXPECT_EQ(repo.resolve_revision(revision).value_or(agent_core::ObjectId()).hex(),
                      r.repo.rev(revision + "^{commit}"))
                << revision;
        EXPECT_FALSE(repo.resolve_revision("nowhere"));
        // main has three commits, so HEAD~2 is the first of them, and one more with the commit of
        // the last layout. Nine steps run past the root, which must be a failure and not the root
        // itself.
        EXPECT_FALSE(repo.resolve_revision("HEAD~9"));
        EXPECT_EQ(repo.head_branch(), "refs/heads/main");
    }
}

// Each case changes how git stores or reads the same history, then lays the same uncommitted work
// over it. The views are compared with what git prints for the same repository, so most expected
// values are not written out here.
TEST(GitSha256, ViewsAnswerAsGitDoes)
{
    struct Case {
        std::string name;
        std::function<void(Sha256Repo&)> setup;
    };
    // Version 4 of the index shortens each path against the one before it. An entry made by add -N
    // needs the extended flags of version 3, so these two cases reach parts of the index format
    // that a plain version 2 does not have.
    const std::vector<Case> cases = {
        {"loose objects, index version 2", [](Sha256Repo&) {}},
        {"packed objects and references, index version 4",
         [](Sha256Repo& r) {
             r.repo.git({"gc", "-q"});
             r.repo.git({"update-index", "--index-version", "4"});
         }},
        {"index version 3 with a file git was told of",
         [](Sha256Repo& r) {
             r.repo.write("intent.txt", "later\n");
             r.repo.git({"add", "-N", "intent.txt"});
         }},
        {"a graft in info/grafts and a replaced commit",
         [](Sha256Repo& r) {
             // second's parent read as side; side's content read as first's
             r.repo.write(".git/info/grafts", r.second + " " + r.side + "\n");
             // With the graft, second's parent is side, and side is read with first's content,
             // which has no parent. The log is then third, second, side, and first drops out of
             // it. A reader that took parents from the stored commits would list first as well.
             r.repo.git({"replace", r.side, r.first});
         }},
        {"detached HEAD",
         [](Sha256Repo& r) {
             // HEAD now stands at second while main stays at third, so a log that started from
             // HEAD alone would miss third and side.
             r.repo.git({"checkout", "-q", "--detach", r.second});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sha256Repo r;
        c.setup(r);
        // The uncommitted work comes last, so the setup's commands run on a clean working folder
        // and a checkout meets no local edits.
        r.work();
        const std::string root = r.root();

        const Json status = git_status(root);
        ASSERT_EQ(status["ok"], true) << status.dump();
        EXPECT_EQ(status["repo"], true);
        EXPECT_EQ(status["root"], root);
        // git status pairs a deleted and an added file as a rename when they are alike. The option
        // turns that off, since the view is compared with one line for each path.
        EXPECT_EQ(status_lines(status), porcelain_lines(r.repo, {"--no-renames"}));
        // Limited to one folder.
        const Json sub = git_status(root + "/sub");
        // Lines have the form "M sub/b.txt", a one-letter code, a space and the path. The space in
        // the search ties "sub/" to the start of the path. Paths stay relative to the repository's
        // root even when the status is limited to a folder.
        std::vector<std::string> below;
        for (const std::string& line : porcelain_lines(r.repo, {"--no-renames"}))
            if (line.find(" sub/") != std::string::npos)
                below.push_back(line);
        EXPECT_EQ(status_lines(sub), below);

        // The log: HEAD and every branch, in git's order.
        const Json log = git_log(root);
        ASSERT_EQ(log["ok"], true) << log.dump();
        std::vector<std::string> hashes;
        for (const auto& e : log["commits"])
            hashes.push_back(e["hash"].get<std::string>());
        // The bound of 30 cuts nothing here, as only four commits are made. The lists must agree
        // in order too, not just in content.
        EXPECT_EQ(hashes, git_lines(r.repo, {"log", "-30", "--format=%H", "HEAD", "--branches"}));
        // Only the first paragraph of a message is the subject: of "third\n\nwith a body" it is
        // "third".
        EXPECT_EQ(log["commits"][0]["subject"], r.repo.git_line({"log", "-1", "--format=%s", "HEAD", "--branches"}));
        // Of one file: the commits that changed it.
        hashes.clear();
        const Json file_log = git_log(root + "/a.txt");
        EXPECT_EQ(file_log["ok"], true) << file_log.dump();
        for (const auto& e : file_log["commits"])
            hashes.push_back(e["hash"].get<std::string>());
        // In the plain repository this leaves second and first, since neither side nor third
        // changes a.txt.
        EXPECT_EQ(hashes, git_lines(r.repo, {"log", "-30", "--format=%H", "HEAD", "--branches", "--", "a.txt"}));

        // The folder diff names every path git's does, and shows the edit.
        const Json diff = git_diff(root, "");
        ASSERT_EQ(diff["ok"], true) << diff.dump();
        const std::string text = diff["diff"].get<std::string>();
        for (const std::string& rel : git_lines(r.repo, {"diff", "HEAD", "--name-only", "--no-renames"}))
            if (!fs::is_symlink(r.repo.path() / rel))
                EXPECT_NE(text.find("b/" + rel), std::string::npos) << rel << "\n" << text;
        // keep.txt went from one line to two, so the unchanged k is a context line with a leading
        // space and edited follows as an addition. The newline at the front of the pattern ties
        // the match to the start of a line.
        EXPECT_NE(text.find("\n k\n+edited\n"), std::string::npos) << text;
        EXPECT_NE(text.find("diff --git a/a.txt b/a.txt\nold mode 100644\nnew mode 100755\n"), std::string::npos)
            << text;
        // Against another revision, file contents at it.
        const Json against = git_diff(root + "/a.txt", r.first);
        EXPECT_EQ(against["original"], r.repo.git({"show", r.first + ":a.txt"}));
        EXPECT_EQ(against["changed"], true);
        const FileDiffResult file = file_diff(root + "/big.txt", r.first);
        EXPECT_EQ(file.original, r.repo.git({"show", r.first + ":big.txt"}));
        EXPECT_NE(file.diff.find("-line 200 v1\n+line 200 v2\n"), std::string::npos) << file.diff;

        // The files one commit changed.
        const Json files = git_commit_files(root, r.third);
        ASSERT_EQ(files["ok"], true) << files.dump();
        std::vector<std::string> ours;
        for (const auto& e : files["files"])
            ours.push_back(e["code"].get<std::string>() + "\t" + e["rel"].get<std::string>());
        // diff-tree needs -r to name files inside folders, as it would otherwise stop at "sub".
        // The change of mode alone in sub/b.txt counts as modified, so the list also checks that
        // modes are compared between trees.
        EXPECT_EQ(ours,
                  git_lines(r.repo, {"diff-tree", "--no-commit-id", "--name-status", "-r", "--no-renames", r.third}));
        // This view wants the full hash, although the reader's resolve_revision accepts a
        // shortened one. Ten digits are refused with a sentence that quotes them back.
        EXPECT_EQ(git_commit_files(root, r.third.substr(0, 10))["error"],
                  "'" + r.third.substr(0, 10) + "' is not a commit hash \u2014 pass the full hash");
    }
}

// Line endings and filters as git converts them, with every file's stamp
// newer than git's index, so that each is compared by its bytes: the
// status is git's, and a file whose filter would have to run is not taken
// for changed or unchanged but named.
TEST(GitSha256, FilesAreComparedThroughTheirConversions)
{
    struct Case {
        std::string name;
        // Written to the repository's own config, where git_status has to find them, and also
        // passed with -c to the later git calls.
        std::vector<std::pair<std::string, std::string>> config;
        std::string attributes;
        std::vector<std::pair<std::string, std::string>> files;
        std::string refused;  // the sentence the status fails with, when it does
    };
    // The length is given because the text holds a zero byte, at which a plain C string would end:
    // 3 + 1 + 3 + 2 + 4 + 2 = 15. The zero byte makes git's automatic detection take the file for
    // binary, so its CRLF pairs must stay as they are.
    const std::string binary("bin\0ary\r\nmore\r\n", 15);
    // Under autocrlf=true the 8 bytes "one\ntwo\n" are checked out as 10, with CRLF endings. The
    // raw bytes differ from the stored object although nothing was edited, so a status that
    // skipped the conversion would list a.txt as modified.
    const std::vector<Case> cases = {
        {"core.autocrlf=true", {{"core.autocrlf", "true"}}, "", {{"a.txt", "one\ntwo\n"}, {"b.dat", binary}}, ""},
        {"core.autocrlf=input", {{"core.autocrlf", "input"}}, "", {{"a.txt", "one\ntwo\n"}}, ""},
        {"* text eol=crlf", {}, "* text eol=crlf\n", {{"a.txt", "one\ntwo\n"}, {"sub/c.txt", "c\n"}}, ""},
        {"* text=auto eol=crlf and a binary file",
         {},
         "* text=auto eol=crlf\n",
         {{"a.txt", "x\ny\n"}, {"b.dat", binary}},
         ""},
        {"-text in a folder's attributes under core.autocrlf",
         {{"core.autocrlf", "true"}},
         "",
         {{"a.txt", "x\n"}, {"raw/.gitattributes", "*.txt -text\n"}, {"raw/dos.txt", "kept\r\nas is\r\n"}},
         ""},
        {"a clean filter",
         {{"filter.rot.clean", "tr A-Za-z N-ZA-Mn-za-m"}, {"filter.rot.smudge", "tr A-Za-z N-ZA-Mn-za-m"}},
         "*.sec filter=rot\n",
         {{"a.txt", "x\n"}, {"secret.sec", "Plain\n"}},
         "the filter 'rot' of secret.sec cannot be run in a SHA-256 repository"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo(false);
        repo.git({"init", "-q", "--object-format=sha256", "-b", "main", "."});
        for (const auto& [key, value] : c.config)
            repo.git({"config", key, value});
        if (!c.attributes.empty())
            repo.write(".gitattributes", c.attributes);
        for (const auto& [rel, text] : c.files)
            repo.write(rel, text);
        repo.git({"add", "-A"});
        repo.git({"commit", "-qm", "first"});
        // Checked out again, as git writes each file.
        for (const auto& e : fs::directory_iterator(repo.path()))
            if (e.path().filename() != ".git")
                fs::remove_all(e.path());
        std::vector<std::string> settings;  // the test's git pins core.autocrlf off otherwise
        for (const auto& [key, value] : c.config)
            settings.insert(settings.end(), {"-c", key + "=" + value});
        // The -c options have to stand before git's subcommand, so they go in at the front. The
        // list is taken by value, and the caller's own is not touched.
        auto with = [&](std::vector<std::string> args) {
            args.insert(args.begin(), settings.begin(), settings.end());
            return args;
        };
        repo.git(with({"reset", "-q", "--hard"}));
        // Thirty seconds ahead, so no file's stamp equals the one the index recorded at the reset.
        // With equal stamps a status may take a file for unchanged without reading it, and no
        // conversion would be tested.
        const auto later = fs::file_time_type::clock::now() + std::chrono::seconds(30);
        for (auto it = fs::recursive_directory_iterator(repo.path()); it != fs::recursive_directory_iterator(); ++it) {
            // The git folder is not entered, so only the files of the working folder get the new
            // stamp.
            if (it->path().filename() == ".git")
                it.disable_recursion_pending();
            else if (it->is_regular_file())
                fs::last_write_time(it->path(), later);
        }
        const Json ours = git_status(repo.path().string());  // before git's own status refreshes its index
        // The filter case ends here: the whole status fails and names the file, and the checks
        // below for an empty status and for an edit do not apply to it.
        if (!c.refused.empty()) {
            EXPECT_EQ(ours["ok"], false) << ours.dump();
            EXPECT_EQ(ours["error"], "git status failed: " + c.refused) << ours.dump();
            continue;
        }
        ASSERT_EQ(ours["ok"], true) << ours.dump();
        EXPECT_EQ(status_lines(ours), std::vector<std::string>{});
        EXPECT_EQ(repo.git(with({"status", "--porcelain", "-uall"})), "");
        // An edit still shows.
        repo.write("a.txt", test::read_text(repo.path() / "a.txt") + "edit\n");
        EXPECT_EQ(status_lines(git_status(repo.path().string())), std::vector<std::string>{"M a.txt"});
    }
}

// A submodule (itself a SHA-256 repository) shows as modified, as git
// shows it, with what changed in it.
TEST(GitSha256, ASubmoduleShowsWhatChangedInIt)
{
    struct Case {
        std::string name;
        std::function<void(const GitRepo& sub, const fs::path& folder)> change;
        std::string says;  // empty: not listed
    };
    // Runs git inside the submodule through the outer repository's fixture: -C has to come before
    // the subcommand.
    auto in_sub = [](const fs::path& folder, std::vector<std::string> args) {
        args.insert(args.begin(), {"-C", folder.string()});
        return args;
    };
    const std::vector<Case> cases = {
        {"untouched", [](const GitRepo&, const fs::path&) {}, ""},
        {"a new commit in it",
         [&](const GitRepo& sub, const fs::path& folder) {
             test::write_text(folder / "m.txt", "moved on\n");
             // The submodule's HEAD moves on while the outer repository still records the old
             // commit, and that difference is what counts as new commits. The submodule's own
             // files are clean at that moment.
             sub.git(in_sub(folder, {"commit", "-qam", "later"}));
         },
         "new commits"},
        {"a tracked file edited",
         [](const GitRepo&, const fs::path& folder) { test::write_text(folder / "m.txt", "edited\n"); },
         "modified content"},
        {"an untracked file",
         [](const GitRepo&, const fs::path& folder) { test::write_text(folder / "new.txt", "n\n"); },
         "untracked content"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo module(false);
        module.git({"init", "-q", "--object-format=sha256", "-b", "main", "."});
        module.commit("module", {{"m.txt", "m\n"}});
        Sha256Repo r;
        // Git refuses by default to clone a submodule from a local path, so the file protocol is
        // allowed for this one command.
        r.repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", module.path().string(), "mod"});
        // Once the submodule is committed the outer repository is clean, so whatever the status
        // lists comes from the case's change alone.
        r.repo.git({"commit", "-qm", "submodule"});
        const fs::path folder = r.repo.path() / "mod";
        c.change(r.repo, folder);
        const Json status = git_status(r.root());
        ASSERT_EQ(status["ok"], true) << status.dump();
        EXPECT_EQ(status_lines(status), porcelain_lines(r.repo));
        // The whole list is compared, so nothing else may be listed. The code is M for each kind
        // of change and "submodule" tells them apart. "folder" is false although mod is a
        // directory on disk.
        Json expected = Json::array();
        if (!c.says.empty())
            expected.push_back(
                {{"path", r.root() + "/mod"}, {"rel", "mod"}, {"code", "M"}, {"folder", false}, {"submodule", c.says}});
        EXPECT_EQ(status["status"], expected);
    }
}

// A shallow clone's log ends at its boundary, as git's does.
TEST(GitSha256, AShallowCloneShowsItsHistoryToItsBoundary)
{
    Sha256Repo origin;
    test::TempDir dir;
    const fs::path clone = dir.path() / "clone";
    origin.repo.git({"clone", "-q", "--depth", "2", "file://" + origin.root(), clone.string()});
    const Json log = git_log(clone.string());
    ASSERT_EQ(log["ok"], true) << log.dump();
    std::vector<std::string> hashes;
    for (const auto& e : log["commits"])
        hashes.push_back(e["hash"].get<std::string>());
    EXPECT_EQ(hashes, (std::vector<std::string>{origin.third, origin.second}));
    EXPECT_EQ(git_status(clone.string())["status"], Json::array());
}

// Every file below the git folder but the index lock's place: what a
// write that is refused must leave as it was.
std::map<std::string, std::string> git_folder(const GitRepo& repo) { return snapshot(repo.path() / ".git"); }

// Every file of the working folder, the git folder left out.
std::map<std::string, std::string> working_files(const GitRepo& repo)
{
    // The slash in ".git/" matters: without it .gitignore, a file of the working folder, would be
    // left out too.
    auto out = snapshot(repo.path());
    std::erase_if(out, [](const auto& e) { return e.first == ".git" || e.first.starts_with(".git/"); });
    return out;
}

// The agent's commit is one git reads as its own: the working folder as
// git's status sees it, on the agent branch of what is checked out,
// nothing else touched; another with no change makes none, and each
// refusal writes nothing.
TEST(GitSha256, TheAgentsCommitIsOneGitReads)
{
    Sha256Repo r;
    r.work();
    r.repo.write("sub/dos.txt", "crlf\r\n");
    const std::string root = r.root();
    // Taken before the commit and compared after it. Format v2 also prints the modes and ids of
    // HEAD and the index, so a changed index entry would show even if the short status looked the
    // same.
    const std::string status = r.repo.git({"status", "--porcelain=v2", "-uall"});
    // Cutting two characters turns "M a.txt" into "a.txt". That leaves seven paths: five from the
    // root, sub/new/deep.txt and sub/dos.txt. debug.log is ignored and must not get into the
    // commit.
    std::set<std::string> changed;
    for (const std::string& line : porcelain_lines(r.repo, {"--no-renames"}))
        changed.insert(line.substr(2));
    const auto files = working_files(r.repo);

    auto made = commit_all(root, "checkpoint\n\nwith a body");
    ASSERT_TRUE(made) << made.error().message();
    // Three outcomes are told apart: an error, success without a commit because nothing changed,
    // and success with the new id.
    ASSERT_TRUE(made->has_value());
    const std::string id = **made;
    EXPECT_EQ(r.repo.rev("refs/agent/branches/main"), id);
    // There is no agent commit yet, so the first one is built on what is checked out. Later ones
    // are built on the agent branch, as the check of next below shows.
    EXPECT_EQ(r.repo.rev(id + "^"), r.third);
    const auto committed = git_lines(r.repo, {"diff", "--name-only", "--no-renames", "HEAD", id});
    EXPECT_EQ(std::set<std::string>(committed.begin(), committed.end()), changed);
    EXPECT_EQ(r.repo.git({"show", id + ":sub/dos.txt"}), "crlf\r\n");
    // ls-tree prints the mode as the first six characters of a line: 100755 is an executable file
    // and 120000 a symbolic link.
    EXPECT_EQ(r.repo.git({"ls-tree", id, "a.txt"}).substr(0, 6), "100755");
    EXPECT_EQ(r.repo.git({"ls-tree", id, "link"}).substr(0, 6), "120000");
    const std::string message = r.repo.git({"log", "-1", "--format=%B", id});
    EXPECT_TRUE(message.starts_with("checkpoint\n\nwith a body\n\nChange-Id: ")) << message;
    EXPECT_EQ(r.repo.run({"fsck", "--full", "--strict", "--no-dangling"}).status, 0);
    EXPECT_EQ(r.repo.git({"status", "--porcelain=v2", "-uall"}), status);
    EXPECT_EQ(working_files(r.repo), files);
    EXPECT_EQ(r.repo.rev("main"), r.third);
    // head_commit answers with the agent branch's commit, while the user's main still stands at
    // third.
    EXPECT_EQ(head_commit(root), id);
    // The log shows it first.
    EXPECT_EQ(git_log(root)["commits"][0]["hash"], id);

    // Nothing new: no commit.
    auto again = commit_all(root, "again");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_FALSE(again->has_value());
    // A change: on top of the last one.
    r.repo.write("notes.txt", "changed\n");
    auto next = commit_all(root, "next");
    ASSERT_TRUE(next && next->has_value());
    EXPECT_EQ(r.repo.rev(**next + "^"), id);
    EXPECT_EQ(r.repo.git({"show", **next + ":notes.txt"}), "changed\n");

    // Refused, writing nothing: git's own lock held, a merge under way, a
    // file whose filter cannot run here.
    struct Refusal {
        std::string name;
        // Each undo takes away what would cause the refusal, so the next case is refused for its
        // own reason and not for one left over. Both work on the repository above by reference.
        std::function<void()> set_up, undo;
        std::string says;
    };
    const fs::path git = r.repo.path() / ".git";
    const std::vector<Refusal> refusals = {
        {"the index lock held", [&] { test::write_text(git / "index.lock", ""); },
         [&] { fs::remove(git / "index.lock"); }, "cannot lock repository: another git process holds the index lock"},
        {"a merge under way", [&] { test::write_text(git / "MERGE_HEAD", r.second + "\n"); },
         [&] { fs::remove(git / "MERGE_HEAD"); }, "cannot lock repository: a merge is in progress"},
        {"a filter that cannot run here",
         [&] {
             r.repo.git({"config", "filter.rot.clean", "tr A-Za-z N-ZA-Mn-za-m"});
             test::write_text(git / "info" / "attributes", "*.sec filter=rot\n");
             r.repo.write("secret.sec", "Plain\n");
         },
         [&] { fs::remove(git / "info" / "attributes"); },
         "git commit failed: the filter 'rot' of secret.sec cannot be run in a SHA-256 repository"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        // A new change before each attempt: with nothing to commit, commit_all could answer with
        // success and no commit, and the refusal would not be reached. The case's name makes each
        // text differ from the last.
        r.repo.write("notes.txt", "changed again, " + c.name + "\n");
        c.set_up();
        // Taken after set_up, so the lock or merge file it made belongs to the expected state and
        // only what commit_all writes could make a difference.
        const auto before = git_folder(r.repo);
        auto refused = commit_all(root, "refused");
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().message().starts_with(c.says)) << refused.error().message();
        EXPECT_EQ(git_folder(r.repo), before);
        c.undo();
    }
    EXPECT_EQ(r.repo.run({"fsck", "--full", "--strict", "--no-dangling"}).status, 0);
}

// What no reader of ours writes: every write but the agent's commit is
// refused before anything is written, naming itself, and the views not
// read here refuse as well.
TEST(GitSha256, WritesAreRefusedAndLeaveEveryByte)
{
    Sha256Repo r;
    r.work();
    const std::string root = r.root();
    // Starts one level above the repository, so a file written beside it would be noticed as well.
    const auto before = snapshot(r.repo.path().parent_path());
    const std::string refused(kRefused);

    auto opened = agent_core::AgentRepo::discover(r.repo.path());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(), refused);

    const std::vector<std::pair<std::string, Json>> views = {
        {"git branch list", git_branches(root)},
        {"git restore preview", git_restore_preview(root, r.first)},
    };
    for (const auto& [name, view] : views) {
        EXPECT_EQ(view["ok"], false) << view.dump();
        EXPECT_EQ(view["error"], name + " refused: " + refused) << view.dump();
    }
    const std::vector<std::pair<std::string, Json>> writes = {
        {"git checkout", git_checkout(root, "side", false, {})},
        {"git checkout", git_checkout(root, "fresh", true, {})},
        {"git branch", git_branch(root, "x", {})},
        {"git stash push", git_stash(root, "push", {})},
        {"git stash pop", git_stash(root, "pop", {})},
    };
    // The whole answer is compared, so a refused write may carry no field besides ok and error.
    // The views above are checked only in these two fields.
    for (const auto& [name, op] : writes)
        EXPECT_EQ(op, Json({{"ok", false}, {"error", name + " refused: " + refused}})) << op.dump();
    auto restored = restore_commit(root, r.first);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message(), "git restore refused: " + refused);
    auto exact = restore_commit_exact(root, r.first);
    ASSERT_FALSE(exact);
    EXPECT_EQ(exact.error().message(), "git restore refused: " + refused);
    // The reads wrote nothing either.
    (void)git_status(root);
    (void)git_diff(root, "");
    (void)git_log(root);

    EXPECT_EQ(snapshot(r.repo.path().parent_path()), before);
    EXPECT_EQ(r.repo.run({"fsck", "--full"}).status, 0);
}

// A damaged repository gives a view that says what is wrong: never a
// crash, never a status that passes damage over as no change.
TEST(GitSha256, ADamagedRepositoryIsReportedNotRead)
{
    struct Case {
        std::string name;
        std::function<void(Sha256Repo&)> damage;
        std::string says;
        bool not_for_log = false;  // what the log never reads
    };
    // A loose object lies in a folder named by the first two digits of its id, in a file named by
    // the rest: "ab12..." is objects/ab/12....
    auto loose_of = [](const Sha256Repo& r, const std::string& hex) {
        return r.repo.path() / ".git/objects" / hex.substr(0, 2) / hex.substr(2);
    };
    // Meant for use after gc, which leaves a single pack. It gives the first file with that
    // extension, or an empty path if there is none.
    auto only_pack = [](const Sha256Repo& r, const std::string& extension) {
        for (const auto& e : fs::directory_iterator(r.repo.path() / ".git/objects/pack"))
            if (e.path().extension() == extension)
                return e.path();
        return fs::path();
    };
    // Git makes object and pack files read-only, so write permission is added before the bytes are
    // put back.
    auto rewrite = [](const fs::path& p, const std::function<void(std::string&)>& change) {
        fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
        std::string bytes = test::read_text(p);
        change(bytes);
        test::write_text(p, bytes);
    };
    const std::vector<Case> cases = {
        {"a loose commit cut short",
         [&](Sha256Repo& r) { rewrite(loose_of(r, r.third), [](std::string& b) { b.resize(b.size() / 2); }); },
         "damaged or cut short"},
        {"a loose commit that is not zlib",
         [&](Sha256Repo& r) { rewrite(loose_of(r, r.third), [](std::string& b) { b.assign(b.size(), 'x'); }); },
         "damaged or cut short"},
        {"HEAD's commit missing", [&](Sha256Repo& r) { fs::remove(loose_of(r, r.third)); }, "is missing"},
        {"a branch holding a SHA-1 id",
         [](Sha256Repo& r) { test::write_text(r.repo.path() / ".git/refs/heads/main", std::string(40, 'a') + "\n"); },
         "holds no SHA-256 id"},
        {"a symbolic reference that loops",
         [](Sha256Repo& r) { test::write_text(r.repo.path() / ".git/refs/heads/main", "ref: refs/heads/main\n"); },
         "too many"},
        {"the index cut short",
         [&](Sha256Repo& r) { rewrite(r.repo.path() / ".git/index", [](std::string& b) { b.resize(b.size() - 40); }); },
         "index", true},
        {"a pack cut short",
         [&](Sha256Repo& r) {
             // gc first moves the objects into one pack. Loose copies left beside it would still
             // answer, and the cut would go unnoticed.
             r.repo.git({"gc", "-q"});
             rewrite(only_pack(r, ".pack"), [](std::string& b) { b.resize(52); });
         },
         ".pack"},
        {"a split index, which this reader does not read",
         [](Sha256Repo& r) {
             // The log starts from references and reads commits, not the index, so it is left out
             // for this case and for the cut index above.
             r.repo.git({"update-index", "--split-index"});
         },
         "git's index is split (core.splitIndex), which this reader does not read", true},
        {"a tree that holds itself",
         [](Sha256Repo& r) {
             // Written as git would never write it: a loose tree filed under
             // an id its own entry names, and a commit of it on main.
             const std::string script = R"PY(import hashlib, os, sys, zlib
git = sys.argv[1]
def put(kind, body, name=None):
    data = b"%s %d\0" % (kind, len(body)) + body
    name = name or hashlib.sha256(data).hexdigest()
    path = os.path.join(git, "objects", name[:2], name[2:])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(zlib.compress(data))
    return name
loop = "ab" * 32
put(b"tree", b"40000 d\0" + bytes.fromhex(loop), loop)
commit = put(b"commit", b"tree " + loop.encode() + b"\nauthor a <a> 1 +0000\ncommitter a <a> 1 +0000\n\nloop\n")
with open(os.path.join(git, "refs", "heads", "main"), "w") as f:
    f.write(commit + "\n")
)PY";
             // The script is put beside the repository and not in it, so it does not become an
             // untracked file. The tree's entry d names the tree itself, so a walk down would
             // never end without a limit on depth. The log reads only the commit and is not
             // affected.
             const fs::path file = r.repo.path().parent_path() / "loop.py";
             test::write_text(file, script);
             ASSERT_EQ(
                 std::system(("python3 '" + file.string() + "' '" + (r.repo.path() / ".git").string() + "'").c_str()),
                 0);
         },
         "nests deeper than a path can", true},
        {"a pack index cut short",
         [&](Sha256Repo& r) {
             r.repo.git({"gc", "-q"});
             // A version 2 pack index starts with 8 bytes of header and 256 counts of 4 bytes,
             // 1032 in all. At 1100 bytes the counts are whole, and the file ends 68 bytes into
             // the table of ids, after two ids and part of a third.
             rewrite(only_pack(r, ".idx"), [](std::string& b) { b.resize(1100); });
         },
         "a pack index"},
        {"a pack whose objects are overwritten",
         [&](Sha256Repo& r) {
             r.repo.git({"gc", "-q"});
             rewrite(only_pack(r, ".pack"), [](std::string& b) {
                 // Begins after the 12-byte pack header and stops before the 32-byte checksum at
                 // the end, so the file still looks like a pack and the damage is in the objects.
                 // XOR with a non-zero value changes each byte it touches.
                 for (size_t i = 12; i + 32 < b.size(); i += 7)
                     b[i] = static_cast<char>(b[i] ^ 0x5a);
             });
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sha256Repo r;
        c.damage(r);
        std::vector<Json> views = {git_status(r.root()), git_diff(r.root(), "")};
        if (!c.not_for_log)
            views.push_back(git_log(r.root()));
        for (const Json& view : views) {
            EXPECT_EQ(view["ok"], false) << view.dump();
            // value() with a default keeps a view without an error field from throwing: the check
            // then fails and prints the view.
            EXPECT_NE(view.value("error", std::string()).find(c.says), std::string::npos) << view.dump();
        }
    }
}

// The readers of bytes, against damage at every length and in every byte:
// each answers an error or a value, and reads nothing outside its input.
TEST(GitSha256, DamagedBytesGiveErrors)
{
    Sha256Repo r;
    // After gc there is one pack with its index to damage, and the staged file adds an index entry
    // that no commit holds.
    r.repo.git({"gc", "-q"});
    r.repo.write("staged.txt", "new\n");
    r.repo.git({"add", "staged.txt"});
    const std::string index = test::read_text(r.repo.path() / ".git/index");
    std::string idx_bytes, pack_bytes;
    for (const auto& e : fs::directory_iterator(r.repo.path() / ".git/objects/pack")) {
        if (e.path().extension() == ".idx")
            idx_bytes = test::read_text(e.path());
        if (e.path().extension() == ".pack")
            pack_bytes = test::read_text(e.path());
    }
    auto opened = sha256::Repository::find(r.repo.path());
    ASSERT_TRUE(opened && *opened);
    const auto tree_id = agent_core::ObjectId::parse(r.repo.rev("HEAD^{tree}"));
    const std::string tree = (*opened)->read(*tree_id)->bytes;
    const std::string commit = (*opened)->read(*agent_core::ObjectId::parse(r.third))->bytes;

    // The undamaged bytes must parse first. Otherwise the failures expected below would prove
    // nothing about the damage.
    ASSERT_TRUE(sha256::parse_index(index, 32));
    ASSERT_TRUE(sha256::PackIndex::parse(idx_bytes, 32));
    ASSERT_TRUE(sha256::parse_tree(tree));
    ASSERT_TRUE(sha256::parse_commit(commit));
    // A SHA-1 repository's index reads with 20-byte ids.
    GitRepo classic;
    classic.commit("first", {{"a.txt", "a\n"}});
    auto classic_index = sha256::parse_index(test::read_text(classic.path() / ".git/index"), 20);
    ASSERT_TRUE(classic_index) << classic_index.error().message();
    ASSERT_EQ(classic_index->entries.size(), 1u);
    EXPECT_EQ(classic_index->entries[0].id.hex(), classic.git_line({"rev-parse", ":a.txt"}));
    // The same bytes read with the wrong id length must fail instead of giving shifted entries.
    EXPECT_FALSE(sha256::parse_index(test::read_text(classic.path() / ".git/index"), 32));

    // Every prefix (the index also with its checksum zeroed, as an index
    // that skips it is written), and every byte flipped.
    std::string unchecked = index;
    // With the real checksum in place a changed byte would be caught by it, before the entries are
    // looked at. The zeroed one lets the damage reach the code that reads them.
    std::fill(unchecked.end() - 32, unchecked.end(), '\0');
    ASSERT_TRUE(sha256::parse_index(unchecked, 32));
    for (size_t n = 0; n < index.size(); ++n) {
        // A shortened index no longer ends in the checksum of what stands before it, so each
        // prefix must fail. For the unchecked copies below either answer will do, as long as the
        // call returns.
        EXPECT_FALSE(sha256::parse_index(index.substr(0, n), 32)) << n;
        (void)sha256::parse_index(unchecked.substr(0, n), 32);
        std::string flipped = unchecked;
        flipped[n] = static_cast<char>(flipped[n] ^ 0xff);
        (void)sha256::parse_index(flipped, 32);
    }
    for (size_t n = 0; n < idx_bytes.size(); n += 3) {
        // Damage in the tables may get past parse and matter only when an id is looked up, so find
        // is called on whatever was accepted.
        if (auto parsed = sha256::PackIndex::parse(idx_bytes.substr(0, n), 32))
            (void)parsed->find(*tree_id);
        std::string flipped = idx_bytes;
        flipped[n] = static_cast<char>(flipped[n] ^ 0xff);
        if (auto parsed = sha256::PackIndex::parse(flipped, 32))
            (void)parsed->find(*tree_id);
    }
    for (size_t n = 0; n < tree.size(); ++n) {
        (void)sha256::parse_tree(tree.substr(0, n));
        std::string flipped = tree;
        flipped[n] = static_cast<char>(flipped[n] ^ 0xff);
        (void)sha256::parse_tree(flipped);
    }
    for (size_t n = 0; n < commit.size(); ++n)
        (void)sha256::parse_commit(commit.substr(0, n));
    EXPECT_FALSE(sha256::parse_commit("parent " + std::string(64, 'a') + "\n\nno tree"));
    // The length 19 takes in the literal's closing zero byte: 12 characters of mode and name, the
    // separator, "short" and that zero. Six bytes are left where an id of 32 must stand.
    EXPECT_FALSE(sha256::parse_tree(std::string("100644 a.txt\0short", 19)));

    // Deltas and streams.
    const std::string base = "0123456789abcdef";
    struct DeltaCase {
        std::string name;
        std::string delta;
        std::optional<std::string> makes;
    };
    // The base is 16 bytes, 0x10. In the first delta 0x10 is the source size and 0x06 the result
    // size. 0x91 copies, with one byte of offset and one of length: 4 bytes from 2, "2345". 0x02
    // inserts the next two bytes, "xy", and makes 6 in all. In the third, 4 bytes from offset 14
    // would end at 18, past the base. In the fourth, five bytes are announced and two follow. In
    // the header case, 0x90 promises another size byte that never comes.
    const std::vector<DeltaCase> deltas = {
        {"copy and insert", std::string("\x10\x06\x91\x02\x04\x02xy", 8), "2345xy"},
        {"source size wrong", std::string("\x11\x06\x91\x02\x04\x02xy", 8), std::nullopt},
        {"copy beyond the base", std::string("\x10\x04\x91\x0e\x04", 5), std::nullopt},
        {"insertion cut short", std::string("\x10\x04\x05xy", 5), std::nullopt},
        {"makes more than it says", std::string("\x10\x01\x02xy", 5), std::nullopt},
        {"makes less than it says", std::string("\x10\x05\x02xy", 5), std::nullopt},
        {"reserved instruction", std::string("\x10\x01\x00", 3), std::nullopt},
        {"header cut short", std::string("\x90", 1), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const DeltaCase& d : deltas) {
        // The result is turned into an optional, so one comparison covers both kinds of case: the
        // exact text, or no value where the delta must be refused.
        auto made = sha256::apply_delta(base, d.delta);
        EXPECT_EQ(made ? std::optional<std::string>(*made) : std::nullopt, d.makes) << d.name;
    }
    // A pack damaged here and there: every object reads or fails.
    const auto object_ids = git_lines(r.repo, {"cat-file", "--batch-all-objects", "--batch-check=%(objectname)"});
    fs::path pack_path;
    for (const auto& e : fs::directory_iterator(r.repo.path() / ".git/objects/pack"))
        if (e.path().extension() == ".pack")
            pack_path = e.path();
    fs::permissions(pack_path, fs::perms::owner_write, fs::perm_options::add);
    size_t failed = 0;
    // About 150 places spread over the pack, with a step of at least 1 so that a small pack cannot
    // make the loop stand still. A pack of 3000 bytes would be damaged at every 20th byte. The
    // header and the closing checksum are left alone.
    for (size_t at = 12; at + 32 < pack_bytes.size(); at += std::max<size_t>(1, pack_bytes.size() / 150)) {
        // The lowest bit, the highest bit and all bits. In the size numbers of a pack the highest
        // bit says whether another byte follows, so flipping it changes where an object's data
        // begins.
        for (const unsigned char mask : {0x01, 0x80, 0xff}) {
            std::string damaged = pack_bytes;
            damaged[at] = static_cast<char>(damaged[at] ^ mask);
            test::write_text(pack_path, damaged);
            // Opened anew for each damage, so that no answer comes from what an earlier round had
            // read. Opening must still succeed: the damage is found when an object is read.
            auto reopened = sha256::Repository::find(r.repo.path());
            ASSERT_TRUE(reopened && *reopened);
            for (const std::string& hex : object_ids)
                if (!(*reopened)->read(*agent_core::ObjectId::parse(hex)))
                    ++failed;
        }
    }
    EXPECT_GT(failed, 0u);  // the damage was seen, not read past
    // With the original bytes back every object must read correctly again, which shows that the
    // failures came from the damage and not from the way the pack was rewritten.
    test::write_text(pack_path, pack_bytes);
    every_object_as_git_reads_it(r.repo);

    EXPECT_FALSE(sha256::inflate("not zlib at all", 100));
    // Windows of up to 64 bytes from successive offsets after the pack header. Many start in the
    // middle of a compressed stream or are cut off before its end. Either answer is accepted here.
    for (size_t n = 12; n < std::min<size_t>(pack_bytes.size(), 400); ++n)
        (void)sha256::inflate(std::string_view(pack_bytes).substr(n, 64), 1 << 20);
}

}  // namespace
}  // namespace pelunox::git_internal::testing
