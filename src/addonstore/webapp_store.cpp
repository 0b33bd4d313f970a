#include "addonstore/webapp_store.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <boost/asio/this_coro.hpp>

#include "addonstore/client.hpp"
#include "addonstore/install.hpp"
#include "addonstore/install_kinds.hpp"
#include "addonstore/unzip.hpp"
#include "core/blocking.hpp"
#include "events/bus.hpp"
#include "git_internal/helper_run.hpp"
#include "packs/unpack.hpp"
#include "packs/zip_reader.hpp"
#include "platform/held_files.hpp"
#include "skills/setup_agent.hpp"
#include "skills/setup_doc.hpp"
#include "stores/files.hpp"

namespace pelunox::addonstore {

namespace fs = std::filesystem;

namespace {

// The catalogue is fetched whole once per learning run; a slow store must
// not hold the run up for long.
constexpr std::chrono::milliseconds kCatalogueLimit{8'000};

// The array of the listing: "skills", else "addons"; none otherwise.
const Json* listing_items(const Json& body)
{
    if (!body.is_object())
        return nullptr;
    for (const char* key : {"skills", "addons"})
        if (auto it = body.find(key); it != body.end() && it->is_array())
            return &*it;
    return nullptr;
}

std::string printable(std::string_view name)
{
    std::string out;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        out += u < 0x20 || u == 0x7f ? '?' : c;
    }
    return out;
}

// The unpacking passes over entries that would leave the folder and writes
// links as plain files; a skill that arrives with either is not what its
// author published, so the whole archive is refused.
Result<void> check_entries(std::string_view bytes, const packs::UnpackLimits& limits)
{
    auto reader = TRY(packs::ZipReader::open(bytes, limits.max_entries));
    for (const auto& entry : reader.entries()) {
        if (!packs::safe_entry_name(entry.name) || entry.name.starts_with('/'))
            return fail("archive entry leaves the skill folder: " + printable(entry.name));
        if (((entry.external_attributes >> 16) & S_IFMT) == S_IFLNK)
            return fail("archive entry is a link: " + printable(entry.name));
    }
    return {};
}

// A folder that holds nothing (or is missing) can take the skill.
bool empty_or_missing(const fs::path& folder)
{
    std::error_code ec;
    if (!fs::exists(folder, ec))
        return true;
    return fs::is_directory(folder, ec) && fs::is_empty(folder, ec);
}

// One installation's changes to the skills folder, so that a failure puts
// the folder back as it was: a new skill is removed, an earlier store
// installation that was set aside comes back (with its repository).
class Placement {
public:
    static constexpr std::string_view kServerState = "server/state.json";

    Placement(fs::path target, fs::path staging, fs::path previous)
        : target_(std::move(target)), staging_(std::move(staging)), previous_(std::move(previous))
    {
    }

    // Moves the staged skill into place; an earlier installation is set
    // aside, and its repository moves into the new folder so that the
    // skill's history goes on.
    Result<void> swap_in()
    {
        std::error_code ec;
        fs::remove_all(previous_, ec);
        if (!empty_or_missing(target_)) {
            fs::rename(target_, previous_, ec);
            if (ec)
                return fail("cannot set the installed skill aside: " + ec.message());
            had_previous_ = true;
        } else {
            fs::remove_all(target_, ec);
        }
        fs::rename(staging_, target_, ec);
        if (ec) {
            undo();
            return fail("cannot move the skill into place: " + ec.message());
        }
        placed_ = true;
        if (had_previous_)
            move_repository(previous_, target_);
        // The unpacking never writes a skill's server state; the installed
        // skill's own state goes on in the new folder.
        if (had_previous_)
            carry_server_state();
        return {};
    }

    void undo()
    {
        std::error_code ec;
        if (placed_) {
            if (had_previous_)
                move_repository(target_, previous_, /*replace=*/false);
            fs::remove_all(target_, ec);
            placed_ = false;
        }
        if (had_previous_) {
            fs::rename(previous_, target_, ec);
            had_previous_ = false;
        }
        fs::remove_all(staging_, ec);
    }

    const fs::path& staging() const { return staging_; }

    // The earlier installation is no longer needed.
    void commit()
    {
        std::error_code ec;
        fs::remove_all(previous_, ec);
        fs::remove_all(staging_, ec);
    }

private:
    // Moves the repository ".git" of the folder `from` into the folder `to`
    // (replacing one there, unless `replace` is false), both folders held
    // open, never through a link at their names: the model's shell can swap
    // either for a link to another folder meanwhile.
    static void move_repository(const fs::path& from, const fs::path& to, bool replace = true)
    {
        platform::UniqueFd a(platform::held::open_at(AT_FDCWD, from, O_PATH | O_DIRECTORY | O_NOFOLLOW));
        platform::UniqueFd b(platform::held::open_at(AT_FDCWD, to, O_PATH | O_DIRECTORY | O_NOFOLLOW));
        struct stat st {};
        if (!a || !b || ::fstatat(a.get(), ".git", &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        if (::fstatat(b.get(), ".git", &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!replace)
                return;
            (void)platform::held::remove_at(b.get(), ".git");
        }
        (void)::renameat(a.get(), ".git", b.get(), ".git");
    }

    // The set-aside folder's server state, a regular file reached without
    // following a link, copied into the new folder (its "server" folder had
    // and the file made there): a link the model left there names no file
    // of the user's to copy in.
    void carry_server_state() const
    {
        constexpr uint64_t beneath = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        platform::UniqueFd from(platform::held::open_at(AT_FDCWD, previous_, O_PATH | O_DIRECTORY | O_NOFOLLOW));
        if (!from)
            return;
        platform::UniqueFd in(platform::held::open_at(from.get(), std::string(kServerState),
                                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, beneath));
        struct stat st {};
        if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return;
        platform::UniqueFd to(platform::held::open_at(AT_FDCWD, target_, O_PATH | O_DIRECTORY | O_NOFOLLOW));
        const fs::path state(kServerState);
        platform::UniqueFd folder =
            to ? platform::held::folder_at(to.get(), state.parent_path().string()) : platform::UniqueFd();
        if (folder)
            (void)platform::held::replace_from(folder.get(), state.filename().string(), st.st_mode & 0777, in.get());
    }

    fs::path target_;
    fs::path staging_;
    fs::path previous_;
    bool had_previous_ = false;
    bool placed_ = false;
};

// Why the folder of `name` cannot take the store's skill, if it cannot: a
// skill there (or a skill of that name elsewhere in the catalogue) that the
// store did not install is the user's own.
std::optional<std::string> occupied(const skills::SkillManager& skills, const fs::path& target, const std::string& name)
{
    std::error_code ec;
    const bool from_store = fs::is_regular_file(target / kStoreMarker, ec);
    if (!empty_or_missing(target) && !from_store)
        return "a skill named '" + name + "' is already installed and did not come from the store";
    for (const auto& skill : skills.snapshot())
        if (skill.name == name && !skill.dir.empty() && !fs::equivalent(skill.dir, target, ec))
            return "a skill named '" + name + "' is already installed in " + skill.dir.string();
    return std::nullopt;
}

// Unpacks into a fresh staging folder and reads the skill found there.
Result<skills::Skill> stage_archive(const std::string& bytes, const fs::path& staging,
                                    const packs::UnpackLimits& limits)
{
    std::error_code ec;
    fs::remove_all(staging, ec);
    TRY(check_entries(bytes, limits));
    if (auto done = extract_zip_bytes(bytes, staging, limits); !done)
        return fail(done.error());
    auto skill = skills::parse_skill(staging);
    if (!skill)
        return fail("archive has no valid SKILL.md at root");
    return *skill;
}

// A checkpoint commit of the skill's folder, which the model can write (a
// link, a ".git" or an "objects" of its own there): the folder opened once
// and found to be the skill's own (no link at its name, inside the skills'
// folder), then committed by the git engine in its helper command, inside
// the model's confinement, where no link leads to the manager's files. A
// folder that is not the skill's own gets no checkpoint.
void checkpoint(const fs::path& target, const std::string& message)
{
    if (auto real = git_internal::own_folder(target))
        (void)git_internal::run_in_helper({{"op", "checkpoint"}, {"folder", real->string()}, {"message", message}}, {});
}

Result<void> write_marker(const fs::path& target, const std::string& name, const std::string& version)
{
    Json marker = Json::object();
    marker["name"] = name;
    marker["version"] = version;
    return stores::atomic_write_text(target / kStoreMarker, marker.dump(2) + "\n");
}

}  // namespace

boost::asio::awaitable<std::optional<WebappSkillMatch>> find_webapp_skill(std::string id, std::string title,
                                                                          std::string url)
{
    const auto slugs = webapp_skill_slugs(id, title, url);
    if (slugs.empty())
        co_return std::nullopt;
    auto executor = co_await boost::asio::this_coro::executor;
    http::ClientOptions options;
    options.timeout = std::min(kCatalogueLimit, kStoreTimeLimit);
    http::Client client(executor, std::move(options));
    http::Request req;
    req.url = store_base() + "/skills/";
    auto got = co_await client.fetch(std::move(req));
    if (!got || got->status < 200 || got->status > 299)
        co_return std::nullopt;
    auto body = parse_json(got->body);
    if (!body)
        co_return std::nullopt;
    const Json* items = listing_items(*body);
    if (!items)
        co_return std::nullopt;

    std::optional<WebappSkillMatch> best;
    for (const auto& element : *items) {
        auto item = StoreSkillItem::from_json(element);
        if (!item || (!item->type.empty() && item->type != "skill"))
            continue;
        const auto score = webapp_match_score(*item, slugs);
        if (score < 1 || (best && score <= best->score))
            continue;
        best = WebappSkillMatch{item->name, item->description, item->version, item->isOfficial, score};
    }
    co_return best;
}

boost::asio::awaitable<Result<std::string>> download_store_archive(std::string name)
{
    auto executor = co_await boost::asio::this_coro::executor;
    auto client = http_client(executor);
    http::Request req;
    req.url = item_url(name) + "/download";
    auto sent = co_await client->send(std::move(req));
    if (!sent)
        co_return fail("store unreachable: " + http::describe(sent.error(), kStoreWords));
    const int status = sent->status();
    if (status < 200 || status > 299)
        co_return fail("store http " + std::to_string(status));
    auto body = co_await sent->read_all(kMaxDownload);
    if (!body)
        co_return fail("download failed: " + http::describe(body.error(), kStoreWords));
    co_return std::move(*body);
}

boost::asio::awaitable<Result<fs::path>> install_webapp_skill(std::shared_ptr<const AddonHandle> state,
                                                              std::string company, std::string name, std::string bytes,
                                                              llm::ModelEndpoint endpoint)
{
    if (!valid_item_name(name))
        co_return fail("invalid skill name '" + printable(name) + "'");
    auto skills = state->skills_for_company(company);
    const fs::path target = skills.dir() / name;
    // Folders of this attempt alone, beside the data of the skills folder.
    static std::atomic<std::uint64_t> attempts{0};
    const fs::path staging_root = state->data_dir / "tmp";
    const std::string suffix = name + "-" + std::to_string(::getpid()) + "-" + std::to_string(++attempts);
    auto placement = std::make_shared<Placement>(target, staging_root / ("store-skill-" + suffix),
                                                 staging_root / ("store-skill-previous-" + suffix));

    // Everything that touches the folders runs off the runtime's threads.
    auto place = [skills, target, name, placement, staging_root, archive = std::move(bytes),
                  limits = state->unpack_limits]() -> Result<skills::Skill> {
        std::error_code ec;
        // A link at the skill's name (the model's shell may leave one) is no
        // installation of the store's: it is removed, never followed.
        if (fs::is_symlink(fs::symlink_status(target, ec)))
            fs::remove(target, ec);
        if (auto why = occupied(skills, target, name))
            return fail(*why);
        fs::create_directories(staging_root, ec);
        auto skill = stage_archive(archive, placement->staging(), limits);
        if (!skill) {
            placement->undo();
            return skill;
        }
        if (!empty_or_missing(target))
            checkpoint(target, "checkpoint: before installing " + name);
        TRY(placement->swap_in());
        if (auto marked = write_marker(target, name, skill->version); !marked) {
            placement->undo();
            return fail("cannot mark the skill as the store's: " + marked.error().message());
        }
        if (skill->env != "none" && !skill->env.empty())
            skills::generate_setup_md(target);
        skills.reload();
        return skill;
    };
    auto placed = co_await run_blocking(std::move(place));
    if (!placed)
        co_return fail(placed.error());

    if (placed->env.empty() || placed->env == "none") {
        skills.mark_installed(name);
    } else {
        auto executor = co_await boost::asio::this_coro::executor;
        auto started = skills::install_skill(skills, name, std::move(endpoint), global_sink(state), executor,
                                             {.trees = state->child_trees});
        if (!started) {
            // A skill left half installed would be found by the next search
            // and used without its setup.
            auto revert = [placement, skills] {
                placement->undo();
                skills.reload();
                return true;
            };
            co_await run_blocking(std::move(revert));
            co_return fail("extracted but setup failed to start: " + started.error().message());
        }
    }
    auto finish = [placement, target, name] {
        placement->commit();
        checkpoint(target, "install store skill " + name);
        return true;
    };
    co_await run_blocking(std::move(finish));

    Json payload = Json::object();
    payload["skill"] = name;
    payload["status"] = "installed";
    events::emit_global(state->events, "skill.installed", std::move(payload));
    co_return target;
}

}  // namespace pelunox::addonstore
