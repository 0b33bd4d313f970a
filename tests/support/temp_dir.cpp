#include "support/temp_dir.hpp"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>
#include <vector>

namespace pelunox::test {

std::string read_text(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::filesystem::path& p, const std::string& s)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "pelunox-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::TempDir(const std::filesystem::path& under)
{
    std::string tmpl = (under / "pelunox-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

namespace {

namespace fs = std::filesystem;

fs::path real(const fs::path& p)
{
    std::error_code ec;
    fs::path c = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? p : c;
}

bool inside(const fs::path& outer, const fs::path& inner)
{
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i)
        if (i == inner.end() || *o != *i)
            return false;
    return true;
}

// Whether `p` lies in one of the temporary folders (the system's, /tmp,
// /var/tmp, /dev/shm, the one TMPDIR names).
bool in_a_temp_folder(const fs::path& p)
{
    std::vector<fs::path> temps{"/tmp", "/var/tmp", "/dev/shm"};
    std::error_code ec;
    fs::path system = fs::temp_directory_path(ec);
    if (!ec)
        temps.push_back(system);
    const fs::path at = real(p);
    for (const auto& t : temps)
        if (inside(real(t), at) || inside(t, at))
            return true;
    return false;
}

}  // namespace

std::filesystem::path outside_the_temp_folder()
{
    // The test's working folder (in the build tree) where that lies outside
    // them; for a checkout under /tmp, a folder of the suite's own in the
    // user's home folder (the account's, whatever HOME a test has set).
    fs::path here = fs::current_path();
    if (!in_a_temp_folder(here))
        return here;
    std::vector<fs::path> homes;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        homes.emplace_back(pw->pw_dir);
    if (const char* h = ::getenv("HOME"); h && *h)
        homes.emplace_back(h);
    for (const auto& home : homes) {
        if (home == "/" || in_a_temp_folder(home))
            continue;
        fs::path folder = home / ".local" / "state" / "pelunox-tests-outside";
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (!ec && fs::is_directory(folder, ec))
            return folder;
    }
    throw std::runtime_error("no folder outside the temporary folders can be made for the test");
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name))
{
    if (const char* old = getenv(name_.c_str()))
        old_ = old;
    set(value);
}

ScopedEnv::~ScopedEnv() { set(old_); }

void ScopedEnv::set(const std::optional<std::string>& value)
{
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

}  // namespace pelunox::test
