#include "loadable/library.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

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

// The executable's folder with its closing slash ("/opt/pelunox/"), or the
// working folder when /proc/self/exe cannot be read. Plain strings: opening
// one library (a short document's conversion) need not page in
// std::filesystem's code.
std::string executable_folder()
{
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    std::string_view self(buffer, length > 0 && static_cast<size_t>(length) < sizeof buffer ? length : 0);
    if (auto slash = self.rfind('/'); slash != std::string_view::npos)
        return std::string(self.substr(0, slash + 1));
    if (!::getcwd(buffer, sizeof buffer))
        return "./";
    std::string here(buffer);
    return here.ends_with('/') ? here : here + '/';
}

// The folders a library of ours is looked for in, in this order: the
// executable's own (the build tree), lib/ inside it, and lib/pelunox/ of
// the executable's prefix (an installed copy: bin/pelunox beside
// lib/pelunox/), each with its closing slash.
std::array<std::string, 3> library_folders()
{
    std::string here = executable_folder();
    std::string prefix = here;
    // "/usr/bin/" -> "/usr/"; a folder at the root stays as it is.
    if (auto slash = std::string_view(here).substr(0, here.size() - 1).rfind('/'); slash != std::string::npos)
        prefix = here.substr(0, slash + 1);
    return {here, here + "lib/", prefix + "lib/pelunox/"};
}

std::string_view without_closing_slash(std::string_view folder)
{
    return folder.size() > 1 && folder.ends_with('/') ? folder.substr(0, folder.size() - 1) : folder;
}

// The address and thread sanitizers' runtimes stand in for the C library's
// functions everywhere and refuse a library that looks its symbols up in its
// own tree first. g++ tells a sanitized build by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELUNOX_LOADABLE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELUNOX_LOADABLE_SANITIZED 1
#endif
#endif

int dlopen_mode(Binding binding)
{
    if (binding == Binding::Now)
        return RTLD_NOW | RTLD_LOCAL;
#ifdef PELUNOX_LOADABLE_SANITIZED
    return RTLD_LAZY | RTLD_LOCAL;
#else
    return RTLD_LAZY | RTLD_LOCAL | RTLD_DEEPBIND;
#endif
}

bool regular_file(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
    const auto folders = library_folders();
    return {without_closing_slash(folders[0]), without_closing_slash(folders[1]), without_closing_slash(folders[2])};
}

Result<Library> Library::find(std::string_view what, std::string_view file_name, std::span<const Provider> known,
                              Binding binding)
{
    const auto folders = library_folders();
    for (const std::string& folder : folders)
        if (std::string file = folder + std::string(file_name); regular_file(file))
            return load(what, file, known, binding);
    return fail(fmt::format("{} is missing: {} is in none of {}, {} and {}; build PeluNox again (make build) or "
                            "reinstall it",
                            what, file_name, without_closing_slash(folders[0]), without_closing_slash(folders[1]),
                            without_closing_slash(folders[2])));
}

Result<Library> Library::open(std::string_view what, const fs::path& file, std::span<const Provider> known,
                              Binding binding)
{
    return load(what, file.string(), known, binding);
}

Result<Library> Library::system(std::string_view what, std::string_view soname, std::span<const Provider> known)
{
    return load(what, std::string(soname), known);
}

Result<Library> Library::load(std::string_view what, const std::string& target, std::span<const Provider> known,
                              Binding binding)
{
    ::dlerror();
    void* handle = ::dlopen(target.c_str(), dlopen_mode(binding));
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

void Library::close()
{
    if (handle_)
        ::dlclose(handle_);
    handle_ = nullptr;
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
