#pragma once
// A published skill for a web app that the Secretary is about to learn:
// the best match of the store's catalogue, the download of its archive and
// its installation into the company's skills folder.
//
//   auto match = co_await find_webapp_skill(app.id, app.title, app.url);
//   if (match && match->official) {
//       auto bytes = co_await download_store_archive(match->name);
//       if (bytes) auto folder = co_await install_webapp_skill(handle, company, match->name, *bytes, endpoint);
//   }
//
// The installation unpacks into a temporary folder first and moves the skill
// into place only once it holds a valid SKILL.md; a skill of that name that
// the store did not install is never replaced, and a failure (the setup
// included) leaves the skills folder as it was.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "addonstore/handle.hpp"
#include "addonstore/matching.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "llm/endpoint.hpp"

namespace pelunox::addonstore {

// The marker file that a store installation leaves in the skill's folder:
// {"name": item, "version": version}. Its presence is what lets a later
// installation replace the folder.
inline constexpr std::string_view kStoreMarker = ".store-item.json";

// The catalogue item (type empty or "skill") that scores best against the
// app's slugs; the first of equal scores wins. None for every problem: no
// slug, the store unreachable (8 s limit), a status outside 2xx, a body
// that is not a JSON object with a "skills" (else "addons") array.
Awaitable<std::optional<WebappSkillMatch>> find_webapp_skill(std::string id, std::string title, std::string url);

// The archive of a store item: "store unreachable: ...", "store http
// <status>" or "download failed: ..." when it cannot be had.
Awaitable<Result<std::string>> download_store_archive(std::string name);

// Installs the archive as the company's skill `name` and returns its
// folder. Refuses an unusable name, an archive with an entry that would
// leave the folder or is a link, an archive without a valid SKILL.md at its
// root, one that unpacks beyond the limits, and a folder of that name that
// did not come from the store; a setup that cannot start undoes the
// installation. A skill whose env asks for a setup has it run in the
// background by `endpoint` (the default model). Announces "skill.installed".
Awaitable<Result<std::filesystem::path>> install_webapp_skill(std::shared_ptr<const AddonHandle> state,
                                                              std::string company, std::string name, std::string bytes,
                                                              llm::ModelEndpoint endpoint);
// The same over a handle built here from the root.
template <OtherThan<AddonHandle> Root>
Awaitable<Result<std::filesystem::path>> install_webapp_skill(const std::shared_ptr<Root>& root, std::string company,
                                                              std::string name, std::string bytes,
                                                              llm::ModelEndpoint endpoint)
{
    return install_webapp_skill(share_handle<AddonHandle>(root), std::move(company), std::move(name), std::move(bytes),
                                std::move(endpoint));
}

}  // namespace pelunox::addonstore
