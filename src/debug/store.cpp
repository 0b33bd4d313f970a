#include "debug/store.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "stores/ids.hpp"

namespace pelunox::debug {

namespace fs = std::filesystem;

std::string now_rfc3339()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::array<char, 32> buf{};
    std::strftime(buf.data(), buf.size(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf.data();
}

DebugStore DebugStore::for_workspace(const fs::path& data_dir, const fs::path& workspace)
{
    const std::string text = workspace.string();
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    std::string hex;
    for (size_t i = 0; i < 8; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return DebugStore(data_dir / "debug" / hex);
}

Result<void> DebugStore::append_jsonl(std::string_view name, const Json& record) const
{
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec)
        return fail(fmt::format("cannot create {}: {}", dir_.string(), ec.message()));
    std::string line = record.dump() + "\n";
    const fs::path path = file(name);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
    ssize_t n = ::write(fd, line.data(), line.size());
    int err = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(line.size()))
        return fail(fmt::format("cannot append to {}: {}", path.string(), std::strerror(err)));
    return ok();
}

Result<void> DebugStore::write_json(std::string_view name, const Json& value) const
{
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec)
        return fail(fmt::format("cannot create {}: {}", dir_.string(), ec.message()));
    const fs::path target = file(name);
    const fs::path tmp = dir_ / fmt::format(".tmp-{}-{}", name, stores::new_id());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << value.dump();
        out.flush();
        if (!out)
            return fail(fmt::format("cannot write {}", tmp.string()));
    }
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return fail(fmt::format("cannot replace {}", target.string()));
    }
    return ok();
}

std::optional<Json> DebugStore::read_json(std::string_view name) const
{
    std::ifstream in(file(name), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    auto parsed = parse_json(ss.str());
    if (!parsed)
        return std::nullopt;
    return std::move(*parsed);
}

}  // namespace pelunox::debug
