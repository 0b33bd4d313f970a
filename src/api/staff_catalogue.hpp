#pragma once
// The agent catalogue as the staff write answers carry it, kept as answer
// text from one answer to the next instead of being built again for each:
// the built-ins build, plan and debug, then the persona files of the
// catalogue folder and the enabled members by name (stable: files before
// members among equal names, files in the folder's listing order), each
// entry with "persona" null, its text being referred to by "file".
//
// What can change an entry is followed as it happens: the staff store tells
// of its writes (StaffObserver), and the operating system's change
// notifications (inotify) tell of every write to the catalogue folder, the
// staff folder and each member's folder, whoever makes it, this process or
// another. An answer reads those notifications first, so a write that
// finished before it is always seen, and reads again only the files they
// name. A file whose changes cannot be followed that way (a symbolic link,
// a folder that cannot be watched, or no notifications at all) is compared
// by its status with the version last read, at each answer.
//
// One catalogue per root, made on first use (see staff_catalogue()).

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/state.hpp"

namespace pelunox::staff {
class StaffStore;
}  // namespace pelunox::staff

namespace pelunox::api::staff_routes {

// The catalogue as answer text, in parts: "[" `builtins` `parts`... "]",
// each part holding entries, each entry with its comma before it. The
// parts are shared with the catalogue, which replaces a part rather than
// changing it, so an answer may send them as they are.
struct CatalogueText {
    std::shared_ptr<const std::string> builtins;
    std::vector<std::shared_ptr<const std::string>> parts;
    size_t size = 0;  // of the whole text
    std::string joined() const;
};

class StaffCatalogue {
public:
    explicit StaffCatalogue(std::filesystem::path personas_dir);
    ~StaffCatalogue();
    StaffCatalogue(const StaffCatalogue&) = delete;
    StaffCatalogue& operator=(const StaffCatalogue&) = delete;

    // Starts following `store` (once; later calls do nothing). The caller
    // holds the store's lock.
    void follow(staff::StaffStore& store);

    // The catalogue as answer text, as the files and the store are now.
    CatalogueText answer();

private:
    class State;
    std::shared_ptr<State> state_;
};

// The catalogue of the state's root, made the first time it is asked for.
std::shared_ptr<StaffCatalogue> staff_catalogue(const ApiState& state);

}  // namespace pelunox::api::staff_routes
