#pragma once
// What the learning and authoring steps read about an app beyond its own
// record: the manager's number and whether the app is social.

#include <string>

#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"

namespace pelunox::secretary::pipeline {

// The manager's mobile number from the Secretary configuration of the
// app's company, or "(not set yet)" when it is blank.
std::string boss_number(const SecretaryHandle& state, const WebApp& app);

// usage "social": yes; usage "work": no; otherwise kind "social" or
// "messenger".
bool is_social(const WebApp& app);

}  // namespace pelunox::secretary::pipeline
