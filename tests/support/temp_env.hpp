#pragma once
// A private data directory for one test, set as PELUNOX_DATA_DIR while the
// object lives (compiled once, in temp_env.cpp): in the temporary folder, or
// in a folder given (one outside the temporary folder, where the model's
// processes do not see their own temporary folder in its place).

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pelunox::test {

class TempDataDir {
public:
    TempDataDir();
    explicit TempDataDir(const std::filesystem::path& under);
    ~TempDataDir();
    std::string read(const std::string& name) const;
    void write(const std::string& name, const std::string& text) const;
    std::filesystem::path path;
};

}  // namespace pelunox::test
