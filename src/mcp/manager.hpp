#pragma once
// McpManager: the one registry of MCP servers of the process. It holds the
// configurations read from the configuration folder, the connected clients
// and the recorded connection failures, derives each server's status,
// lists what the connected servers offer, runs the connection pass once in
// its life, reconnects one server by name, and routes tool calls by their
// offered names. A server whose connection died (its process exited, it
// cannot be reached, it forgot the session) is dropped as soon as anything
// looks at it: it reads "disconnected (<reason>)", its tools are no longer
// offered, and it is connected again before a turn offers its tools
// (revive_lost) or on the next call of one of them; it reads "reconnecting
// (attempt N)" while a try runs, and the tries are spaced by a backoff that
// doubles up to a cap. A call refused because the server forgot the session
// or could not be reached, before the request got to it, is sent once more
// on the new connection.
//
//   auto manager = std::make_shared<McpManager>(data_dir / "config/ai/mcp");
//   manager->reload_configs();
//   co_await manager->ensure_connected();
//   auto text = co_await manager->call_tool("mcp_files_read_file", args);

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "mcp/client.hpp"
#include "mcp/tool_names.hpp"

namespace pelunox::mcp {

// What one server's tools may put before the model: a description of at
// most kMaxToolDescription bytes, a parameter schema of at most
// kMaxToolSchema bytes (as compact JSON), and kMaxServerOffer bytes for all
// of a server's tools together; past the last, the server's further tools
// are offered by name with their top-level parameters only. A cut is said
// at the end of the description the model reads.
inline constexpr size_t kMaxToolDescription = 4096;
inline constexpr size_t kMaxToolSchema = 8192;
inline constexpr size_t kMaxServerOffer = 65536;

// Caps one offered definition; `server_used` counts the bytes the server's
// earlier definitions took and grows by this one's. Whether it cut.
bool cap_offered_tool(llm::ToolDef& def, size_t& server_used);

class McpManager {
public:
    // The access token to present to an "http" or "sse" server (its name
    // and URL), or none; errors count as none. Set by the OAuth store.
    using TokenLookup = std::function<Awaitable<std::optional<std::string>>(std::string server, std::string url)>;

    // Signs the server in again for the scopes a refused call asked for (a
    // step-up); the default opens the browser where there is one.
    using SignIn = std::function<Awaitable<Result<void>>(McpServerConfig config, std::vector<std::string> scopes)>;

    static constexpr std::chrono::seconds kConnectLimit{60};
    // Between two tries to connect a lost server again: the first wait, and
    // the cap of the doubling.
    static constexpr std::chrono::milliseconds kFirstRetry{250};
    static constexpr std::chrono::milliseconds kRetryCap{30'000};
    // How long a turn waits for its lost servers before offering its tools:
    // room for a server that restarts within a few seconds (tries at 0,
    // 0.25, 0.75, 1.75 and 3.75 s), little delay for one that stays down.
    static constexpr std::chrono::milliseconds kReviveWait{5'000};
    // How long a turn started while the first connection pass still runs
    // waits for it before offering the tools of the servers connected by
    // then.
    static constexpr std::chrono::milliseconds kFirstPassWait{3'000};
    // Step-ups in a row for one server, tool and scope set before the call
    // fails for good.
    static constexpr int kStepUps = 2;

    explicit McpManager(std::filesystem::path config_dir);

    void reload_configs();
    std::vector<std::string> server_names() const;
    size_t server_count() const;
    std::optional<McpServerConfig> config(const std::string& name) const;
    McpClientPtr client(const std::string& name) const;
    McpServerStatus server_status(const std::string& name) const;
    std::map<std::string, McpServerStatus> all_statuses() const;
    std::vector<std::pair<std::string, std::string>> failed_servers() const;
    void disconnect(const std::string& name);

    // Every tool of every connected server under its offered name; built
    // once per change of the connected servers and shared.
    std::shared_ptr<const std::vector<llm::ToolDef>> all_tool_definitions() const;
    // The definitions of one server's tools under the names offered to the
    // model, in the server's order; empty when it is not connected.
    std::vector<llm::ToolDef> offered_tools(const std::string& server) const;
    // The offered names of the server's tools whose description or schema
    // the caps below cut.
    std::vector<std::string> cut_tools(const std::string& server) const;
    std::vector<Json> list_all_prompts() const;
    std::vector<Json> list_all_resources() const;

    // Connects every configured server one after the other, the first time
    // only; later calls return at once. While that pass runs, the servers it
    // has not come to yet read "connecting…".
    Awaitable<void> ensure_connected();
    // The two halves of ensure_connected, for a caller that lets the pass
    // run apart: the claim of the first pass (the configurations it is to
    // connect, marked as connecting from now on; none when it was claimed
    // before), then the pass itself.
    std::optional<std::vector<McpServerConfig>> claim_first_pass();
    Awaitable<void> connect_pass(std::vector<McpServerConfig> configs);
    // Waits until the first connection pass has ended, at most `bound` (none
    // started yet counts as ended); the configured servers the pass had not
    // settled by then, by name.
    Awaitable<std::vector<std::string>> await_first_pass(std::chrono::milliseconds bound);
    // Connects one configuration and records the outcome; an attempt
    // (token, handshake, listings) that takes longer than the limit fails.
    Awaitable<void> connect_server(McpServerConfig config);
    // Drops the server's client and failures, then connects it again.
    Awaitable<Result<void>> connect_named(std::string name);
    // Connects again every server whose connection died, trying each one
    // whenever its backoff allows within `wait`; returns once all are back
    // or the wait is over (a try still running then counts as failed).
    Awaitable<void> revive_lost(std::chrono::milliseconds wait = kReviveWait);

    // Routes an offered name to its server and tool, falling back on the
    // longest matching "mcp_<server>_" prefix; gives the result's text, or
    // an error for a failed call or a result flagged as an error. A
    // cancelled `interrupt` ends the call at once.
    Awaitable<Result<std::string>> call_tool(std::string name, std::optional<Json> arguments,
                                             CancelToken interrupt = {});
    // call_tool for a plain thread that waits for the answer (a code
    // action's interpreter; never an I/O thread): the request is written and
    // its answer taken on the calling thread, with no trip through the
    // runtime's threads. What a failed call does next (connecting a lost
    // server again, a step-up sign-in) runs on `runtime`, as does the call
    // of a server that is not connected.
    Result<std::string> call_tool_here(std::string name, std::optional<Json> arguments, CancelToken interrupt,
                                       Executor runtime);

    // The scopes to ask for when the server is signed in again: after a call
    // was refused for want of scopes, those it named together with the ones
    // already granted; otherwise none (the sign-in discovers them).
    std::vector<std::string> step_up_scopes(const std::string& server) const;

    // For tests and for the OAuth store.
    void set_token_lookup(TokenLookup lookup);
    void set_sign_in(SignIn sign_in);
    void set_connect_limit(std::chrono::milliseconds limit);
    void register_client(const std::string& name, McpClientPtr client);

private:
    struct Route {
        McpClientPtr client;
        std::string tool;
        bool by_offered_name = false;
    };
    std::optional<Route> route(const std::string& name) const;
    struct Offer {
        ToolNameTable names;
        std::shared_ptr<const std::vector<llm::ToolDef>> definitions;
        std::map<std::string, std::vector<size_t>> by_server;  // indices into definitions
        std::vector<bool> cut;                                 // beside definitions
    };
    const Offer& offer_locked() const;
    // Drops the clients whose connection is gone, recording why.
    void drop_lost_locked() const;
    // A server that was lost and whose offered prefix the name carries.
    std::optional<std::string> lost_server_for(const std::string& name) const;
    // Tries to connect a lost server again until it is back or `deadline`
    // leaves no room for another try; whether it is connected.
    Awaitable<bool> revive(std::string server, std::chrono::steady_clock::time_point deadline);
    Awaitable<Result<std::string>> call_routed(std::string name, std::optional<Json> arguments, CancelToken interrupt,
                                               bool may_resend);
    // One try of the tool, ended by `interrupt`.
    static Awaitable<Result<CallToolResult>> attempt(McpClientPtr client, std::string tool,
                                                     std::optional<Json> arguments, CancelToken interrupt,
                                                     std::string name);
    // The text of a routed call from its first try, after what that try
    // calls for: the lost server connected again and the call sent once
    // more, a step-up sign-in, a retry under the server's own tool name.
    Awaitable<Result<std::string>> settle(std::string name, std::optional<Json> arguments, CancelToken interrupt,
                                          bool may_resend, Route chosen, Result<CallToolResult> first);
    // A call that went through: the step-up sign-ins counted for its tool
    // start again from none.
    void forget_step_ups(const Route& chosen);
    struct Revival {
        uint32_t attempts = 0;
        bool trying = false;
        std::chrono::steady_clock::time_point next_try{};
    };

    const std::filesystem::path config_dir_;
    mutable std::mutex configs_mu_;
    std::map<std::string, McpServerConfig> configs_;
    mutable std::mutex clients_mu_;
    // Mutable: a lost connection is dropped by whichever reader finds it.
    mutable std::map<std::string, McpClientPtr> clients_;
    mutable std::optional<Offer> offer_;  // rebuilt after clients change
    mutable std::map<std::string, std::string> lost_;  // server -> why it was dropped
    std::map<std::string, Revival> revivals_;          // of lost servers, under clients_mu_
    mutable std::mutex failures_mu_;
    mutable std::vector<std::pair<std::string, std::string>> failures_;
    mutable std::mutex started_mu_;
    bool connect_started_ = false;
    // The servers the first pass has yet to settle (under started_mu_).
    std::set<std::string> first_pass_left_;
    mutable std::mutex settings_mu_;
    TokenLookup token_lookup_;
    SignIn sign_in_;
    std::map<std::string, int> step_ups_;  // server, tool and scopes -> attempts in a row
    std::map<std::string, std::vector<std::string>> wanted_scopes_;  // server -> what its last refusal named
    std::chrono::milliseconds connect_limit_ = kConnectLimit;
};

}  // namespace pelunox::mcp
