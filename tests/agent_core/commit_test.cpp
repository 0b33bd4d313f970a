// Commits, references and change ids, checked against git's own view of the
// objects, reflogs and trailers.

#include "agent-core/src/commit.hpp"
#include "agent-core/src/types.hpp"
#include "fixture.hpp"

namespace pelunox::agent_core::test {
namespace {

using pelunox::test::GitRepo;

// Checks commit messages, commit records and references, partly with tables of inputs and partly
// against a real repository. A change id is a trailer line in the message, so parsing, message
// building and both ways of creating commits have to agree on its form and place.
// create_commit_on_branch chooses a parent and moves the virtual branch, while
// create_commit_with_headers takes its parents from the caller and moves no reference. Results are
// read back through git or read_commit.
TEST(ChangeIdTrailer, ParseTable)
{
    struct Case {
        std::string line;
        // nullopt stands for a line that is no change id trailer, and also for one whose value is
        // empty or blank.
        std::optional<std::string> value;
    };
    // The key must match exactly, case included, but space may surround the line and stand before
    // the colon. "Change-Id  \t: a b " gives "a b": the ends are trimmed and the inner space
    // stays. In the last row an invalid byte becomes U+FFFD, which is three bytes in UTF-8.
    const Case cases[] = {
        {"Change-Id: abc", "abc"},
        {"  Change-Id:abc  ", "abc"},
        {"Change-Id  \t: a b ", "a b"},
        {"Change-Id:", std::nullopt},
        {"Change-Id:   ", std::nullopt},
        {"change-id: abc", std::nullopt},
        {"CHANGE-ID: abc", std::nullopt},
        {"Change-Idx: abc", std::nullopt},
        {"Change-Id abc", std::nullopt},
        {"X Change-Id: abc", std::nullopt},
        {"Change-Id: \xff", "\xef\xbf\xbd"},
    };
    for (const Case& c : cases) {
        auto got = ChangeId::parse_trailer(c.line);
        EXPECT_EQ(got ? std::optional<std::string>(got->value) : std::nullopt, c.value) << c.line;
    }
}

TEST(ChangeIdTrailer, GeneratedIdsAreVersion4Uuids)
{
    ChangeId a = ChangeId::generate(), b = ChangeId::generate();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.value.size(), 36u);
    // The text is 32 hex digits in groups of 8, 4, 4, 4 and 12, so the four dashes fall at 8, 13,
    // 18 and 23, and the length is 36.
    for (size_t i : {8u, 13u, 18u, 23u})
        EXPECT_EQ(a.value[i], '-');
    // The third group starts at 14 with the version digit. The fourth starts at 19, where the two
    // top bits are fixed to 10, which leaves 8, 9, a or b.
    EXPECT_EQ(a.value[14], '4');
    EXPECT_NE(std::string("89ab").find(a.value[19]), std::string::npos);
    EXPECT_EQ(a.value.find_first_not_of("0123456789abcdef-"), std::string::npos);
}

TEST(ChangeIdTrailer, BuildMessageTableAgreesWithGitTrailers)
{
    // A fixed id lets the table spell out each expected message in full.
    const ChangeId id{"11111111-2222-4333-8444-555555555555"};
    const std::string t = "Change-Id: " + id.value + "\n";
    struct Case {
        std::string message, expected;
    };
    // A blank line must separate the trailer from the text, and only missing newlines are added:
    // "subject" gets two, "subject\n" one and "subject\n\n\n" none. If the last paragraph already
    // consists of trailers, indented continuation lines included, the id goes at its front and no
    // new paragraph is started.
    const Case cases[] = {
        {"", t},
        {"subject", "subject\n\n" + t},
        {"subject\n", "subject\n\n" + t},
        {"subject\n\n\n", "subject\n\n\n" + t},
        {"subject\n\nbody\n\nSigned-off-by: A <a@x>\n", "subject\n\nbody\n\n" + t + "Signed-off-by: A <a@x>\n"},
        {"subject\n\nSigned-off-by: A\n  continued\nAcked-by: B", "subject\n\n" + t + "Signed-off-by: A\n  continued\nAcked-by: B"},
        // Left open: a subject with a colon, a mixed last paragraph: at the end.
        {"fix: a thing", "fix: a thing\n\n" + t},
        {"subject\n\nKey: v\nplain words\n", "subject\n\nKey: v\nplain words\n\n" + t},
        {"subject\r\n\r\nbody\r\n", "subject\r\n\r\nbody\r\n\n" + t},
    };
    GitRepo git;
    for (const Case& c : cases) {
        std::string built = types::build_commit_message(c.message, id);
        EXPECT_EQ(built, c.expected) << c.message;
        if (c.message.empty() || c.message.find('\r') != std::string::npos)
            continue;  // a trailer opening the message is no trailer to git
        // git decides for itself which paragraph holds the trailers, so finding the id in its
        // output confirms the position and not just the text.
        std::string parsed = git.git({"interpret-trailers", "--parse"}, built);
        EXPECT_NE(parsed.find("Change-Id: " + id.value), std::string::npos) << built;
    }
}

TEST_F(RepoTest, ReadCommitFillsTheRecord)
{
    std::string c1 = git.commit("first", {{"f", "1\n"}});
    // The message has two Change-Id lines, of which the last one counts, and a line that marks the
    // commit as conflicted.
    git.git({"commit", "-q", "--allow-empty", "-m", "second\n\nChange-Id: old\nChange-Id: newest\npelunox-conflicted: yes"});
    std::string c2 = git.rev("HEAD");
    AgentRepo repo = open();
    auto rec = repo.read_commit(c2);
    ASSERT_TRUE(rec) << rec.error().to_string();
    EXPECT_EQ(rec->id, c2);
    EXPECT_EQ(rec->tree_id, git.rev("HEAD^{tree}"));
    EXPECT_EQ(rec->parent_ids, std::vector<std::string>{c1});
    // In the raw object a blank line ends the headers. Everything after the first one is the
    // message, which the record must keep unchanged, final newline included.
    EXPECT_EQ(rec->message, git.git({"cat-file", "commit", c2}).substr(git.git({"cat-file", "commit", c2}).find("\n\n") + 2));
    EXPECT_EQ(rec->author_name, "Test User");
    EXPECT_EQ(rec->author_email, "test@example.invalid");
    // %ct is the committer's time in seconds, so this is the time the record carries.
    EXPECT_EQ(rec->timestamp, std::stol(git.git_line({"log", "-1", "--format=%ct", c2})));
    ASSERT_TRUE(rec->change_id);
    EXPECT_EQ(rec->change_id->value, "newest");
    EXPECT_TRUE(rec->conflicted);
    auto plain = repo.read_commit(c1);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->change_id);
    EXPECT_FALSE(plain->conflicted);

    // Invalid UTF-8 in the author becomes U+FFFD.
    Signature odd{"A\xff", "e\xfe@x", 1, 0};
    // An empty parent list makes a root commit; the empty tree will do, because only the author's
    // name is read back.
    ObjectId weird = *repo.write_commit(repo.empty_tree(), {}, "m", odd, odd);
    EXPECT_EQ(repo.read_commit(weird.hex())->author_name, "A\xef\xbf\xbd");

    std::string tree = git.rev("HEAD^{tree}");
    // An id one digit short, one with characters that are not hex, and a well-formed one that
    // names no object all end in the same error.
    for (const std::string& bad : {c1.substr(0, 39), std::string("zz") + c1.substr(2), std::string(40, '0')})
        EXPECT_EQ(repo.read_commit(bad).error().to_string(), "no such commit: " + bad);
    // An object that exists but has another type gets an error of its own, which tells it from a
    // missing one.
    EXPECT_EQ(repo.read_commit(tree).error().to_string(), "object " + tree + " is not a commit");
}

TEST_F(RepoTest, ReferencesAreSetAndDeletedWithReflogs)
{
    std::string c1 = git.commit("first");
    std::string c2 = git.commit("second");
    AgentRepo repo = open();
    ASSERT_TRUE(commit::set_reference(repo, "refs/heads/topic", oid(c1)));
    EXPECT_EQ(git.rev("refs/heads/topic"), c1);
    EXPECT_EQ(git.git_line({"reflog", "show", "--format=%gs", "refs/heads/topic"}), "update: update reference");
    // The slash in the branch name simply adds a level to the reference name.
    ASSERT_TRUE(commit::set_reference(repo, "refs/agent/branches/a/b", oid(c2)));
    EXPECT_EQ(git.rev("refs/agent/branches/a/b"), c2);

    // HEAD itself is written: it becomes detached, main stays.
    ASSERT_TRUE(commit::set_reference(repo, "HEAD", oid(c1)));
    EXPECT_EQ(git.run({"symbolic-ref", "-q", "HEAD"}).status, 1);
    EXPECT_EQ(git.rev("HEAD"), c1);
    // Had the write followed HEAD to the branch it named, main would now be at c1.
    EXPECT_EQ(git.rev("main"), c2);

    ASSERT_TRUE(commit::delete_reference(repo, "refs/heads/topic"));
    EXPECT_EQ(git.run({"rev-parse", "--verify", "-q", "refs/heads/topic"}).status, 1);
    // The reflog goes with its reference, so a later branch of the same name does not start with
    // old entries.
    EXPECT_FALSE(std::filesystem::exists(git.path() / ".git/logs/refs/heads/topic"));
    // Deleting a reference that does not exist succeeds, so callers need not check for it first.
    EXPECT_TRUE(commit::delete_reference(repo, "refs/heads/never-there"));

    // Each name breaks a different rule: two dots, the ending ".lock", an empty part between
    // slashes, and a space. Setting and deleting both have to refuse them.
    for (const char* bad : {"refs/heads/a..b", "refs/heads/x.lock", "refs/heads//x", "refs/heads/a b"}) {
        auto set = commit::set_reference(repo, bad, oid(c1));
        ASSERT_FALSE(set) << bad;
        EXPECT_TRUE(set.error().to_string().starts_with(std::string("invalid ref name ") + bad + ": "));
        EXPECT_FALSE(commit::delete_reference(repo, bad));
    }
    EXPECT_EQ(git.fsck(), "");
}

TEST_F(RepoTest, ResolveCommitIdTable)
{
    std::string c1 = git.commit("first", {{"f", "1\n"}});
    std::string c2 = git.commit("second", {{"f", "2\n"}});
    // "both" is a user branch at c1 and a virtual branch at c2, so the id returned shows which
    // namespace was searched first.
    git.git({"branch", "both", c1});
    git.git({"update-ref", "refs/agent/branches/both", c2});
    git.git({"update-ref", "refs/agent/branches/agent-only", c1});
    git.git({"symbolic-ref", "refs/heads/sym", "refs/heads/main"});
    // An annotated tag is an object with an id of its own, different from that of the commit it
    // points to.
    git.git({"tag", "-a", "-m", "tag", "v1", c1});
    AgentRepo repo = open();
    struct Case {
        std::string text, expected;
    };
    // Despite the function's name the result need not be a commit: "main^{tree}" gives the tree's
    // id and "v1" the tag's, neither followed further. A shortened id of nine digits is completed
    // to the full one.
    const Case cases[] = {
        {c1, c1},
        {"4b825dc642cb6eb9a060e54bf8d69288fbee4904", "4b825dc642cb6eb9a060e54bf8d69288fbee4904"},
        {"both", c1},  // refs/heads/ is found before the virtual branch
        {"agent-only", c1},
        {"refs/agent/branches/both", c2},
        {"HEAD", c2},
        {"HEAD~1", c1},
        {c2.substr(0, 9), c2},
        {"main^{tree}", git.rev("main^{tree}")},
        {"v1", git.rev("refs/tags/v1")},  // the tag object itself
        {"sym", c2},  // symbolic: left to revision parsing
    };
    for (const Case& c : cases) {
        auto got = commit::resolve_commit_id(repo, c.text);
        ASSERT_TRUE(got) << c.text << ": " << got.error().to_string();
        EXPECT_EQ(*got, c.expected) << c.text;
    }
    EXPECT_EQ(commit::resolve_commit_id(repo, "nothing-here").error().to_string(),
              "could not resolve 'nothing-here' to a commit");
    // Having the form of a full id is not enough; with no such object the text fails like an
    // unknown name.
    EXPECT_EQ(commit::resolve_commit_id(repo, std::string(40, 'a')).error().to_string(),
              "could not resolve '" + std::string(40, 'a') + "' to a commit");
}

TEST(CommitSignatures, DefaultIdentityWithoutConfiguration)
{
    GitRepo git;
    auto repo = AgentRepo::discover(git.path());
    ASSERT_TRUE(repo);
    auto [author, committer] = commit::signatures(*repo);
    EXPECT_EQ(author.name, "Agent Git");
    // The .invalid ending is reserved and never belongs to a real domain, so the default address
    // cannot reach anyone.
    EXPECT_TRUE(author.email.ends_with(".invalid"));
    EXPECT_EQ(committer.name, author.name);
    // Both times must be equal, so the clock cannot be read separately for each signature: a
    // second could pass in between.
    EXPECT_EQ(committer.time, author.time);
    // The tolerance of five seconds allows for a slow run between making the signatures and this
    // check.
    EXPECT_NEAR(static_cast<double>(author.time), static_cast<double>(time(nullptr)), 5);

    git.git({"config", "user.name", "Configured"});
    git.git({"config", "user.email", "c@example.invalid"});
    // The repository is discovered anew after the two settings were written, and the configured
    // name and address then replace the defaults.
    auto configured = commit::signatures(*AgentRepo::discover(git.path()));
    EXPECT_EQ(configured.first.name, "Configured");
    EXPECT_EQ(configured.second.email, "c@example.invalid");
}

TEST_F(RepoTest, CommitOnBranchPicksItsParentAndAddsAChangeId)
{
    AgentRepo repo = open();
    // Parents and messages are what matter here, so every commit made through the engine can share
    // the empty tree.
    ObjectId tree = repo.empty_tree();
    // No commits at all: a root commit.
    auto root = commit::create_commit_on_branch(repo, "agent", tree, "start");
    ASSERT_TRUE(root) << root.error().to_string();
    EXPECT_EQ(git.rev("refs/agent/branches/agent"), *root);
    // %P lists the parents; an empty line means that the commit has none.
    EXPECT_EQ(git.git_line({"log", "-1", "--format=%P", *root}), "");
    auto rec = repo.read_commit(*root);
    ASSERT_TRUE(rec->change_id);
    // The one-line message gets a blank line and then the generated id, the same form
    // build_commit_message gives.
    EXPECT_EQ(rec->message, "start\n\nChange-Id: " + rec->change_id->value + "\n");

    // On a branch that exists only under refs/heads/: its head is the parent
    // and the user branch stays.
    std::string user = git.commit("user", {{"u", "1\n"}});
    git.git({"branch", "topic"});
    // The message brings its own change id, so it must be stored as it is, with no second id
    // added.
    auto on_topic = commit::create_commit_on_branch(repo, "topic", tree, "agent work\n\nChange-Id: keep-me\n");
    ASSERT_TRUE(on_topic);
    EXPECT_EQ(git.git_line({"log", "-1", "--format=%P", *on_topic}), user);
    EXPECT_EQ(git.rev("refs/heads/topic"), user);
    EXPECT_EQ(repo.read_commit(*on_topic)->message, "agent work\n\nChange-Id: keep-me\n");

    // The virtual branch wins over HEAD from then on.
    auto again = commit::create_commit_on_branch(repo, "agent", tree, "more");
    // HEAD is at the user's commit by now, so finding the first agent commit as parent shows that
    // the branch's own head was chosen.
    EXPECT_EQ(git.git_line({"log", "-1", "--format=%P", *again}), *root);
    EXPECT_EQ(git.fsck(), "");
}

TEST_F(RepoTest, CommitWithHeadersReplacesTheChangeIdAndMarksConflicts)
{
    std::string base = git.commit("base");
    AgentRepo repo = open();
    // The first field marks a conflict and is unset here; the second is the change id that the
    // commit must carry.
    types::Headers headers{std::nullopt, ChangeId{"fresh"}};
    std::vector<ObjectId> parents{oid(base)};
    // The message mixes Windows line ends, an old id and a bare "change-id" line without a colon.
    // The result has plain newlines, both of those lines are gone, and the new id stands in a
    // paragraph of its own.
    auto id = commit::create_commit_with_headers(repo, repo.empty_tree(), parents,
                                                 "subject\r\n\r\nbody\r\nChange-Id: stale\r\nchange-id\r\n", headers);
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_EQ(repo.read_commit(*id)->message, "subject\n\nbody\n\nChange-Id: fresh\n");
    EXPECT_EQ(git.git_line({"log", "-1", "--format=%P", *id}), base);
    EXPECT_EQ(git.rev("main"), base);  // no reference moves

    // With the first field set, the subject gets the prefix "[conflict] " and a conflict trailer
    // follows the change id.
    types::Headers conflicted{1u, ChangeId{"cid"}};
    auto marked = commit::create_commit_with_headers(repo, repo.empty_tree(), parents, "replayed", conflicted);
    ASSERT_TRUE(marked);
    auto rec = repo.read_commit(*marked);
    EXPECT_TRUE(rec->conflicted);
    EXPECT_TRUE(rec->message.starts_with("[conflict] replayed\n\nChange-Id: cid\nPeluNox-Conflict: "));
    // git takes trailers from the last paragraph only, so seeing both here means that no blank
    // line separates them.
    std::string trailers = git.git({"interpret-trailers", "--parse"}, rec->message);
    EXPECT_NE(trailers.find("Change-Id: cid\n"), std::string::npos) << trailers;
    EXPECT_NE(trailers.find("PeluNox-Conflict: This is an agent-managed"), std::string::npos) << trailers;

    // Empty headers leave the message alone; unlike create_commit_on_branch, this function
    // generates no id.
    auto unchanged = commit::create_commit_with_headers(repo, repo.empty_tree(), parents, "as is\n", {});
    EXPECT_EQ(repo.read_commit(*unchanged)->message, "as is\n");
    // The worktree's name and the branch are separate parts of the reference, and a slash in the
    // branch name is kept.
    EXPECT_EQ(types::worktree_branch_ref("w1", "feat/x"), "refs/agent/worktrees/w1/branches/feat/x");
    EXPECT_EQ(git.fsck(), "");
}

}  // namespace
}  // namespace pelunox::agent_core::test
