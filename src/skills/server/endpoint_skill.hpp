#pragma once
// What the skill servers need of one skill: its name, its folder and the
// origins its web-app adapter lets endpoint scripts reach. The supervisor
// builds it from the catalogue's record; everything below the supervisor
// (endpoint evaluation, the host object, the embedded server, the state
// store) works on this view alone.

#include <filesystem>
#include <string>
#include <vector>

#include "skills/endpoints.hpp"

namespace pelunox::skills::server {

struct EndpointSkill {
    std::string name;
    // The skill's folder, inside its company's skills folder.
    std::filesystem::path dir;
    // Serialised origins ("https://example.com", "ws://127.0.0.1:9000");
    // empty refuses every origin.
    std::vector<std::string> allowed_origins;

    // The skills folder the skill belongs to (one per company).
    std::filesystem::path skills_dir() const { return dir.parent_path(); }
    // Names one skill of one company: the skills folder and the name. Two
    // companies' skills of the same name never share a key.
    std::string owner_key() const { return embedded_key(dir, name); }
};

}  // namespace pelunox::skills::server
