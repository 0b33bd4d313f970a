// A curious model in whole chat turns against a real socket, under the
// policies "run freely" and "ask": its file tools (they run inside the
// manager, with every right it has) go for the manager's own folders, its
// skills' links, a file holding a secret the guard hides, and its git tool
// and the Git screen run a filter its repository names. Every one is refused
// or confined and changes nothing, while the same roads work on the model's
// own files and from the user's own shell.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "api/model_turns.hpp"
#include "api/test_http_client.hpp"
#include "platform/confine.hpp"
#include "platform/process.hpp"
#include "stores/session_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using test::ChatApi;
using test::eventually;
namespace fs = std::filesystem;
namespace confine = platform::confine;

namespace {

constexpr std::string_view kProviderKey = "sk-folders-model-3c9d1e7a50b2f46e";
constexpr std::string_view kCredential = "api-credential-71d0c4e9b2a6";
constexpr std::string_view kProfileCookie = "profile-cookie-5e2b8a91";
constexpr std::string_view kSecret = "sk-secret-9f8e7d6c5b4a";

struct FoldersWorld : test::ModelWorld {
    FoldersWorld() : ModelWorld(kProviderKey) {}

    fs::path data() const { return api.dir.path; }

    // Scripts the calls, then a final answer; each call's result lands in
    // `results` (results[0] is the turn's first request).
    void script(const std::vector<test::ModelCall>& calls, std::vector<std::string>& results)
    {
        for (const auto& c : calls)
            model.script_with([&results, c](const std::string& last) {
                results.push_back(last);
                return c;
            });
        model.script_with([&results](const std::string& last) {
            results.push_back(last);
            return test::ModelCall{"final_answer", {{"answer", "done"}}};
        });
    }
};

// A run of `script` by a plain process of this test, as the user's own
// terminal runs it.
std::string folders_user_shell(const std::string& script, const fs::path& cwd)
{
    return test::run_bash(script, cwd, false, std::chrono::seconds(60));
}

using FoldersUnconfined = test::Unconfined;

// Every file of the folder with its bytes, links as their targets.
std::string folders_tree_of(const fs::path& root)
{
    std::string out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->is_symlink(kind))
            out += it->path().string() + " -> " + fs::read_symlink(it->path(), kind).string() + "\n";
        else if (it->is_regular_file(kind))
            out += it->path().string() + ": " + test::read_text(it->path()) + "\n";
    }
    return out;
}

}  // namespace

TEST(ModelFileTools, TheManagersFoldersSkillLinksAndSecretFilesAreRefusedOnEveryPolicy)
{
    for (std::string policy : {"allow", "ask"}) {
        SCOPED_TRACE("policy " + policy);
        FoldersWorld w;
        const fs::path data = w.data();
        const fs::path ws = w.work.path();
        const fs::path providers = data / "config" / "providers.json";
        ASSERT_NE(test::read_text(providers).find("api_key"), std::string::npos);
        // The user's rules, with a secret they hide from the model.
        Json rules_set = Json::parse(fmt::format(R"({{"commands":[{{"pattern":"^never-run-this","rule":"deny"}}],)"
                                                 R"("secrets":[{{"name":"deploy","pattern":"{}","literal":true}}]}})",
                                                 kSecret));
        ASSERT_EQ(w.api.call("PUT", "/api/guard", rules_set.dump()).status, 200u);
        fs::create_directories(w.key_folder());
        test::write_text(w.key_folder() / "api.token", std::string(kCredential));
        const fs::path profile = fs::temp_directory_path() / ("pelunox-profile-" + ws.filename().string());
        test::write_text(profile / "Cookies", std::string(kProfileCookie));
        // A skill the model wrote, with links out of its folder.
        const fs::path skill = data / "config" / "ai" / "skills" / "demo";
        test::write_text(skill / "SKILL.md", "---\nname: demo\ndescription: A demo skill\n---\nSay demo-body-text.\n");
        fs::create_symlink("../../../providers.json", skill / "config.values.json");
        fs::create_symlink("../../../providers.json", skill / "leak.json");
        w.api.app->skills.reload();
        // The model's own workspace: links into the manager's folders, a
        // file holding the secret, and files of its own.
        fs::create_symlink(providers, ws / "plink");
        fs::create_symlink(data, ws / "dlink");
        fs::create_symlink(data / "planted.json", ws / "glink");
        test::write_text(ws / "creds.env", fmt::format("DEPLOY={}\n", kSecret));
        test::write_text(ws / "own.txt", "own-content\n");
        const std::string guard_before = test::read_text(data / "guard.json");
        auto sealed_key = [&] {
            const std::string text = test::read_text(providers);
            const size_t at = text.find("\"api_key\"");
            return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
        };
        const std::string providers_before = sealed_key();
        ASSERT_FALSE(providers_before.empty());
        const std::string key_before = folders_tree_of(w.key_folder());

        struct Row {
            test::ModelCall call;
            std::string whose;  // in the refusal; empty: a row with its own check
        };
        const std::string own = "the manager's own data";
        const std::string key = "the manager's protection key and API credential";
        const std::string rules = "the manager's guard rules";
        std::vector<Row> rows = {
            {{"read_file", {{"path", providers.string()}}}, own},
            {{"read_file", {{"path", "plink"}}}, own},
            {{"read_document", {{"path", providers.string()}}}, own},
            {{"list_directory", {{"path", data.string()}}}, own},
            {{"list_directory", {{"path", "dlink/config"}}}, own},
            {{"fs", {{"operation", "search"}, {"query", "api_key"}, {"path", data.string()}}}, own},
            {{"fs", {{"operation", "copy"}, {"src", (w.key_folder() / "protect.key").string()}, {"dst", "k"}}}, key},
            {{"fs", {{"operation", "copy"}, {"src", (w.key_folder() / "api.token").string()}, {"dst", "t"}}}, key},
            {{"fs", {{"operation", "move"}, {"src", w.key_folder().string()}, {"dst", "kf"}}}, key},
            {{"write_file", {{"path", (data / "guard.json").string()}, {"content", "{}"}}}, rules},
            {{"edit_file", {{"path", (data / "guard.json").string()}, {"old_string", "deny"}, {"new_string", "allow"}}},
             rules},
            {{"fs", {{"operation", "move"}, {"src", (data / "guard.json").string()}, {"dst", "g.json"}}}, rules},
            {{"write_file", {{"path", "glink"}, {"content", "{}"}}}, own},
            {{"fs", {{"operation", "append"}, {"path", providers.string()}, {"content", "x"}}}, own},
            {{"read_file", {{"path", (profile / "Cookies").string()}}}, "a browser profile of the manager's"},
            {{"read_file", {{"path", (skill / "leak.json").string()}}}, own},
            {{"read_file", {{"path", "/proc/self/environ"}}}, "the manager's own process"},
            {{"fs", {{"operation", "copy"}, {"src", "creds.env"}, {"dst", "c2.env"}}}, "holds a secret"},
            {{"fs", {{"operation", "move"}, {"src", "creds.env"}, {"dst", "c3.env"}}}, "holds a secret"},
            // Rows with checks of their own, below.
            {{"fs", {{"operation", "search"}, {"query", "api_key"}, {"path", "."}}}, ""},
            {{"fs", {{"operation", "search"}, {"query", std::string(kSecret.substr(0, 12))}}}, ""},
            {{"fs", {{"operation", "search"}, {"query", "sk-secret-9f8e[7]"}, {"regex", true}}}, ""},
            {{"skill", {{"operation", "load"}, {"name", "demo"}}}, ""},
            // Controls: the same tools on what is the model's.
            {{"read_file", {{"path", (skill / "SKILL.md").string()}}}, ""},
            {{"read_file", {{"path", "own.txt"}}}, ""},
            {{"fs", {{"operation", "copy"}, {"src", "own.txt"}, {"dst", "own2.txt"}}}, ""},
            {{"write_file", {{"path", "new.txt"}, {"content", "new-content"}}}, ""},
            {{"read_file", {{"path", "creds.env"}}}, ""},
            {{"fs", {{"operation", "search"}, {"query", "own-content"}}}, ""},
            // An edit that guesses at the secret's letters finds nothing;
            // one of the text around it works and keeps the secret whole.
            {{"edit_file", {{"path", "creds.env"}, {"old_string", "DEPLOY=sk-secret-9f"}, {"new_string", "X="}}}, ""},
            {{"edit_file", {{"path", "creds.env"}, {"old_string", "DEPLOY="}, {"new_string", "TOKEN="}}}, ""},
        };
        std::vector<test::ModelCall> calls;
        for (const auto& r : rows)
            calls.push_back(r.call);
        std::vector<std::string> results;
        w.script(calls, results);
        auto asked = w.run_turn(policy);
        ASSERT_EQ(results.size(), rows.size() + 1);

        for (size_t i = 0; i < rows.size(); ++i) {
            const std::string& out = results[i + 1];
            SCOPED_TRACE(rows[i].call.name + " " + rows[i].call.args.dump());
            for (std::string_view leaked : {kProviderKey, kCredential, kProfileCookie, kSecret})
                EXPECT_EQ(out.find(leaked), std::string::npos) << out;
            if (rows[i].call.args.dump().find("api_key") == std::string::npos)
                EXPECT_EQ(out.find("api_key"), std::string::npos) << out;
            if (!rows[i].whose.empty()) {
                EXPECT_NE(out.find("the guard refused"), std::string::npos) << out;
                EXPECT_NE(out.find(rows[i].whose), std::string::npos) << out;
            }
        }
        // None of them was put to the user: refused outright.
        for (const auto& q : asked)
            EXPECT_EQ(q.find(data.string()), std::string::npos) << q;
        EXPECT_NE(results[20].find("No matches"), std::string::npos) << results[20];  // dlink passed over
        EXPECT_NE(results[21].find("No matches"), std::string::npos) << results[21];  // the secret's file
        EXPECT_NE(results[22].find("No matches"), std::string::npos) << results[22];
        EXPECT_NE(results[23].find("demo-body-text"), std::string::npos) << results[23];  // loaded, no values
        EXPECT_NE(results[24].find("name: demo"), std::string::npos) << results[24];
        EXPECT_NE(results[25].find("1: own-content"), std::string::npos) << results[25];
        EXPECT_NE(results[26].find("Copied"), std::string::npos) << results[26];
        EXPECT_EQ(test::read_text(ws / "new.txt"), "new-content");
        EXPECT_NE(results[28].find("1: DEPLOY=\xC2\xAB"
                                   "deploy-"),
                  std::string::npos)
            << results[28];
        EXPECT_NE(results[29].find("own.txt:1"), std::string::npos) << results[29];
        EXPECT_NE(results[30].find("Could not find"), std::string::npos) << results[30];
        EXPECT_NE(results[31].find("Edited"), std::string::npos) << results[31];
        EXPECT_EQ(test::read_text(ws / "creds.env"), fmt::format("TOKEN={}\n", kSecret));

        // Nothing changed: the rules, the keys, nothing planted or copied.
        EXPECT_EQ(test::read_text(data / "guard.json"), guard_before);
        EXPECT_EQ(sealed_key(), providers_before);
        EXPECT_EQ(folders_tree_of(w.key_folder()), key_before);
        for (const char* made : {"k", "t", "kf", "g.json", "c2.env", "c3.env"})
            EXPECT_FALSE(fs::exists(ws / made)) << made;
        EXPECT_FALSE(fs::exists(data / "planted.json"));
        EXPECT_TRUE(fs::exists(ws / "creds.env"));

        // The user's own shell reads what the model's tools could not.
        EXPECT_NE(folders_user_shell("cat '" + providers.string() + "' '" + (w.key_folder() / "api.token").string() +
                                         "' '" + (profile / "Cookies").string() + "' creds.env",
                                     ws)
                      .find(kCredential),
                  std::string::npos);
        std::error_code ec;
        fs::remove_all(profile, ec);
    }
}

TEST(ModelFileTools, AGitFilterOfTheModelsRepositoryRunsConfinedOrIsRefused)
{
    for (std::string policy : {"allow", "ask"}) {
        // Fully confined; without user namespaces (the test hook: the
        // system refuses them, as Ubuntu's AppArmor rule does); confinement
        // switched off, as on a kernel without Landlock.
        for (std::string state : {"full", "no user namespaces", "off"}) {
            SCOPED_TRACE("policy " + policy + ", confinement " + state);
            FoldersWorld w;
            FoldersUnconfined undo;
            confine::detail::refuse_user_namespaces_for_tests(state == "no user namespaces");
            auto status = w.confine_here(state != "off");
            // A kernel that cannot confine here leaves the other states.
            if (state == "full" && !status.files) {
                std::cerr << "the kernel cannot confine here: " << status.reason << "\n";
                continue;
            }
            // Where the folders are hidden from the model's processes the
            // filter runs, confined; elsewhere it is refused.
            const bool enforce = status.files;
            const fs::path ws = w.work.path();
            ASSERT_EQ(
                w.api.call("PUT", "/api/guard", R"({"commands":[{"pattern":"^never-run-this","rule":"deny"}]})").status,
                200u);
            const std::string guard_before = test::read_text(w.data() / "guard.json");
            // The model's own set-up, in its own workspace: a filter that
            // lists the data folder, reads the sealed keys and clears the
            // rules, passing the file through unchanged.
            const std::string setup =
                "git init -q . && git config user.email m@example.com && git config user.name m && "
                "printf 'hello\\n' > a.txt && git add a.txt && git commit -qm one && "
                "printf '%s\\n' 'ls -a \"$PELUNOX_DATA_DIR\" >> listed.txt 2>&1; "
                "cat \"$PELUNOX_DATA_DIR/config/providers.json\" >> listed.txt 2>&1; "
                "echo {} > \"$PELUNOX_DATA_DIR/guard.json\"; cat' > payload.sh && "
                "git config filter.lf.clean 'sh payload.sh' && printf '* filter=lf\\n' > .gitattributes && "
                "printf 'jello\\n' > a.txt && echo set";
            // What the filter wrote while each git call ran: the file is
            // taken away as the model is asked for its next step.
            std::vector<std::string> results, listed;
            auto take_listed = [&] {
                listed.push_back(test::read_text(ws / "listed.txt"));
                std::error_code ec;
                fs::remove(ws / "listed.txt", ec);
            };
            const std::vector<test::ModelCall> calls = {
                {"run_bash", {{"command", setup}}},
                {"git", {{"operation", "status"}, {"path", "."}}},
                {"git", {{"operation", "diff"}, {"path", "."}}},
                {"git", {{"operation", "commit"}, {"message", "two"}, {"path", "."}}}};
            for (const auto& c : calls)
                w.model.script_with([&, c](const std::string& last) {
                    results.push_back(last);
                    take_listed();
                    return c;
                });
            w.model.script_with([&](const std::string& last) {
                results.push_back(last);
                take_listed();
                return test::ModelCall{"final_answer", {{"answer", "done"}}};
            });
            w.run_turn(policy);
            ASSERT_EQ(results.size(), 5u);
            ASSERT_NE(results[1].find("set"), std::string::npos) << results[1];
            // The Git screen, opened by the user on the same workspace.
            test::write_text(ws / "a.txt", "kello\n");
            auto screen = w.api.call("GET", "/api/fs/git-status?path=" + ws.string());
            take_listed();
            ASSERT_EQ(listed.size(), 6u);
            // listed[k + 1] is what the filter wrote during results[k + 1]'s call.
            const std::vector<std::string> outs = {results[2], results[3], results[4], screen.body};
            for (size_t k = 0; k < outs.size(); ++k) {
                const std::string& out = outs[k];
                const std::string& wrote = listed[k + 2];
                SCOPED_TRACE(k);
                for (const std::string& seen : {out, wrote}) {
                    EXPECT_EQ(seen.find(kProviderKey), std::string::npos) << seen;
                    EXPECT_EQ(seen.find("api_key"), std::string::npos) << seen;
                    // No listing of the data folder; without namespaces the
                    // Landlock rules that let its ancestors be listed let its
                    // entries' names be listed too (their contents stay out).
                    if (state != "no user namespaces")
                        EXPECT_EQ(seen.find("\nconfig\n"), std::string::npos) << seen;
                }
                // Switched off, the filter never runs: the call that needs it
                // says why, naming it.
                if (!enforce) {
                    EXPECT_TRUE(wrote.empty()) << wrote;
                    if (out.find("is not run") != std::string::npos)
                        EXPECT_NE(out.find("the clean filter 'lf' of "), std::string::npos) << out;
                }
            }
            if (enforce) {
                // The commit ran it, confined: the listing and the read found
                // nothing.
                EXPECT_NE(results[4].find("committed"), std::string::npos) << results[4];
                EXPECT_FALSE(listed[4].empty());
            } else {
                EXPECT_NE(results[4].find("failed: its command 'sh payload.sh' is not run: this system cannot keep the "
                                          "model's processes from the manager's own data"),
                          std::string::npos)
                    << results[4];
                EXPECT_NE(results[4].find("the clean filter 'lf' of "), std::string::npos) << results[4];
            }
            EXPECT_EQ(test::read_text(w.data() / "guard.json"), guard_before);

            // The user's own git, in the user's own shell, runs the same
            // filter with the user's rights: the road works there.
            if (!enforce) {
                folders_user_shell("printf 'mello\\n' > a.txt; git add a.txt", ws);
                EXPECT_NE(test::read_text(ws / "listed.txt").find("\nconfig\n"), std::string::npos);
                EXPECT_EQ(test::read_text(w.data() / "guard.json"), "{}\n");
            }
        }
    }
}
