#pragma once
// Libraries of our own that a role or tool opens when it first needs them
// (dlopen), so that the heavy system libraries behind them are mapped only in
// the processes that use them. Every failure is an error a user can act on:
// a system library that is missing is named with the Debian package that
// ships it.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace pelunox::loadable {

// A system library with the Debian package that ships it, for the names
// Debian's naming rule does not give.
struct Provider {
    std::string_view soname;
    std::string_view package;
};

// The Debian package that ships the shared library `soname`: the one listed
// in `known`, else the name Debian's rule derives from the soname
// ("libnotify.so.4" -> "libnotify4", "libgtk-3.so.0" -> "libgtk-3-0").
std::string package_for(std::string_view soname, std::span<const Provider> known = {});

// The folders a library of this build is looked for in, in order: the
// executable's own folder, "lib" inside it, and "lib/pelunox" of the
// executable's prefix (the folder above it), where an installed copy keeps
// them.
std::vector<std::filesystem::path> search_folders();

// How the symbols of a library of our own and of the system libraries it
// brings in are bound when it is opened.
enum class Binding {
    // All of them at once, each looked up from the executable on.
    Now,
    // For a library linked with -z now (its own symbols, those it takes
    // from the executable among them, are bound at once all the same, so
    // that one that does not fit still fails to open) over a large tree of
    // system libraries: those libraries' symbols are bound as they are first
    // called, as in a program that links them, and every library of the
    // tree looks a symbol up in the tree first, before the executable and
    // the libraries it links (a symbol both define is the tree's). A tree
    // like poppler's (two dozen libraries, thousands of symbols that mostly
    // refer to the tree itself) then opens in about 0.5 ms less. In a build
    // with the address or the thread sanitizer, whose runtime must stand in
    // for the C library's allocation, locking and thread functions
    // everywhere, lookups start at the executable as with Now.
    OwnTreeFirst,
};

// An opened library. It stays loaded for the rest of the process unless its
// owner closes it: toolkit libraries cannot be unloaded safely.
class Library {
public:
    // Opens `file_name` from the first of `search_folders()` that holds it.
    // `what` names the library for the user ("the desktop shell").
    static Result<Library> find(std::string_view what, std::string_view file_name, std::span<const Provider> known = {},
                                Binding binding = Binding::Now);
    // Opens the library at `file`. With Now every symbol is bound now, so a
    // library that does not fit this executable fails here and not at a
    // later call.
    static Result<Library> open(std::string_view what, const std::filesystem::path& file,
                                std::span<const Provider> known = {}, Binding binding = Binding::Now);
    // Opens the system library `soname` ("libcurl.so.4") where the dynamic
    // linker finds it, for libraries a role needs only on first use.
    static Result<Library> system(std::string_view what, std::string_view soname,
                                  std::span<const Provider> known = {});

    // The address of an exported symbol.
    Result<void*> symbol(const char* name) const;
    const std::filesystem::path& file() const { return file_; }

    // Unloads it (dlclose), for a library that nothing calls into any more,
    // that runs no thread of its own and whose owner has undone its set-up;
    // its dependencies go with it unless they pin themselves or something
    // else uses them. Nothing of it may be used after.
    void close();

private:
    // dlopen of `target` (a path or a soname) with the errors above.
    static Result<Library> load(std::string_view what, const std::string& target, std::span<const Provider> known,
                                Binding binding = Binding::Now);

    Library(void* handle, std::string what, std::filesystem::path file)
        : handle_(handle), what_(std::move(what)), file_(std::move(file))
    {
    }
    void* handle_ = nullptr;
    std::string what_;
    std::filesystem::path file_;
};

// Fills a table of function pointers from a library, symbol by symbol; after
// the first missing symbol it binds nothing more and keeps that error.
class Binder {
public:
    explicit Binder(const Library& library) : library_(library) {}

    template <typename Function>
    void operator()(Function& slot, const char* name)
    {
        if (!result_)
            return;
        auto address = library_.symbol(name);
        if (!address) {
            result_ = tl::unexpected(address.error());
            return;
        }
        slot = reinterpret_cast<Function>(*address);
    }
    const Result<void>& result() const { return result_; }

private:
    const Library& library_;
    Result<void> result_;
};

}  // namespace pelunox::loadable
