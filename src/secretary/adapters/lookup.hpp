#pragma once
// Small helpers around an app's learned skill: finding the skill that
// serves the app, what its inbox reader declares, the session token in the
// session material, call arguments as (name, text) pairs and the script
// that installs the skill's page observer. None of them touches a browser.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"
#include "skills/skill.hpp"

namespace pelunox::secretary::adapter {

// The app's learned skill: "webapp-" + the app id, then "webapp-" + each
// candidate slug of the app, in the app's company; the first that has
// adapter.json and serves the app's host.
std::optional<skills::Skill> find_adapter_skill(const SecretaryHandle& state, const WebApp& app);

// Whether the adapter was made for the app at `url`: its home's host or one
// of its API hosts equals the URL's host (ASCII case ignored).
bool skill_serves_app(const skills::WebAdapter& adapter, std::string_view url);

// monitors.inbox.adapter when declared and not empty.
std::optional<std::string> inbox_adapter_rel(const skills::Skill& skill);

// ("platform-id", true), ("name-hash", false) or ("undeclared", false).
std::pair<std::string, bool> inbox_uid_contract(const skills::Skill& skill);
// Makes the contract of each app's adapter skill the one the input entries
// show for its channel in this application ("undeclared" for an app without
// a skill).
void install_inbox_contracts(const SharedSecretary& state);

// The session token of the material: "token", "access_token", "accessToken",
// "jwt", then the cookies "access_token", "token", "jwt", "session"; the
// first non-blank text, trimmed.
std::optional<std::string> primary_token(const Json& material);

// One (key, value text) pair per member of an object, in order; strings as
// they are, everything else as compact JSON. Not an object: no pairs.
std::vector<std::pair<std::string, std::string>> flatten_args(const Json& args);

// The run wrapper of the skill's observer script, or nothing when it
// declares none or the script cannot be read.
std::optional<std::string> observer_install_js(const skills::Skill& skill);

}  // namespace pelunox::secretary::adapter
