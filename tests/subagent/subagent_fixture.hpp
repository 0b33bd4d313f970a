#pragma once
// Subagents over the whole stack: the chat API on a real socket with its
// event loop, a scripted OpenAI-compatible provider as the default model, a
// git repository made with Debian's git as the orchestrator's folder, and
// parallel development switched on.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "stores/settings_store.hpp"
#include "stores/subagent_registry.hpp"
#include "subagent/run.hpp"
#include "support/git_repo.hpp"

namespace pelunox::subagent::testing {

using models::ProposalStatus;
using models::SubagentProposal;
using test::eventually;

// A gate the provider's step can wait on: the subagent's turn stalls in its
// model request until the test opens it.
class Gate {
public:
    void wait()
    {
        std::unique_lock lock(mu_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    void open()
    {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }
    bool someone_waits()
    {
        std::lock_guard lock(mu_);
        return waiting_ > 0;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int waiting_ = 0;
    bool open_ = false;
};

struct SubagentWorld {
    SubagentWorld() { start(); }
    // With the data folder made in `data_under`.
    explicit SubagentWorld(const std::filesystem::path& data_under) : api(data_under) { start(); }
    void start()
    {
        provider.register_with(*api.app);
        set_mode("parallel");
        repo.commit("base", {{"README.md", "hello\n"}, {"notes.txt", "one\n"}});
        parent = api.new_session();
    }
    // Lets stalled turns end and waits for every run to settle, so no run
    // outlives the repository or the provider.
    ~SubagentWorld()
    {
        gate.open();
        eventually([&] {
            for (const auto& p : api.app->subagent_proposals->list())
                if (p.status == ProposalStatus::Running)
                    return false;
            return true;
        });
    }

    void set_mode(const std::string& mode) { (void)api.app->settings().lock()->set_dev_mode(mode); }

    template <typename T>
    T sync(boost::asio::awaitable<T> a)
    {
        return boost::asio::co_spawn(api.io, std::move(a), boost::asio::use_future).get();
    }

    Result<SubagentProposal> spawn(const std::string& task, std::optional<std::string> dir = std::nullopt)
    {
        return sync(spawn_subagent_retry(api.state, parent, dir.value_or(repo.path().string()), task, "build",
                                         std::nullopt));
    }

    // The subagent's next step writes the file, the one after answers "done".
    void script_write(const std::string& path, const std::string& content)
    {
        provider.script({"write_file", {{"path", path}, {"content", content}}});
        provider.script({"final_answer", {{"answer", "done"}}});
    }
    // The next step stalls until the gate opens, then answers.
    void script_stall()
    {
        provider.script_with([this](const std::string&) {
            gate.wait();
            return test::ModelCall{"final_answer", {{"answer", "late"}}};
        });
    }

    SubagentProposal proposal(const std::string& id) { return *api.app->subagent_proposals->get(id); }

    // Waits until the proposal has left running and answers it.
    SubagentProposal settled(const std::string& id)
    {
        EXPECT_TRUE(eventually([&] { return proposal(id).status != ProposalStatus::Running; }));
        return proposal(id);
    }

    // A spawned proposal that has become ready after writing the file.
    SubagentProposal ready_with(const std::string& path, const std::string& content)
    {
        script_write(path, content);
        auto p = spawn("write " + path);
        EXPECT_TRUE(p) << (p ? "" : p.error().to_string());
        auto done = settled(p->id);
        EXPECT_EQ(done.status, ProposalStatus::Ready) << done.error.value_or("");
        return done;
    }

    bool worktree_listed(const std::string& path)
    {
        return repo.git({"worktree", "list", "--porcelain"}).find(path) != std::string::npos;
    }
    bool ref_exists(const std::string& ref) { return repo.run({"rev-parse", "--verify", "--quiet", ref}).status == 0; }

    test::ChatApi api;
    // Before the provider: its server thread may still be leaving wait().
    Gate gate;
    test::ChatProvider provider{"openai"};
    test::GitRepo repo;
    std::string parent;
};

}  // namespace pelunox::subagent::testing
