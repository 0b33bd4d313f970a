/*
 * Answers a request with the confinement state that platform::confine::status() reports, copied
 * member by member into one flat JSON object whose keys match the member names. Neither the API
 * state nor the request is read. The HTTP status is 200 whatever the report says, so a caller must
 * look at the members, not at the status, to learn what holds.
 */
#include "api/confinement_routes.hpp"

#include "platform/confine.hpp"

namespace pelunox::api::confinement_routes {

Response get_confinement(const ApiState&, Request&)
{
    auto s = platform::confine::status();
    Json out = Json::object();
    out["active"] = s.active;
    out["files"] = s.files;
    out["network"] = s.network;
    out["landlock_abi"] = s.landlock_abi;
    out["hidden"] = s.hidden;
    out["kept"] = s.kept;
    out["ports"] = s.ports;
    // The key is left out when the range is empty, so its presence means there is a range, given
    // as [first, last].
    if (!s.port_range.empty())
        out["port_range"] = Json::array({s.port_range.first, s.port_range.last});
    out["reason"] = s.reason;
    out["files_reason"] = s.files_reason;
    out["network_reason"] = s.network_reason;
    out["files_how"] = s.files_how;
    out["writes"] = s.writes;
    out["writes_reason"] = s.writes_reason;
    out["writable"] = s.writable;
    out["home_read_only"] = s.home_read_only;
    out["temp"] = s.temp;
    out["temp_root"] = s.temp_root;
    out["desktop"] = s.desktop;
    out["desktop_reason"] = s.desktop_reason;
    out["covered"] = s.covered;
    out["exec"] = s.exec;
    out["exec_reason"] = s.exec_reason;
    out["ends"] = s.ends;
    out["refused_by"] = s.refused_by;
    out["arguments"] = s.arguments;
    out["sockets"] = s.sockets;
    out["capabilities"] = s.capabilities;
    out["signals"] = s.signals;
    return json_response(200, out);
}

}  // namespace pelunox::api::confinement_routes
