// Layout in a real terminal model (Debian's pyte) and character references
// against Python's table of HTML entities.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "corpus.hpp"
#include "md/entity/entity.hpp"
#include "md/entity/tables.hpp"
#include "md/parse/block.hpp"
#include "md/render/render.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox::md;
namespace md = pelunox::md;

namespace {

// An absolute path, so the tests use this interpreter whatever PATH says.
constexpr const char* kPython = "/usr/bin/python3";

// Runs a command; its exit status and what it printed.
std::pair<int, std::string> run_command(const std::string& command)
{
    std::string out;
    // Standard error is merged into the pipe so that a Python traceback shows up in the failure
    // message.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {-1, "popen failed"};
    char buf[4096];
    size_t n;
    // Reads to the end before pclose, so a command with much output is not left blocked on a full
    // pipe.
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    const int status = pclose(pipe);
    // A command ended by a signal has no exit status and is reported as -1, the same as one that
    // could not be started.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

bool python_has(const char* module)
{
    // The import is tried only if the interpreter exists. The module name goes into a quoted shell
    // command, so it must be a plain name.
    return std::filesystem::exists(kPython) &&
           run_command(std::string(kPython) + " -c 'import " + module + "'").first == 0;
}

TEST(TerminalLayout, FramesAndTablesLineUpInATerminalModel)
{
    if (!python_has("pyte"))
        GTEST_SKIP() << "python3-pyte is not installed (scripts/install-deps.sh installs it)";
    pelunox::test::TempDir dir;
    const std::string script = md::test::test_source_dir() + "/terminal_layout.py";
    for (const auto& file : md::test::load_corpus()) {
        const ast::Blocks blocks = parse::parse(file.text);
        // Each file is checked six times: three widths, each plain and in colour.
        for (size_t width : {20, 30, 80}) {
            for (bool colour : {false, true}) {
                const render::Style style = colour ? md::test::colour_style() : render::Style{};
                // The name leaves out the colour, so both renderings share one path and each has
                // to be checked before the next is written.
                const auto path = dir.path() / (file.name + "." + std::to_string(width) + ".txt");
                pelunox::test::write_text(path, render::render(blocks, style, width));
                // The shell splits this line at spaces and nothing is quoted, so corpus file names
                // must hold no spaces or shell characters.
                const auto [status, out] =
                    run_command(std::string(kPython) + " " + script + " " + std::to_string(width) + " " + path.string());
                EXPECT_EQ(status, 0) << file.name << " at " << width << (colour ? " in colour" : "") << ":\n" << out;
            }
        }
    }
}

TEST(EntityReference, StandardRowsMatchPythonsHtmlEntities)
{
    if (!std::filesystem::exists(kPython))
        GTEST_SKIP() << "no /usr/bin/python3";
    // Rows of our own, not the HTML standard's.
    const std::string_view own[] = {"star", "ensp", "emsp", "thinsp", "shy"};
    std::string names;
    size_t checked = 0;
    for (const entity::NamedRef& row : entity::kNamedRefs) {
        if (std::find(std::begin(own), std::end(own), row.name) != std::end(own))
            continue;
        names += std::string(row.name) + " ";
        ++checked;
    }
    // Prints one name=characters line per argument. Writing encoded bytes keeps the output in
    // UTF-8 whatever the locale, and a name Python does not know raises an error, which the status
    // check catches.
    const auto [status, out] = run_command(std::string(kPython) +
                                           " -c 'import sys, html.entities as h\n"
                                           "for n in sys.argv[1:]: sys.stdout.buffer.write(n.encode() + b\"=\" + "
                                           "h.html5[n + \";\"].encode() + b\"\\n\")' " +
                                           names);
    ASSERT_EQ(status, 0) << out;
    size_t lines = 0;
    // Relies on the script ending each line with a newline, since at moves on from the one found.
    for (size_t at = 0; at < out.size();) {
        const size_t nl = out.find('\n', at);
        const std::string line = out.substr(at, nl - at);
        at = nl + 1;
        // Splits at the first =, so amp=& gives the name amp and the characters &.
        const size_t eq = line.find('=');
        const std::string name = line.substr(0, eq);
        const std::string_view* ours = entity::named_reference(name);
        ASSERT_NE(ours, nullptr) << name;
        EXPECT_EQ(*ours, line.substr(eq + 1)) << name;
        ++lines;
    }
    // Shows that no name was lost on the way through the shell and back.
    EXPECT_EQ(lines, checked);
    // Pins the number of standard rows, so adding or removing one means changing this number too.
    EXPECT_EQ(checked, 60u);
    // Rows left out above are not compared with Python; two are checked by hand. shy is known but
    // stands for no characters, which differs from the null an unknown name gives.
    EXPECT_EQ(*entity::named_reference("star"), "\u2605");
    EXPECT_EQ(*entity::named_reference("shy"), "");
}

}  // namespace
