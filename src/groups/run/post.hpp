#pragma once
// Posting into a team room. post_message stores a message from a named
// sender, announces it (group.message.new to the room's stream, relayed
// globally, and once more on the global channel) and, by the role, the
// silent flag and the room's staff streak, starts a room turn in the
// background. A message that could not be appended is neither announced
// nor answered: the caller gets the error.
//
//   auto posted = run::post_message(state, "r1", "admin", "admin", "Plan the week", Json::object());
//
// Also here: render fills ${name} placeholders of a template from a JSON
// object; resolve takes a path against a workspace's folder.

#include <memory>
#include <string>

#include "chat/runtime.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "groups/handle.hpp"
#include "groups/types/message.hpp"

namespace pelunox::groups::run {

Result<GroupMessage> post_message(const chat::ChatRuntime& api, const std::string& group_id, const std::string& role,
                                  const std::string& author, const std::string& content, Json meta);

// A silent note of the system (see groups/system_note.hpp).
Result<GroupMessage> post_system_note(const GroupHandle& app, const std::string& group_id, const std::string& content,
                                      Json meta);

// Each ${name} (name trimmed, a dot part of the name) becomes the member of
// that name of `values`: a string's text, any other value's compact JSON,
// nothing when missing. Values that are not an object fill nothing.
std::string render(std::string_view tmpl, const Json& values);

// An absolute path unchanged; else joined to the workspace's folder, or to
// "." when the workspace is unknown or has no folder.
std::string resolve(const GroupHandle& app, const std::string& workspace_id, const std::string& path);

}  // namespace pelunox::groups::run
