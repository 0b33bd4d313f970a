#pragma once
// The default setup document of a skill ("setup.md"), written from the
// package names listed in the fenced blocks of its SKILL.md's
// "## Dependencies" section.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::skills {

// The package names and version specifiers of the "## Dependencies" fences,
// first-seen order, each once. Installer words ("pip", "install", "python
// -m"), options and their values, and anything that is not a package name or
// specifier (shell text, paths, URLs) are left out.
std::vector<std::string> extract_dependencies(std::string_view skill_md);

// The setup document for those names (a generic one when there are none).
std::string setup_md_text(const std::vector<std::string>& dependencies);

// Writes "setup.md" into the folder from its SKILL.md; nothing happens when
// SKILL.md cannot be read. Write failures are ignored.
void generate_setup_md(const std::filesystem::path& skill_dir);

// True for a package name with optional extras and version constraints
// ("requests", "uvicorn[standard]", "numpy>=1.26,<2").
bool is_package_specifier(std::string_view token);

}  // namespace pelunox::skills
