#pragma once
// The texts that tie a Secretary web app (company, app id) to its channel,
// its secrets, its registries and its browser profile, and the way back from
// a channel or workspace to the app. Every place that forms or splits such a
// text goes through these functions so that all of them agree.
//
// App ids come from outside (requests, files); before one becomes part of a
// key, a channel id, a secret name or a folder it must pass valid_app_id.
// The functions that form such texts answer nothing for an id that does not.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "connectors/forward.hpp"
#include "secretary/core/forward.hpp"

namespace pelunox::secretary {

// The alphabet of app ids as the add-app flow makes them: 1 to 128 of
// a-z, 0-9 and "-". Nothing that could leave a folder or split a key.
bool valid_app_id(std::string_view app_id);
inline constexpr std::size_t kMaxAppIdLength = 128;

// Whether the company text names the default company (normalised "default").
bool is_default_company(std::string_view company);

// Default company: the app id; other: sanitised company id + "/" + app id.
std::optional<std::string> app_scope_key(std::string_view company, std::string_view app_id);
// "secretary-" + app id, or "secretary-" + sanitised id + "-" + app id.
std::optional<std::string> channel_id_for(std::string_view company, std::string_view app_id);
// Name of the app password in the secrets store: "secretary-app-" + app id,
// or "secretary-app-" + sanitised id + "-" + app id.
std::optional<std::string> secret_key_for(std::string_view company, std::string_view app_id);
// Name of the app's session token in the secrets store:
// "secretary-session-" + app id, or with sanitised id + "-" before it.
std::optional<std::string> session_secret_key_for(std::string_view company, std::string_view app_id);

// Owner pair of a Secretary channel or key: (company id, app id).
using AppOwner = std::pair<std::string, std::string>;

// (normalised company, app id) of an app scope key: the text before the
// first "/" is the company ("default" when there is none or it is blank).
AppOwner split_owner_key(std::string_view key);

// The company of a Secretary workspace ("builtin-secretary" is the default
// company, "builtin-secretary-" + id another); nothing for other ids.
std::optional<std::string> company_of_workspace(std::string_view workspace_id);

// (company, app id) read from the channel alone: config "webapp" (empty when
// not a string), company from config "company", else from the workspace,
// else "default".
AppOwner channel_scope(const connectors::Channel& channel);

// channel_scope, but a channel that names no company at all (no "company"
// key, not in a Secretary workspace) is given the company that holds the app.
AppOwner channel_owner(const SecretaryManager& manager, const connectors::Channel& channel);

// The app of the channel's owner (company_id set to the normalised company),
// or nothing.
std::optional<WebApp> app_for_channel(const SecretaryManager& manager, const connectors::Channel& channel);

}  // namespace pelunox::secretary
