#include "ssh_deploy/binary.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "core/text/utf8.hpp"

namespace pelunox::ssh_deploy {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgramName = "pelunox-bridge";

// A path exists for us when its metadata can be read.
bool present(const fs::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

fs::path executable_folder()
{
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.parent_path().empty())
        return ".";
    return self.parent_path();
}

}  // namespace

Result<fs::path> resolve_bridge_binary()
{
    // A value that is not valid text counts as unset.
    if (const char* named = std::getenv("PNX_BRIDGE_BIN"); named && utf8_valid(named)) {
        fs::path p(named);
        if (present(p))
            return p;
        return fail("PNX_BRIDGE_BIN set but not found: " + p.string());
    }
    fs::path folder = executable_folder();
    fs::path beside = folder / kProgramName;
    if (present(beside))
        return beside;
    return fail("the pelunox-bridge relay program was not found beside the PeluNox executable (" + folder.string() +
                "): \"make build\" builds it there (build/pelunox-bridge, beside build/pelunox), or set "
                "PNX_BRIDGE_BIN to the built program file");
}

}  // namespace pelunox::ssh_deploy
