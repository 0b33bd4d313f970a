#include "loadable/library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

#include "core/text/ascii.hpp"

namespace pelunox::loadable {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCannotOpen = ": cannot open shared object file";

std::string last_dl_error()
{
    const char* text = ::dlerror();
    return text ? text : "unknown error";
}

fs::path executable_folder()
{
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : self.parent_path();
}

}  // namespace

std::string package_for(std::string_view soname, std::span<const Provider> known)
{
    for (const auto& p : known)
        if (p.soname == soname)
            return std::string(p.package);
    auto so = soname.find(".so");
    // Package names are lower case and have no underscores.
    auto name = ascii_lower(soname.substr(0, so));
    for (auto& c : name)
        if (c == '_')
            c = '-';
    if (so == std::string_view::npos || so + 4 >= soname.size() || soname[so + 3] != '.')
        return name;
    auto version = soname.substr(so + 4);
    version = version.substr(0, version.find('.'));
    bool digit_end = !name.empty() && name.back() >= '0' && name.back() <= '9';
    return name + (digit_end ? "-" : "") + std::string(version);
}

std::vector<fs::path> search_folders()
{
    auto here = executable_folder();
    return {here, here / "lib"};
}

Result<Library> Library::find(std::string_view what, std::string_view file_name, std::span<const Provider> known)
{
    auto folders = search_folders();
    for (const auto& folder : folders) {
        std::error_code ec;
        if (fs::is_regular_file(folder / file_name, ec))
            return open(what, folder / file_name, known);
    }
    return fail(fmt::format("{} is missing: {} is in neither {} nor {}; build PeluNox again (make build) or "
                            "reinstall it",
                            what, file_name, folders[0].string(), folders[1].string()));
}

Result<Library> Library::open(std::string_view what, const fs::path& file, std::span<const Provider> known)
{
    return load(what, file.string(), known);
}

Result<Library> Library::system(std::string_view what, std::string_view soname, std::span<const Provider> known)
{
    return load(what, std::string(soname), known);
}

Result<Library> Library::load(std::string_view what, const std::string& target, std::span<const Provider> known)
{
    ::dlerror();
    void* handle = ::dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle)
        return Library(handle, std::string(what), target);
    auto reason = last_dl_error();
    auto cannot_open = reason.find(kCannotOpen);
    if (cannot_open != std::string::npos) {
        auto missing = reason.substr(0, cannot_open);
        if (missing.find('/') == std::string::npos) {
            auto package = package_for(missing, known);
            return fail(fmt::format("{} cannot start: the system library {} is missing; install the Debian "
                                    "package {} (apt-get install {})",
                                    what, missing, package, package));
        }
    }
    return fail(fmt::format("{} cannot start: {} does not load: {}", what, target, reason));
}

Result<void*> Library::symbol(const char* name) const
{
    ::dlerror();
    void* address = ::dlsym(handle_, name);
    if (!address)
        return fail(fmt::format("{} cannot start: {} has no entry point {} ({})", what_, file_.string(), name,
                                last_dl_error()));
    return address;
}

}  // namespace pelunox::loadable
