#pragma once
// A folder of fixtures that the test processes of one build share. Each
// test runs in a process of its own, so fixtures that take seconds to make
// (documents converted by an office suite) would otherwise be made again by
// every test that reads them. The first process that asks makes the folder
// while the others wait for it; later ones find it made.
//
// The folder sits beside the test program, under a name that carries a
// digest of `key`: a key that names everything the fixtures are made from
// (the makers' own text, the tools' versions) gives a new folder when any
// of it changes, and the folders of older keys are removed. The fixtures
// are read, never changed, by the tests.

#include <filesystem>
#include <functional>
#include <string>

namespace pelunox::test {

struct SharedFolder {
    std::filesystem::path path;
    std::string failure;  // empty once the folder is made
};

// The folder `name` for `key`, made by `make` (which fills the folder it is
// given and returns an empty text, or says why it could not) unless an
// earlier process made it. A failed making leaves no folder: the next
// process tries again.
SharedFolder shared_folder(const std::string& name, const std::string& key,
                           const std::function<std::string(const std::filesystem::path&)>& make);

// What a key says of a file: its bytes, or that it is missing.
std::string key_of_file(const std::filesystem::path& file);

}  // namespace pelunox::test
