#pragma once
// The persistent key-value state of a skill: one JSON file per skill, its
// top-level members namespaces ("skill" for calls without a channel, "ch:"
// and the channel id for a channel's calls), each an object of keys chosen by
// the skill's scripts.
//
// The file lies in "skill-state" of the data directory's config folder (the
// third ancestor of the skill's folder): "<name>.json" for the default
// company's skills, "<skills folder>/<name>.json" for another company's, so
// one company's skill never reads another's tokens. Every load-modify-save
// runs under one process-wide lock per file; writes go through a temporary
// file of their own, flushed and renamed, with mode 0600.
//
// Members keep their order: a new key goes to the end, a replaced value
// keeps its place, and a removed key's place is taken by the namespace's
// last key. No operation reports an error: a missing or broken file reads as
// an empty object, and a failed write leaves the previous file.

#include <filesystem>
#include <string_view>

#include "core/json/json.hpp"
#include "skills/server/endpoint_skill.hpp"

namespace pelunox::skills::server {

std::filesystem::path skill_state_path(const EndpointSkill& skill);

// The state, after moving a legacy "server/state.json" of the skill folder
// into place when the state file is missing.
Json skill_state_load(const EndpointSkill& skill);

// Merges the top-level members of `state` into the file's current state
// (replaced in place or appended; namespaces the file has and `state` lacks
// stay) and writes it back.
void skill_state_save(const EndpointSkill& skill, const Json& state);

// Sets `key` in namespace `ns` (created at the end when missing); null
// removes the key. The file is written in every case.
void skill_state_set_namespaced(const EndpointSkill& skill, std::string_view ns, std::string_view key,
                                const Json& value);

}  // namespace pelunox::skills::server
