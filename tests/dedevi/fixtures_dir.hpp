// The folder of the converter's fixture documents (tests/dedevi/fixtures).
#pragma once

#include <filesystem>

namespace pelunox::dedevi {

inline const std::filesystem::path kFixtures = DEDEVI_FIXTURES_DIR;

}  // namespace pelunox::dedevi
