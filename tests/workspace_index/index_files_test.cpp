// The two index files: the chunks.dat reader refuses every damaged file as
// a whole, both files round-trip, and a writer killed mid-write leaves files
// that load consistently.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "support/temp_dir.hpp"
#include "workspace_index/index_files.hpp"

namespace pelunox::workspace_index {
namespace {

// The reader tests build chunks.dat byte by byte with u32 and record and pass the bytes to
// parse_chunks, while the round-trip tests write a whole folder and read it back.
// drop_inconsistent_files then brings a manifest and a chunk list into agreement. For the kill
// test, write_generation stamps one number into both files, and generation_of recovers it from the
// chunks, so the two must change together.
std::string u32(uint32_t v)
{
    std::string out(4, '\0');
    // The low byte goes first whatever the machine's own byte order: u32(7) gives 07 00 00 00.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// One record is the path length, the path, four-byte numbers for ordinal, line and a fixed 7, then
// the text length and the text. Lengths count bytes: "a.txt" with "alpha" takes 4 + 5 + 12 + 4 + 5
// = 30 bytes.
std::string record(std::string_view path, std::string_view text, uint32_t ordinal = 0, uint32_t line = 1)
{
    return u32(path.size()) + std::string(path) + u32(ordinal) + u32(line) + u32(7) + u32(text.size()) +
           std::string(text);
}

Chunk chunk(std::string path, std::string text, uint64_t ordinal = 0)
{
    return Chunk{std::move(path), std::make_shared<const std::string>(std::move(text)), ordinal, 1, 0};
}

// A file is the four magic bytes, a record count and that many records. One bad record refuses the
// whole file rather than shortening the list. The count of 0xFFFFFFF0 with 30 bytes behind it must
// end in a plain refusal, so the count cannot be used unchecked to reserve memory.
TEST(ChunksFile, ReaderRefusesDamagedFilesWhole)
{
    const std::string one = record("a.txt", "alpha");
    struct Case {
        const char* name;
        std::string bytes;
        bool accepted;
        size_t chunks;
    } cases[] = {
        {"empty index", "PCNM" + u32(0), true, 0},
        {"bad magic", "PCNX" + u32(1) + one, false, 0},
        {"too short for the magic", "PCN", false, 0},
        {"no count", "PCNM" + std::string("\x01\x00", 2), false, 0},
        {"count above the records", "PCNM" + u32(2) + one, false, 0},
        {"huge count, few bytes", "PCNM" + u32(0xFFFFFFF0u) + one, false, 0},
        {"path not UTF-8", "PCNM" + u32(1) + record("a\xff.txt", "alpha"), false, 0},
        {"text not UTF-8", "PCNM" + u32(1) + record("a.txt", "al\xc3pha"), false, 0},
        {"text cut short", "PCNM" + u32(1) + one.substr(0, one.size() - 2), false, 0},
        {"trailing bytes ignored", "PCNM" + u32(1) + one + "garbage", true, 1},
    };
    for (const auto& c : cases) {
        auto parsed = parse_chunks(c.bytes);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.name;
        // A refused file has no value to look into, so the number of chunks is compared only after
        // acceptance.
        if (parsed) {
            EXPECT_EQ(parsed->size(), c.chunks) << c.name;
        }
    }
}

TEST(ChunksFile, RoundTripsAndWritesTheEmptyForm)
{
    pelunox::test::TempDir dir;
    ASSERT_TRUE(write_index_folder(dir.path(), {}, {}));
    // The explicit length of 8 is needed because a string made from the bare literal would end at
    // the first zero byte. The last four bytes are the count 0.
    EXPECT_EQ(pelunox::test::read_text(dir.path() / "chunks.dat"), std::string("PCNM\0\0\0\0", 8));
    EXPECT_EQ(pelunox::test::read_text(dir.path() / "manifest.json"), "{}");

    // The time is 1699999999999999999. A double cannot hold it and would round it to
    // 1700000000000000000, so the round trip fails if the number passes through floating point.
    FileMetas metas{{"src/a.rs", FileMeta{12, -1 + 1700000000000000000, 2}}};
    std::vector<Chunk> chunks{chunk("src/a.rs", "fn main() {}", 0), chunk("src/a.rs", "second \u00e9", 1)};
    // A line other than the helper's default of 1 shows that the value really comes from the file.
    chunks[1].start_line = 40;
    ASSERT_TRUE(write_index_folder(dir.path(), metas, chunks));
    auto read_metas = read_manifest(dir.path() / "manifest.json");
    auto read = read_chunks(dir.path() / "chunks.dat");
    ASSERT_TRUE(read_metas && read);
    EXPECT_EQ(*read_metas, metas);
    // The text is compared exactly, which fixes the order of the members and the absence of
    // spaces.
    EXPECT_EQ(pelunox::test::read_text(dir.path() / "manifest.json"),
              R"({"src/a.rs":{"size":12,"mtime_ns":1699999999999999999,"chunk_count":2}})");
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[1].text(), "second \u00e9");
    EXPECT_EQ((*read)[1].ordinal, 1u);
    EXPECT_EQ((*read)[1].start_line, 40u);
}

TEST(ManifestFile, RefusesEntriesWithoutEveryCount)
{
    // Blanks around the object, a negative time and an unknown member are accepted.
    EXPECT_TRUE(parse_manifest(R"( {"a":{"size":1,"mtime_ns":-5,"chunk_count":1,"extra":true}} )"));
    // In turn: a missing count, a negative size, a number given as a string, an entry that is no
    // object, a list at the top, and text after the closing brace.
    for (const char* bad : {R"({"a":{"size":1,"mtime_ns":2}})", R"({"a":{"size":-1,"mtime_ns":2,"chunk_count":1}})",
                            R"({"a":{"size":1,"mtime_ns":"2","chunk_count":1}})", R"({"a":3})", R"([])",
                            R"({"a":{"size":1,"mtime_ns":2,"chunk_count":1}} x)"})
        EXPECT_FALSE(parse_manifest(bad)) << bad;
}

TEST(IndexFolder, DropsFilesWhoseChunkCountDisagrees)
{
    FileMetas metas{{"kept", FileMeta{1, 1, 2}}, {"short", FileMeta{1, 1, 3}}, {"absent", FileMeta{1, 1, 1}}};
    std::vector<Chunk> chunks{chunk("kept", "a", 0), chunk("short", "b", 0), chunk("kept", "c", 1),
                              chunk("orphan", "d", 0)};
    // The result counts manifest entries removed: "short" claims 3 chunks and has 1, "absent"
    // claims 1 and has none. The chunk of "orphan" goes too but is not counted, as it has no
    // entry.
    EXPECT_EQ(drop_inconsistent_files(metas, chunks), 2u);
    EXPECT_EQ(metas.size(), 1u);
    EXPECT_TRUE(metas.contains("kept"));
    ASSERT_EQ(chunks.size(), 2u);
    // The remaining chunks keep their order, although a dropped one stood between them.
    EXPECT_EQ(chunks[0].text(), "a");
    EXPECT_EQ(chunks[1].text(), "c");
}

// Generation `gen` of a 40-file index: file f has 1 + (gen + f) % 4 chunks,
// each text "<gen>:" and 2,000 filler bytes.
void write_generation(const std::filesystem::path& dir, uint64_t gen)
{
    FileMetas metas;
    std::vector<Chunk> chunks;
    for (uint64_t f = 0; f < 40; ++f) {
        std::string path = "f" + std::to_string(f);
        // The counts move with the generation, so files from neighbouring generations disagree.
        // For generation 0, f0 to f3 have 1, 2, 3 and 4 chunks, and the 40 files have 100 in
        // total.
        uint64_t n = 1 + (gen + f) % 4;
        // The generation is stored as the size as well, which is where the kill test reads it back
        // from.
        metas[path] = FileMeta{gen, int64_t(gen), n};
        for (uint64_t k = 0; k < n; ++k)
            chunks.push_back(chunk(path, std::to_string(gen) + ":" + std::string(2000, 'x'), k));
    }
    (void)write_index_folder(dir, metas, chunks);
}

// The generation of a whole chunk list, or none when it mixes generations
// or does not have that generation's shape.
std::optional<uint64_t> generation_of(const std::vector<Chunk>& chunks)
{
    if (chunks.empty())
        return std::nullopt;
    std::string_view first = chunks[0].text();
    // std::stoull throws when no digits come first, so this works only on text made by
    // write_generation: "1000000:xxx" gives 1000000.
    uint64_t gen = std::stoull(std::string(first.substr(0, first.find(':'))));
    size_t at = 0;
    // Walks the layout that this generation must have, in the order it was written. The bound on
    // `at` is tested first, so a list that is too short returns none instead of being read past
    // its end.
    for (uint64_t f = 0; f < 40; ++f)
        for (uint64_t k = 0; k < 1 + (gen + f) % 4; ++k, ++at)
            if (at >= chunks.size() || chunks[at].rel_path != "f" + std::to_string(f) ||
                !chunks[at].text().starts_with(std::to_string(gen) + ":"))
                return std::nullopt;
    // Chunks left over after the expected layout also mean a wrong shape.
    if (at != chunks.size())
        return std::nullopt;
    return gen;
}

// A child rewrites the index folder over and over with ever newer
// generations and is killed at an arbitrary moment. Both files always read
// back whole, and the chunks are never older than the manifest beside them,
// so no file is served with stale chunks under a current stamp.
TEST(IndexFolder, SigkillDuringWritesLeavesAConsistentIndex)
{
    pelunox::test::TempDir dir;
    // Generation 0 is complete before the first fork, so both files exist even if the child is
    // killed before it finishes a write.
    write_generation(dir.path(), 0);
    for (uint64_t round = 0; round < 6; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no end, so the child never returns into the test framework; only the
            // kill stops it. Starting each round a million higher keeps its generations above
            // those of the round before.
            for (uint64_t gen = (round + 1) * 1'000'000;; ++gen)
                write_generation(dir.path(), gen);
        }
        // The waits grow from 40 to 155 ms, so the kills fall at different points of a write.
        std::this_thread::sleep_for(std::chrono::milliseconds(40 + 23 * round));
        ::kill(child, SIGKILL);
        // Waiting for the child makes sure it has ended before the files are read, and leaves no
        // zombie process.
        int status = 0;
        ::waitpid(child, &status, 0);
        auto metas = read_manifest(dir.path() / "manifest.json");
        auto chunks = read_chunks(dir.path() / "chunks.dat");
        ASSERT_TRUE(metas) << metas.error().to_string();
        ASSERT_TRUE(chunks) << chunks.error().to_string();
        uint64_t manifest_gen = metas->begin()->second.size;
        for (const auto& [path, meta] : *metas)
            ASSERT_EQ(meta.size, manifest_gen);
        auto chunks_gen = generation_of(*chunks);
        ASSERT_TRUE(chunks_gen) << "round " << round;
        // A kill between the two files can leave the chunks newer than the manifest, so equality
        // would be too strict.
        EXPECT_GE(*chunks_gen, manifest_gen) << "round " << round;
        // Loading keeps only files whose counts agree with the chunks.
        FileMetas checked = *metas;
        // With chunks one generation ahead, each file's count differs by 1 or 3, so nothing is
        // kept and the loop below has nothing to compare.
        std::vector<Chunk> kept = *chunks;
        drop_inconsistent_files(checked, kept);
        for (const auto& [path, meta] : checked)
            EXPECT_EQ(uint64_t(std::count_if(kept.begin(), kept.end(), [&](const Chunk& c) { return c.rel_path == path; })),
                      meta.chunk_count);
    }
}

}  // namespace
}  // namespace pelunox::workspace_index
