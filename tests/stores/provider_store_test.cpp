// The provider store on real files: creating and merging by base URL,
// patches, model operations and effort rules, the default model, keys
// protected on disk, bad files, failed writes and two processes.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "protect/protect.hpp"
#include "stores/provider_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::stores;
using namespace pelunox::test;
using models::Model;
using models::Provider;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// Gives each test its own directory and its own user configuration, where the key file for
// protecting keys is kept. The order of the members matters: the later ones are built from tmp,
// and they are destroyed before it.
struct ProviderStoreTest : ::testing::Test {
    TempDir tmp;
    ScopedEnv config{"XDG_CONFIG_HOME", (tmp.path() / "user-config").string()};
    fs::path dir = tmp.path() / "config";
    fs::path file = dir / "providers.json";

    // Reads what is on disk, not what a store holds in memory, so keys appear here in their
    // protected form. The file must exist and parse, since the result is used without a check.
    Json file_json() { return *parse_json(read_text(file)); }
};

}  // namespace

TEST_F(ProviderStoreTest, CreateNamesAndNormalises)
{
    ProviderStore store(dir);
    EXPECT_FALSE(fs::exists(file)) << "an empty start writes nothing";

    // The name is trimmed and compared without regard to case, so "  CUSTOM " counts as no name of
    // its own and the host is used instead. The base URL loses its outer spaces and its closing
    // slashes, which is the form later calls are matched against.
    auto a = *store.create_provider("  CUSTOM ", " https://api.example.com/v1/// ", " key ");
    EXPECT_EQ(a.base_url, "https://api.example.com/v1");
    EXPECT_EQ(a.name, "api.example.com");
    EXPECT_EQ(a.api_key, " key ") << "the key is kept as given";
    EXPECT_EQ(a.id.size(), 12u);

    auto b = *store.create_provider("  Local  ", "", "");
    auto c = *store.create_provider("", "", "");
    EXPECT_EQ(b.name, "Local");
    EXPECT_EQ(c.name, "");
    EXPECT_NE(b.id, c.id) << "an empty base URL always makes a new provider";

    auto d = *store.create_provider("", "localhost:11434/v1", "");
    EXPECT_EQ(d.name, "localhost:11434");

    // The same base URL updates the provider that has it.
    ASSERT_TRUE(store.add_model(a.id, "m1", "M1"));
    // The closing slash is removed before the look-up, so this finds the provider made above and
    // updates it.
    auto same = *store.create_provider("custom", "https://api.example.com/v1/", "");
    EXPECT_EQ(same.id, a.id);
    EXPECT_EQ(same.name, "api.example.com") << "a name that is not explicit leaves the name";
    EXPECT_EQ(same.api_key, "") << "the key is replaced even when empty";
    EXPECT_EQ(same.models.size(), 1u);
    auto renamed = *store.create_provider("Example", "https://api.example.com/v1", "k2");
    EXPECT_EQ(renamed.id, a.id);
    EXPECT_EQ(renamed.name, "Example");
    // Six calls leave four providers: two of them met a base URL that was already there.
    EXPECT_EQ(store.list_providers().size(), 4u);

    // Comparing whole records also proves that the key comes back unchanged from its protected
    // form on disk.
    ProviderStore reloaded(dir);
    EXPECT_EQ(reloaded.get_provider(a.id), store.get_provider(a.id));
}

TEST_F(ProviderStoreTest, TheFileFormIsThePrettyRecordMap)
{
    ProviderStore store(dir);
    auto p = *store.create_provider("Local", "http://127.0.0.1:11434", "");
    ASSERT_TRUE(store.add_model(p.id, "llama3", "Llama 3"));
    // The comparison is byte for byte, so the order of the fields, the indent of two and the
    // missing final newline are all part of the format. Optional settings that were never set,
    // such as the efforts, are left out, not written as null. A new field that is written by
    // default breaks this test.
    EXPECT_EQ(read_text(file), "{\n  \"" + p.id + "\": {\n    \"id\": \"" + p.id +
                                   "\",\n    \"name\": \"Local\",\n    \"base_url\": \"http://127.0.0.1:11434\",\n"
                                   "    \"api_key\": \"\",\n    \"models\": [\n      {\n        \"id\": \"llama3\",\n"
                                   "        \"name\": \"Llama 3\",\n        \"supports_image\": false,\n"
                                   "        \"supports_audio\": false,\n        \"supports_video\": false,\n"
                                   "        \"enabled\": true,\n        \"tools\": []\n      }\n    ],\n"
                                   "    \"tools_base_url\": \"\",\n    \"tools_key\": \"\"\n  }\n}");
}

TEST_F(ProviderStoreTest, PatchesAndDeletion)
{
    ProviderStore store(dir);
    auto p = *store.create_provider("P", "https://h", "k");
    // Only known fields with a usable value take effect: 5 is not a string, so the name stays "P",
    // and "unknown" is passed over without an error.
    ProviderPatch patch = {
        {"name", 5},
        {"base_url", " https://other/ "},
        {"tools_base_url", "https://tools"},
        {"tools_key", "tk"},
        {"models", Json::array()},
        {"unknown", "x"},
    };
    // Two results are unwrapped here: the outer one says whether the operation worked, the inner
    // one whether the provider exists.
    auto r = **store.update_provider(p.id, patch);
    EXPECT_EQ(r.name, "P");
    EXPECT_EQ(r.base_url, "https://other");
    EXPECT_EQ(r.tools_base_url, "https://tools");
    EXPECT_EQ(r.tools_key, "tk");

    // Moving the time back an hour makes a rewrite visible even when the clock of the file system
    // is coarse. The stamp is then read back from the file, as the file system may round it.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    auto stamp = fs::last_write_time(file);
    EXPECT_TRUE(store.update_provider(p.id, {{"unknown", 1}}));
    EXPECT_NE(fs::last_write_time(file), stamp) << "a patch rewrites the file even when nothing changed";

    // A stored base URL with a trailing slash is normalised by a non-string.
    auto q = file_json();
    q[p.id]["base_url"] = "https://raw///";
    write_text(file, to_pretty_json(q));
    ProviderStore again(dir);
    EXPECT_EQ((**again.update_provider(p.id, {{"base_url", nullptr}})).base_url, "https://raw");

    // An unknown id is not a failure: the outer result holds a value and the inner one is empty.
    EXPECT_FALSE(*again.update_provider("nope", {{"name", "x"}}));

    // With the file gone, the store still has the provider in memory. Deleting an unknown id
    // writes that memory out again, which is why a fresh store finds the provider afterwards.
    fs::remove(file);
    ASSERT_TRUE(again.delete_provider("nope"));
    EXPECT_TRUE(fs::exists(file)) << "delete writes the file in every case";
    EXPECT_TRUE(ProviderStore(dir).get_provider(p.id));
    ASSERT_TRUE(again.delete_provider(p.id));
    EXPECT_EQ(read_text(file), "{}");
}

TEST_F(ProviderStoreTest, ModelOperations)
{
    ProviderStore store(dir);
    auto p = *store.create_provider("P", "https://h", "");
    EXPECT_FALSE(*store.add_model("nope", "m", "M"));

    // A model added without a name takes its id as the name. Image support is filled in on adding,
    // without being asked for: it is true for this id, but false for "llama3" in the test of the
    // file form.
    auto r = **store.add_model(p.id, "gpt-4o", "");
    EXPECT_EQ(r.models.at(0).name, "gpt-4o");
    EXPECT_EQ(r.models.at(0).supports_image, true);
    r = **store.add_model(p.id, "gpt-4o", "Other name");
    EXPECT_EQ(r.models.at(0).name, "gpt-4o") << "an existing model is not renamed";

    ASSERT_TRUE(store.add_model(p.id, "b", "B"));
    ASSERT_TRUE(store.add_model(p.id, "c", "C"));
    // The list says what to keep, not in which order: "gpt-4o" stays ahead of "c" as in the store,
    // "b" goes, and "zzz" is not created.
    r = **store.prune_models(p.id, {"c", "gpt-4o", "zzz"});
    ASSERT_EQ(r.models.size(), 2u);
    EXPECT_EQ(r.models[0].id, "gpt-4o");
    EXPECT_EQ(r.models[1].id, "c");

    // The setters leave the order of the models alone, so index 1 remains "c" down to the end of
    // this group.
    EXPECT_EQ((**store.set_model_name(p.id, "c", "Cee")).models[1].name, "Cee");
    EXPECT_EQ((**store.set_model_tier(p.id, "c", "")).models[1].tier, "");
    EXPECT_EQ((**store.set_model_tools(p.id, "c", {"a", "b"})).models[1].tools, (Strings{"a", "b"}));
    EXPECT_EQ((**store.set_model_thinking(p.id, "c", false)).models[1].supports_thinking, false);
    EXPECT_EQ((**store.set_model_image_support(p.id, "c", true)).models[1].supports_image, true);
    auto mod = (**store.set_model_modalities(p.id, "c", false, true, false)).models[1];
    EXPECT_EQ(mod.supports_image, false);
    EXPECT_EQ(mod.supports_audio, true);
    EXPECT_EQ(mod.supports_video, false);
    EXPECT_EQ((**store.set_model_effort_format(p.id, "c", "anthropic")).models[1].effort_format, "anthropic");
    EXPECT_EQ((**store.set_model_enabled(p.id, "c", false)).models[1].enabled, false);

    // An unknown model changes nothing but still gives the provider.
    auto unchanged = **store.set_model_name(p.id, "ghost", "x");
    EXPECT_EQ(unchanged, *store.get_provider(p.id));

    // A setter that finds the value already there writes nothing.
    auto stamp_before = fs::last_write_time(file);
    // As in the test of patches, an hour is taken off so that a write would show. The calls below
    // repeat values set above or name a model that is not there. This differs from update_provider
    // and delete_provider, which write even when nothing changes.
    fs::last_write_time(file, stamp_before - std::chrono::hours(1));
    auto stamp = fs::last_write_time(file);
    ASSERT_TRUE(store.set_model_name(p.id, "c", "Cee"));
    ASSERT_TRUE(store.set_model_enabled(p.id, "c", false));
    ASSERT_TRUE(store.add_model(p.id, "c", "C"));
    ASSERT_TRUE(store.remove_model(p.id, "ghost"));
    EXPECT_EQ(fs::last_write_time(file), stamp);

    // Two models with one id in the file: remove takes both.
    auto doc = file_json();
    // Index 1 is "c", so the file now holds "gpt-4o", "c", "c". The loader keeps the repeated id,
    // giving three models, and one removal leaves a single one.
    doc[p.id]["models"].push_back(doc[p.id]["models"][1]);
    write_text(file, to_pretty_json(doc));
    ProviderStore again(dir);
    EXPECT_EQ(again.get_provider(p.id)->models.size(), 3u);
    EXPECT_EQ((**again.remove_model(p.id, "c")).models.size(), 1u);
    // An empty list keeps nothing, so pruning with it clears the provider.
    EXPECT_TRUE((**again.prune_models(p.id, {})).models.empty());
}

TEST_F(ProviderStoreTest, TheDefaultModelCannotBeDisabled)
{
    write_text(file, R"({"p": {"id": "p", "name": "P", "models": [
        {"id": "d", "name": "D", "is_default": true}]}})");
    ProviderStore store(dir);
    // The call succeeds but leaves the model enabled, so a caller has to look at the returned
    // record to learn that the request had no effect. The file does not give "enabled", which
    // therefore loads as true.
    EXPECT_TRUE((**store.set_model_enabled("p", "d", false)).models[0].enabled);
}

TEST_F(ProviderStoreTest, EffortRules)
{
    ProviderStore store(dir);
    auto p = *store.create_provider("P", "https://h", "");
    ASSERT_TRUE(store.add_model(p.id, "m", "M"));
    // Unwraps both results and returns a copy of the first model, so nothing refers to the
    // setter's result after the call. A missing provider or a failed write must not reach it.
    auto model = [&](auto r) { return (**r).models.at(0); };

    struct Case {
        Strings in;
        Strings stored;
        bool thinking;
        std::optional<std::string> effort;
    };
    // The list is stored from weakest to strongest, with "minimal" placed last and repeats kept.
    // The effort is then picked from the new list: "xhigh" wins over "low", but "high" is taken
    // although "max" is there, and "minimal" alone picks none. The cases run on one model, each
    // starting from the effort the case before left; no list contains that earlier effort, so the
    // pick cannot simply be the old value.
    const Case cases[] = {
        {{"xhigh", "low"}, {"low", "xhigh"}, true, "xhigh"},
        {{"minimal", "low"}, {"low", "minimal"}, true, "low"},
        {{"max", "medium", "high", "medium"}, {"medium", "medium", "high", "max"}, true, "high"},
        {{"minimal"}, {"minimal"}, true, std::nullopt},
        {{}, {}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = model(store.set_model_supported_efforts(p.id, "m", c.in));
        // An empty list is stored as a present, empty list, which is not the same as a model whose
        // efforts were never set.
        ASSERT_TRUE(m.supported_efforts.has_value());
        EXPECT_EQ(*m.supported_efforts, c.stored);
        EXPECT_EQ(m.supports_thinking, c.thinking);
        EXPECT_EQ(m.reasoning_effort, c.effort);
    }

    ASSERT_TRUE(store.add_model(p.id, "n", "N"));
    // Choosing an effort for a model without a list creates the list and turns thinking on. Below,
    // an effort missing from an existing list is added to it, so the chosen effort is a member of
    // the list in both cases.
    auto n = (**store.set_model_reasoning_effort(p.id, "n", "high")).models.at(1);
    EXPECT_EQ(n.supported_efforts, Strings{"high"});
    EXPECT_EQ(n.supports_thinking, true);
    ASSERT_TRUE(store.set_model_supported_efforts(p.id, "n", {"high", "low"}));
    n = (**store.set_model_reasoning_effort(p.id, "n", "minimal")).models.at(1);
    EXPECT_EQ(n.supported_efforts, (Strings{"low", "high", "minimal"}));
    EXPECT_EQ(n.reasoning_effort, "minimal");
}

TEST_F(ProviderStoreTest, DefaultModelChoice)
{
    struct Case {
        const char* file;
        std::optional<std::pair<std::string, std::string>> want;
    };
    // In the second case both providers have a default model, and "a" wins although "b" comes
    // first in the text, so the order in the file does not decide. Its "z" is taken over the
    // earlier "y" because of the mark. In the third case the marked model is disabled, so the mark
    // does not count, and the search falls back to an enabled model, even in another provider.
    // With only disabled models there is no answer.
    const Case cases[] = {
        {R"({})", std::nullopt},
        {R"({"b": {"id": "b", "name": "B", "models": [{"id": "x", "name": "x", "is_default": true}]},
             "a": {"id": "a", "name": "A", "models": [{"id": "y", "name": "y"}, {"id": "z", "name": "z", "is_default": true}]}})",
         std::pair<std::string, std::string>{"a", "z"}},
        {R"({"b": {"id": "b", "name": "B", "models": [{"id": "x", "name": "x"}]},
             "a": {"id": "a", "name": "A", "models": [{"id": "d", "name": "d", "is_default": true, "enabled": false},
                                                    {"id": "off", "name": "off", "enabled": false}]}})",
         std::pair<std::string, std::string>{"b", "x"}},
        {R"({"a": {"id": "a", "name": "A", "models": [{"id": "o", "name": "o", "enabled": false}]}})", std::nullopt},
    };
    for (const auto& c : cases) {
        write_text(file, c.file);
        // The store is built after the file is written, because each case has to be loaded from
        // disk.
        ProviderStore store(dir);
        auto got = store.default_model();
        if (!c.want) {
            EXPECT_FALSE(got) << c.file;
            continue;
        }
        ASSERT_TRUE(got) << c.file;
        EXPECT_EQ(got->first.id, c.want->first);
        EXPECT_EQ(got->second.id, c.want->second);
    }
}

TEST_F(ProviderStoreTest, LoadingMergesDuplicatesAndNamesUnnamed)
{
    // Once trimmed, the base URLs of "bbb" and "aaa" are the same, so the two become one. "aaa" is
    // kept although it stands second in the file. It takes over the key it lacks and the model
    // "m3", while its own "M1" stands against "dup m1"; the other's tools key is not carried over.
    write_text(file, R"({
      "bbb": {"id": "bbb", "name": "", "base_url": " https://h/v1/ ", "api_key": "dup-key",
              "models": [{"id": "m1", "name": "dup m1"}, {"id": "m3", "name": "M3"}],
              "tools_key": "lost"},
      "aaa": {"id": "aaa", "name": "", "base_url": "https://h/v1", "api_key": "",
              "models": [{"id": "m1", "name": "M1"}, {"id": "m2", "name": "M2"}]},
      "ccc": {"id": "ccc", "name": "CUSTOM", "base_url": "http://Other.Host:9/x"}
    })");
    ProviderStore store(dir);
    ASSERT_EQ(store.list_providers().size(), 2u);
    auto keeper = *store.get_provider("aaa");
    EXPECT_EQ(keeper.name, "h");
    EXPECT_EQ(keeper.api_key, "dup-key");
    EXPECT_EQ(keeper.base_url, "https://h/v1");
    ASSERT_EQ(keeper.models.size(), 3u);
    EXPECT_EQ(keeper.models[0].name, "M1");
    EXPECT_EQ(keeper.models[2].id, "m3");
    EXPECT_EQ(keeper.tools_key, "");
    // "CUSTOM" counts as unnamed when loading too. The name comes from the host, in lower case and
    // without the port 9.
    EXPECT_EQ(store.get_provider("ccc")->name, "other.host");

    auto doc = file_json();
    EXPECT_FALSE(doc.contains("bbb")) << "the merge is written at once";
    EXPECT_EQ(doc["ccc"]["name"], "other.host");

    // A clean file is left exactly as it is.
    write_text(file, R"({"p": {"id": "p", "name": "P", "base_url": "https://x"}})");
    ProviderStore clean(dir);
    EXPECT_EQ(read_text(file), R"({"p": {"id": "p", "name": "P", "base_url": "https://x"}})");
}

TEST_F(ProviderStoreTest, KeysAreProtectedOnDisk)
{
    write_text(file, R"({"p": {"id": "p", "name": "P", "api_key": "plain-from-hand", "tools_key": ""}})");
    ProviderStore store(dir);
    EXPECT_EQ(store.get_provider("p")->api_key, "plain-from-hand");
    // The patch touches only the tools key, yet the write has to protect the other key as well,
    // the one that was typed into the file as plain text and accepted on loading.
    ASSERT_TRUE(store.update_provider("p", {{"tools_key", "tools-secret"}}));

    std::string text = read_text(file);
    EXPECT_EQ(text.find("plain-from-hand"), std::string::npos);
    EXPECT_EQ(text.find("tools-secret"), std::string::npos);
    auto doc = file_json();
    EXPECT_TRUE(protect::is_protected(doc["p"]["api_key"].get<std::string>()));
    EXPECT_EQ(doc["p"]["tools_base_url"], "");
    struct stat st {};
    stat(file.c_str(), &st);
    // The mask drops the bits for the file type. What is left must allow reading and writing to
    // the owner alone, whatever mode the file written by hand had.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second store has only the file and the key file to go by, so equal values here show that
    // both keys survive the round trip.
    ProviderStore again(dir);
    EXPECT_EQ(again.get_provider("p")->api_key, "plain-from-hand");
    EXPECT_EQ(again.get_provider("p")->tools_key, "tools-secret");
}

TEST_F(ProviderStoreTest, AKeyThatCannotBeUnprotectedIsKeptByteForByte)
{
    {
        ProviderStore store(dir);
        auto p = *store.create_provider("P", "https://h", "machine-a-key");
        ASSERT_TRUE(store.update_provider(p.id, {{"tools_key", "machine-a-tools"}}));
    }
    auto before = file_json();
    // The provider's record went out of scope with the block; the file holds just this one, so its
    // id is read from there.
    std::string id = before.begin().key();
    fs::remove_all(tmp.path() / "user-config");  // the key file is lost

    // The capture surrounds the constructor because the warning is given while loading.
    testing::internal::CaptureStderr();
    ProviderStore store(dir);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot be unprotected"), std::string::npos) << err;
    EXPECT_EQ(store.get_provider(id)->api_key, "");
    EXPECT_EQ(store.get_provider(id)->tools_key, "");

    // Each of these two writes must put the kept protected text back. Writing the empty keys held
    // in memory would destroy keys that become readable again once the old key file is restored.
    ASSERT_TRUE(store.add_model(id, "m", "M"));
    ASSERT_TRUE(store.update_provider(id, {{"name", "Renamed"}}));
    auto after = file_json();
    EXPECT_EQ(after[id]["api_key"], before[id]["api_key"]);
    EXPECT_EQ(after[id]["tools_key"], before[id]["tools_key"]);

    // A new key replaces the kept text.
    ASSERT_TRUE(store.update_provider(id, {{"api_key", "machine-b-key"}}));
    EXPECT_NE(file_json()[id]["api_key"], before[id]["api_key"]);
    EXPECT_EQ(ProviderStore(dir).get_provider(id)->api_key, "machine-b-key");
    // The kept text is tracked for each key on its own: replacing one leaves the other exactly as
    // it was.
    EXPECT_EQ(file_json()[id]["tools_key"], before[id]["tools_key"]);
}

TEST_F(ProviderStoreTest, AnUnreadableFileIsSetAside)
{
    // This is valid JSON, but the model has no name, and that one record is enough for the whole
    // file to be refused.
    const std::string bad = R"({"p": {"id": "p", "name": "P", "models": [{"id": "m"}]}})";
    write_text(file, bad);
    testing::internal::CaptureStderr();
    ProviderStore store(dir);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(store.list_providers().empty());
    // Deleting writes the file even for an unknown id, so this is the moment at which the refused
    // content would be lost if it had not been set aside.
    ASSERT_TRUE(store.delete_provider("p"));
    int aside = 0;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("providers.json.corrupt-")) {
            ++aside;
            EXPECT_EQ(read_text(e.path()), bad);
        }
    EXPECT_EQ(aside, 1);
}

TEST_F(ProviderStoreTest, AFailedWriteIsReportedAndChangesNothing)
{
    ProviderStore store(dir);
    auto p = *store.create_provider("P", "https://h", "");
    // A regular file takes the place of the directory, so nothing can be created beneath it.
    // Unlike removing permissions, this also fails for root.
    fs::remove_all(dir);
    write_text(dir, "");
    EXPECT_FALSE(store.create_provider("Q", "https://q", ""));
    EXPECT_FALSE(store.add_model(p.id, "m", "M"));
    // The store must match what is on disk after a failure: neither the new provider nor the new
    // model may stay in memory.
    EXPECT_EQ(store.list_providers().size(), 1u);
    EXPECT_TRUE(store.get_provider(p.id)->models.empty());
}

TEST_F(ProviderStoreTest, TwoProcessesKeepBothChanges)
{
    constexpr int kEach = 15;
    // The parent's store is built and the shared provider written before the fork, so the child
    // can load it. From then on the two have separate memory and meet only in the file; a store
    // that wrote back just its own view would drop the other's changes.
    ProviderStore parent(dir);
    auto shared = *parent.create_provider("Shared", "https://shared", "");
    pid_t pid = fork();
    if (pid == 0) {
        ProviderStore child(dir);
        bool good = true;
        for (int i = 0; i < kEach; ++i) {
            // The base URLs differ in each round and between the processes, so none of these
            // providers is merged with another. After a first failure the remaining calls are
            // skipped.
            good = good && child.create_provider("c", "https://child/" + std::to_string(i), "ck").has_value();
            good = good && child.add_model(shared.id, "child-" + std::to_string(i), "").has_value();
        }
        // The child reports by its exit status, since a failed check there would not reach the
        // parent's test result. Leaving with _exit skips the destructors, so the child does not
        // remove the temporary directory under the parent, and it does not go on to run further
        // tests.
        _exit(good ? 0 : 1);
    }
    for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(parent.create_provider("p", "https://parent/" + std::to_string(i), "pk"));
        ASSERT_TRUE(parent.add_model(shared.id, "parent-" + std::to_string(i), ""));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A fresh store reads the final file, as the parent's memory may lack what the child wrote
    // last. The providers are 15 from each process and the shared one, 31 in all; the shared one
    // has 30 models.
    ProviderStore merged(dir);
    EXPECT_EQ(merged.list_providers().size(), 2u * kEach + 1);
    EXPECT_EQ(merged.get_provider(shared.id)->models.size(), 2u * kEach);
}
