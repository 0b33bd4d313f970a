#pragma once
// The parts of sending a local file into a web app that do not depend on the
// channel: the file checks, the MIME type by extension, and the two routes
// through the app's learned skill (its protocol-server action with the file
// as Base64, and its in-page send_file adapter with the file put into the
// page's file input).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"
#include "skills/skill.hpp"

namespace pelunox::secretary::send {

namespace asio = boost::asio;
using browser_automation::backend::CdpBackend;

// The largest file a send takes; the network route holds it in memory
// twice (as read and as Base64).
inline constexpr std::uintmax_t kMaxSendFileBytes = 100ull * 1024 * 1024;

// Nothing when `path` may be sent: an absolute path of an existing regular
// file, outside `data_dir` (the system's own records, keys and settings),
// and at most `max_bytes` long. Symbolic links are followed before the
// data directory is compared. The file is not opened.
Result<void> check_send_file(const std::filesystem::path& data_dir, const std::string& path,
                             std::uintmax_t max_bytes = kMaxSendFileBytes);

// The MIME type by the extension of the path's last component (lower-cased):
// the common text, image, audio, video and archive types, else
// "application/octet-stream".
std::string guess_mime(std::string_view path);

// The last component of the path; empty when there is none or it is not
// valid UTF-8.
std::string file_name_of(std::string_view path);

// The "type" member of a resolve_peer answer as a signed whole number; 1
// when it is missing, not an integer or out of range.
std::int64_t peer_type_of(const Json& answer);

// The protocol-server route: the skill's resolve_peer adapter names the
// peer, the file is read (at most kMaxSendFileBytes) and handed to the
// skill's server action "send_file" as Base64 with the session material.
Awaitable<Result<std::string>> send_file_via_network(SecretaryHandle state, std::shared_ptr<CdpBackend> backend,
                                                     WebApp app, skills::Skill skill, std::string to, std::string path,
                                                     std::string caption);

// The in-page route: the skill's send_file adapter prepares the chat
// ("prepare"), the file goes into the page by the file chooser or the file
// input the adapter names, and the adapter finishes the send ("confirm").
Awaitable<Result<std::string>> send_file_via_skill(std::shared_ptr<CdpBackend> backend, WebApp app, skills::Skill skill,
                                                   std::string to, std::string path, std::string caption);

}  // namespace pelunox::secretary::send
