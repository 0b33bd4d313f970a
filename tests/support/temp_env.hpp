#pragma once
// A private data directory for one test, set as PELUNOX_DATA_DIR while the
// object lives.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pelunox::test {

class TempDataDir {
public:
    TempDataDir()
    {
        char tmpl[] = "/tmp/pelunox-test-XXXXXX";
        path = ::mkdtemp(tmpl);
        ::setenv("PELUNOX_DATA_DIR", path.c_str(), 1);
    }
    ~TempDataDir()
    {
        ::unsetenv("PELUNOX_DATA_DIR");
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path / name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(path / name, std::ios::trunc) << text;
    }
    std::filesystem::path path;
};

}  // namespace pelunox::test
