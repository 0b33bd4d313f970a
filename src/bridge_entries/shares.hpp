#pragma once
// Instance shares: the requests this installation sends about shares
// (connect to another installation's share, answer a request to its own,
// end a connection, list the connections) and what it does with the
// answers that grant, deny or end a connection.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_entries/session.hpp"
#include "connectors/manager.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/retry.hpp"

namespace pelunox::bridge_entries {

// Each request is queued on the live session and returns at once: "bridge
// not connected" without one, "bridge send failed" once its writer ended.
// Answers come later as frames from the relay.

// Asks to connect to the share with this key, as this installation.
Result<void> request_connect(const std::filesystem::path& data_dir, connectors::ConnectorManager& connectors,
                             const std::string& share_key);
// The owner's answer to a waiting request, which leaves the waiting list
// once the answer is on its way. An id that is not waiting (never made,
// answered, withdrawn or expired) sends nothing and fails with
// kNoSuchRequest.
inline constexpr std::string_view kNoSuchRequest =
    "no share request with this id is waiting: it was answered, withdrawn or expired, or never made";
// An approval is remembered (see handle_connect_request).
Result<void> confirm_connection(const std::filesystem::path& data_dir, connectors::ConnectorManager& connectors,
                                const std::string& request_id, bool approved);
// Ends a requester's connection to this installation's share, then gives
// the share a new API secret (and, on the live session, entries with it).
Result<void> disconnect_remote(const std::filesystem::path& data_dir, connectors::ConnectorManager& connectors,
                               const std::string& requester_service);
Result<void> list_connections(connectors::ConnectorManager& connectors);

// This installation's id as the relay and other installations know it.
std::string installation_id(const std::filesystem::path& data_dir);

// The "share.connect" frame for this installation's configuration.
Json share_connect_frame(const std::filesystem::path& data_dir, const std::string& share_key);

// "share.connect_granted": the owner's share becomes known and the active
// remote, as long as a connection was asked for; an unasked grant changes
// nothing. A grant marked "resumed" renews a share granted before (found by
// its installation id) with the entries the owner has now; remote mode
// follows it to the owner's service name without being switched on.
void handle_share_granted(RelayContext& ctx, const Json& frame);

// The shares granted to this installation outlive its restart: each grant
// and each end of one writes them to granted_shares.json in the data folder
// (the share's API secret and the key it was granted with protected as
// bridge.json's secrets are), and the supervisor's start takes them back as
// shares waiting to be taken up again ("reconnecting"), each asked for again
// with its key. A file that cannot be read (or a secret that cannot be
// opened here) is said in the log and leaves the shares as they are.
inline constexpr std::string_view kGrantedSharesFile = "granted_shares.json";
void save_granted_shares(const std::filesystem::path& data_dir, connectors::BridgeRegistry& registry);
void load_granted_shares(const std::filesystem::path& data_dir, connectors::BridgeRegistry& registry);

// The shares granted before are kept, marked "reconnecting", when a session
// ends: the next session asks for each again (resume_frames) and remote
// mode answers "the remote manager is reconnecting" meanwhile.
void mark_shares_reconnecting(connectors::BridgeRegistry& registry);
std::vector<Json> resume_frames(const std::filesystem::path& data_dir, connectors::BridgeRegistry& registry);
// "share.list_reply": the relay's list, plus the shares still being taken up
// again that it does not hold yet.
void take_listed_shares(connectors::BridgeRegistry& registry, std::vector<Json> listed);

// When each share asked for again is asked once more: at once when it
// starts being asked for, then `first` after that, then twice as long each
// time (at most `most`), until it is granted, declined or no longer waits.
// Neither an answer nor a refusal of the relay moves the times: an owner that
// is off the relay for long is asked ever less often, and once back it gets
// the next ask that is due. One schedule per session, used on its loop.
class AskAgainSchedule {
public:
    using Clock = std::chrono::steady_clock;
    explicit AskAgainSchedule(std::chrono::milliseconds first,
                              std::chrono::milliseconds most = std::chrono::minutes(5));

    // Whether the share of this service is asked for now. `afresh`: it is not
    // being asked for yet (granted since, or new on this session): its
    // schedule starts over and the ask goes now. Otherwise: when its next
    // ask is due, and the one after that is set.
    bool due(const std::string& service, bool afresh, Clock::time_point now);

private:
    struct Next {
        Clock::time_point at;
        retry::Backoff waits;
    };
    retry::Policy policy_;
    std::map<std::string, Next> next_;
};

// On a relay that does not take shares up again itself: every share still
// waiting after the relay's list (listed without entries, or not at all) is
// asked for again with the key it was granted with, when `schedule` says so.
// The frames to send; the share says so in "asking_again".
inline constexpr std::string_view kAskingAgain = "the relay did not give the share back: asking the owner for it again";
inline constexpr std::string_view kOwnerToConfirm =
    "asked the owner for the share again: the owner has to confirm the connection";
inline constexpr std::string_view kOwnerDeclined = "the owner declined the connection";
std::vector<Json> ask_again_frames(const std::filesystem::path& data_dir, connectors::BridgeRegistry& registry,
                                   AskAgainSchedule& schedule,
                                   AskAgainSchedule::Clock::time_point now = AskAgainSchedule::Clock::now());
// "share.connect_pending": a share asked for again waits for the owner.
void handle_share_pending(RelayContext& ctx, const Json& frame);

// "share.connect_request": another installation asks to connect to this
// one's share; it waits for the user's answer. A requester asks once at a
// time: a request of the same installation (the same service and instance
// id) still waiting is replaced by the new one, which the relay now waits
// on, with the event that says so. A request whose id is already waiting is
// not listed twice.
// A request of an installation that this one's user granted a connection
// before (the same service and instance id) carries "granted_before": the
// name it had then and when it was granted ("at", RFC 3339), so that the
// user sees that it asks to reconnect. The grants given are kept in
// given_grants.json in the data folder (no secret in them); the last one of
// each installation.
inline constexpr std::string_view kAskedAgain = "the same installation asked again";
inline constexpr std::string_view kGivenGrantsFile = "given_grants.json";
void handle_connect_request(RelayContext& ctx, const Json& frame);

// "share.connect_cancelled": a waiting request left the relay (replaced,
// expired, its requester gone, or no longer known there).
void handle_request_cancelled(RelayContext& ctx, const Json& frame);
// Every waiting request leaves the list, each with the event that says so.
void end_pending_requests(RelayContext& ctx, const std::string& reason);
// "share.connect_denied": the request is answered. A share asked for again
// that the owner declines (the answer names the owner) is gone; one refused
// before its request reached the owner is asked for again on its schedule.
void handle_share_denied(RelayContext& ctx, const Json& frame);
// "share.disconnected": remote mode ends when the ended connection is the
// one it works against.
void handle_share_disconnected(RelayContext& ctx, const Json& frame);
// "share.owner_offline": the owner of a granted share left the relay; the
// share waits, marked "reconnecting", for the owner to publish it again.
void handle_share_owner_offline(RelayContext& ctx, const Json& frame);

}  // namespace pelunox::bridge_entries
