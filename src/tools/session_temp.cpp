#include "tools/session_temp.hpp"

#include "platform/confine.hpp"

namespace pelunox::tools {

std::filesystem::path in_session_view(const std::string& session, const std::filesystem::path& path,
                                      const std::optional<std::filesystem::path>& work)
{
    if (auto theirs = platform::confine::session_view(session, path, work))
        return *theirs;
    return path;
}

}  // namespace pelunox::tools
