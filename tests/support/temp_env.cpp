#include "support/temp_env.hpp"

#include <stdlib.h>

#include <stdexcept>

namespace pelunox::test {

// In the temporary folder TMPDIR names, as every temporary folder of the
// tests (a full-disk test puts a small disk there).
TempDataDir::TempDataDir() : TempDataDir(std::filesystem::temp_directory_path()) {}

TempDataDir::TempDataDir(const std::filesystem::path& under)
{
    std::string tmpl = (under / "pelunox-test-XXXXXX").string();
    const char* made = ::mkdtemp(tmpl.data());
    if (!made)
        throw std::runtime_error("cannot make a data folder in " + under.string());
    path = made;
    ::setenv("PELUNOX_DATA_DIR", path.c_str(), 1);
}

TempDataDir::~TempDataDir()
{
    ::unsetenv("PELUNOX_DATA_DIR");
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string TempDataDir::read(const std::string& name) const
{
    std::ifstream in(path / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void TempDataDir::write(const std::string& name, const std::string& text) const
{
    std::ofstream(path / name, std::ios::trunc) << text;
}

}  // namespace pelunox::test
