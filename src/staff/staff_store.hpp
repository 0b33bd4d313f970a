#pragma once
// StaffStore: every staff member of every company, loaded from the member
// folders under "config/ai/staff" of the data directory. Reads hand out
// copies; every write goes to the folder first and re-reads the folders, so
// the map always shows what a fresh load would (delete and the model
// re-pointing patch the map instead). The store has no lock of its own:
// AppState holds it behind one mutex, taken around one operation.
//
// Folders load in byte order of their names; a folder whose manifest names
// a member already loaded is skipped with a log line. A failed file write is
// an error to the caller, never the old record as success.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "staff/staff.hpp"

namespace pelunox::staff {

// Told of every change to the members a store holds, right after it and
// under whatever lock guards the store: a member as it now is, a member
// gone, and that every member is gone (a reload; each member it loaded is
// told after). It must not call back into the store.
class StaffObserver {
public:
    virtual ~StaffObserver() = default;
    virtual void member_changed(const Staff& now) = 0;
    virtual void member_removed(const std::string& name) = 0;
    virtual void members_cleared() = 0;
};

class StaffStore {
public:
    // Loads the members under `root` (the data directory; none: the
    // resolved data directory).
    explicit StaffStore(std::optional<std::filesystem::path> root = std::nullopt);

    // `root`/config/ai/staff.
    std::filesystem::path base_dir() const;
    void reload();

    std::optional<Staff> get(const std::string& name) const;
    std::vector<Staff> list() const { return list_for(std::nullopt); }
    // The members of that company (a blank company counts as "default"), or
    // all; sorted by name bytes.
    std::vector<Staff> list_for(const std::optional<std::string>& company) const;
    // The members with an assignment to exactly that workspace, enabled or
    // not; sorted by name bytes.
    std::vector<Staff> for_workspace(const std::string& workspace) const;
    // Every member, in no particular order, without copying them.
    void for_each(const std::function<void(const Staff&)>& visit) const;

    Result<Staff> create(const StaffWriteRequest& request);
    Result<Staff> update(const std::string& name, const StaffWriteRequest& request);
    Result<void> remove(const std::string& name);
    Result<Staff> set_enabled(const std::string& name, bool enabled);
    Result<Staff> assign_workspace(const std::string& name, const std::string& workspace, const std::string& task,
                                   std::vector<std::string> channels, bool enabled);
    Result<Staff> unassign_workspace(const std::string& name, const std::string& workspace);
    // Moves every member whose non-empty model `offered` refuses to
    // `default_model`; the number moved.
    size_t repoint_stale_models(const std::string& default_model,
                                const std::function<bool(const std::string&)>& offered);

    // Tells `observer` of every member now held (after members_cleared),
    // then of every change, until the observer is gone.
    void observe(std::weak_ptr<StaffObserver> observer);

private:
    Result<Staff> member(const std::string& name) const;
    // Reads one member's folder back after a write to it, so that a write
    // costs the same with ten members as with ten thousand; a manifest
    // that names another member makes it read every folder again.
    std::optional<Staff> reread(const std::filesystem::path& folder, const std::string& name);
    // Saves the manifest and reads the member back.
    Result<Staff> save_and_reload(const Staff& staff);
    // Every live observer in turn; the gone ones are dropped.
    void tell(const std::function<void(StaffObserver&)>& message);
    void tell_all_members();

    std::filesystem::path root_;
    std::unordered_map<std::string, Staff> members_;
    std::vector<std::weak_ptr<StaffObserver>> observers_;
};

}  // namespace pelunox::staff
