/*
 * Reads each entry of the corpus folder under MD_TEST_DIR into memory, bytes unchanged, and gives
 * the renderer tests one fixed colour theme. The folder's path is set at compile time, not looked
 * up at run time.
 */
#include "corpus.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pelunox::md::test {

std::string test_source_dir() { return MD_TEST_DIR; }

std::vector<CorpusFile> load_corpus()
{
    std::vector<CorpusFile> out;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(MD_TEST_DIR) / "corpus")) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        out.push_back({entry.path().filename().string(), text.str()});
    }
    // Directory iteration has no specified order, so sorting by name keeps the order of checks the
    // same between runs and machines.
    std::sort(out.begin(), out.end(), [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
    return out;
}

render::Style colour_style()
{
    render::Style s;
    s.enabled = true;
    s.heading = {122, 162, 247, 255};
    s.accent = {187, 154, 247, 255};
    s.code = {158, 206, 106, 255};
    s.muted = {86, 95, 137, 255};
    s.link = {125, 207, 255, 255};
    s.success = {115, 218, 202, 255};
    s.warn = {224, 175, 104, 255};
    s.danger = {247, 118, 142, 255};
    return s;
}

}  // namespace pelunox::md::test
