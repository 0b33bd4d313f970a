#include "script_host/state_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "core/fd_write.hpp"
#include "script_host/codec.hpp"
#include "script_host/script_files.hpp"

namespace pelunox::script_host {

namespace fs = std::filesystem;

namespace {

// The records other parts of the system keep in the "data" folder.
constexpr std::array<std::string_view, 11> kSystemRecords = {
    "plugins",       "channels", "dedup",     "email_accounts", "fs_inputs", "manager_mobile_devices",
    "outbound-echo", "packs",    "providers", "routines",       "scheduler",
};

bool names_system_record(std::string_view key)
{
    for (std::string_view stem : kSystemRecords) {
        if (key.size() > stem.size() && key.substr(0, stem.size()) == stem) {
            std::string_view rest = key.substr(stem.size());
            // The record itself and the temporary file it is written through.
            if (rest == ".json" || rest == ".tmp" || rest == ".json.tmp")
                return true;
        }
    }
    return false;
}

}  // namespace

bool state_key_allowed(std::string_view key) { return valid_state_key(key) && !names_system_record(key); }

std::string read_state(const fs::path& data_dir, std::string_view key)
{
    if (!state_key_allowed(key))
        return {};
    auto path = state_path(data_dir, key);
    auto text = read_utf8_file(*path);
    return text ? std::move(*text) : std::string();
}

bool write_state(const fs::path& data_dir, std::string_view key, std::string_view text)
{
    if (!state_key_allowed(key))
        return false;
    fs::path target = *state_path(data_dir, key);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);  // a failure shows at the write
    if (fs::is_directory(target, ec))
        return false;
    // A name no other writer uses: the key, a random part, "tmp".
    fs::path temp = target.parent_path() / ("." + std::string(key) + "." + hex_lower(random_bytes(8)) + ".tmp");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool written = write_all(fd, text) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::string read_config(const fs::path& data_dir, std::string_view name)
{
    if (name.find("..") != std::string_view::npos || !valid_state_key(name))
        return {};
    auto text = read_utf8_file(data_dir / "config" / std::string(name));
    return text ? std::move(*text) : std::string();
}

}  // namespace pelunox::script_host
