#pragma once
// Archives made by Python's zipfile (an independent writer that stores any
// entry name and mode as given) and checks by Info-ZIP's unzip and zipinfo.
//
//   auto bytes = python_zip(R"(z.writestr("../x", "bad"))");

#include <cstdio>
#include <stdexcept>
#include <string>

#include "support/temp_dir.hpp"

namespace pelunox::test {

struct Ran {
    int status = -1;
    std::string out;
};

// Runs a shell command and collects its standard output (standard error
// joins it).
inline Ran run_shell(const std::string& command)
{
    Ran r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int rc = ::pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

// The bytes of an archive written by `body`, Python code run with
// `z = zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED)` open (and
// `zipfile` and `os` imported).
inline std::string python_zip(const std::string& body)
{
    TempDir dir;
    const auto script = dir.path() / "make.py";
    const auto out = dir.path() / "out.zip";
    write_text(script, "import zipfile, os, sys\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n" +
                           body + "\nz.close()\n");
    auto r = run_shell("python3 " + script.string() + " " + out.string());
    if (r.status != 0)
        throw std::runtime_error("python zip failed: " + r.out);
    return read_text(out);
}

}  // namespace pelunox::test
