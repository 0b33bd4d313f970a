#pragma once
// A skills folder in a temporary data directory with endpoint skills written
// into it, and helpers that call their endpoints on the real script engine.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "skills/server/endpoint_skill.hpp"
#include "skills/server/evaluation.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {

class SkillsFolder {
public:
    // The default company's folder, or "skills-<suffix>".
    explicit SkillsFolder(const std::string& suffix = "")
        : skills_dir_(tmp_.path() / "config" / "ai" / (suffix.empty() ? "skills" : "skills-" + suffix))
    {
        std::filesystem::create_directories(skills_dir_);
    }

    const std::filesystem::path& dir() const { return skills_dir_; }
    const std::filesystem::path& data_dir() const { return tmp_.path(); }

    // A skill folder with one file per endpoint and an optional lib.js.
    skills::server::EndpointSkill skill(const std::string& name, const std::map<std::string, std::string>& endpoints,
                                        std::optional<std::string> lib = std::nullopt,
                                        std::vector<std::string> allowed_origins = {}) const
    {
        std::filesystem::path folder = skills_dir_ / name;
        std::filesystem::create_directories(folder / "server" / "endpoints");
        for (const auto& [endpoint, source] : endpoints)
            write_text(folder / "server" / "endpoints" / (endpoint + ".js"), source);
        if (lib)
            write_text(folder / "server" / "lib.js", *lib);
        return skills::server::EndpointSkill{name, folder, std::move(allowed_origins)};
    }

private:
    TempDir tmp_;
    std::filesystem::path skills_dir_;
};

// One call of `endpoint` with `args`, on a thread of its own, within the
// given time limit.
inline Result<Json> call(const skills::server::EndpointSkill& skill, const std::string& endpoint,
                         Json args = Json::object(),
                         std::chrono::milliseconds time_limit = skills::server::kDefaultCallTimeLimit)
{
    skills::server::CallInputs in;
    in.skill = skill;
    in.name = endpoint;
    in.args = std::move(args);
    in.time_limit = time_limit;
    return skills::server::run_endpoint_call(std::move(in));
}

// The answer of a one-endpoint skill whose endpoint body is `body`.
inline Result<Json> run_body(const SkillsFolder& folder, const std::string& body,
                             std::vector<std::string> allowed_origins = {})
{
    static int counter = 0;
    auto skill = folder.skill("s" + std::to_string(++counter), {{"e", body}}, std::nullopt, std::move(allowed_origins));
    return call(skill, "e");
}

}  // namespace pelunox::test
