// Package access: part names, ZIP parts under their caps, relationships and
// compound-file streams.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "dedevi/convert.hpp"
#include "dedevi/log.hpp"
#include "dedevi/odf_builders.hpp"
#include "dedevi/ooxml_builders.hpp"
#include "dedevi/package/archive.hpp"
#include "dedevi/package/part_name.hpp"
#include "dedevi/package/relationships.hpp"
#include "dedevi/package_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::dedevi {
namespace {

using test::make_zip;

// References resolve against the folder of the base part. Surplus ".." steps stop at the package
// root, a leading slash starts there, and "." and empty segments vanish. A query is dropped, %20
// is decoded, the fragment comes back separately, and a bare fragment names the base part itself.
// Malformed escapes such as %zz stay as written, but an encoded slash, a backslash or an encoded
// ".." is refused.
TEST(DedeviPartName, Resolve)
{
    struct Case {
        std::string_view base, reference;
        std::string part;
        std::optional<std::string> fragment;
        std::string error;  // prefix of the detail when it fails
    } cases[] = {
        {"word/document.xml", "media/image1.png", "word/media/image1.png", {}, ""},
        {"word/document.xml", "../customXml/item1.xml", "customXml/item1.xml", {}, ""},
        {"word/document.xml", "../../../a.xml", "a.xml", {}, ""},
        {"word/document.xml", "/xl/styles.xml", "xl/styles.xml", {}, ""},
        {"word/document.xml", "./media//x%20y.png?v=2#frag", "word/media/x y.png", "frag", ""},
        {"word/document.xml", "#bm1", "word/document.xml", "bm1", ""},
        {"", "word/document.xml", "word/document.xml", {}, ""},
        {"a/b.xml", "%zz%4", "a/%zz%4", {}, ""},
        {"word/document.xml", "media%2Fimage1.png", "", {}, "percent-encoded separator in package reference segment \"media%2Fimage1.png\""},
        {"word/document.xml", "media\\image1.png", "", {}, "percent-encoded separator"},
        {"word/document.xml", "%2e%2e/secret.xml", "", {}, "percent-encoded traversal in package reference segment \"%2e%2e\""},
    };
    for (const auto& c : cases) {
        auto r = path::resolve(c.base, c.reference);
        // A non-empty error text marks a case that must fail; its part and fragment are not looked
        // at.
        if (!c.error.empty()) {
            // ASSERT and not EXPECT, since the next line reads the error and needs one to be
            // there.
            ASSERT_FALSE(r.has_value()) << c.reference;
            EXPECT_TRUE(r.error().detail().starts_with(c.error)) << r.error().detail();
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.reference;
        EXPECT_EQ(r->part, c.part) << c.reference;
        EXPECT_EQ(r->fragment, c.fragment) << c.reference;
    }
}

// A scheme needs a letter first and may go on with digits, "+", "-" and ".", and nothing has to
// follow the colon. "c:x" passes as a URI, while a drive letter with a slash or backslash after
// the colon does not.
TEST(DedeviPartName, AbsoluteUris)
{
    for (std::string_view yes : {"urn:x", "mailto:a", "c:x", "a:", "x-y.z+w:q"})
        EXPECT_TRUE(uri::is_absolute_uri(yes)) << yes;
    for (std::string_view no : {"C:\\docs\\a.docx", "C:/x", "1abc:x", ":x", "media/a.png", ""})
        EXPECT_FALSE(uri::is_absolute_uri(no)) << no;
}

// A leading slash in a part name makes no difference, but letter case does.
TEST(DedeviPackage, PartsAreCachedAndNamedExactly)
{
    std::string zip = make_zip({{"word/document.xml", "<w/>", true}, {"a.txt", "plain"}});
    auto package = Package::open(zip);
    ASSERT_TRUE(package.has_value());
    // The result has three layers: an error, an absent part, or a pointer to the bytes. That is
    // why reading the text takes three dereferences, and why both outer layers are checked first.
    auto first = package->part("/word/document.xml");
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(***first, "<w/>");
    const uint64_t total = package->decompressed_total();
    auto second = package->part("word/document.xml");
    // Comparing the pointers, not the text, shows that the second read returned the cached bytes;
    // the unchanged total below shows nothing was decompressed again.
    EXPECT_EQ(first->value().get(), second->value().get());
    EXPECT_EQ(package->decompressed_total(), total);
    // A name that is not in the archive is an empty result and not an error; required_xml_part
    // below is what turns absence into an error.
    EXPECT_FALSE(package->part("Word/Document.xml")->has_value());
    EXPECT_TRUE(package->has_part("//a.txt"));
    EXPECT_FALSE(package->has_part("A.txt"));

    auto missing = package->required_xml_part("/ppt/presentation.xml");
    ASSERT_FALSE(missing);
    // The message repeats the name as it was asked for, leading slash included.
    EXPECT_EQ(missing.error().display(), "missing required part: /ppt/presentation.xml");

    // rfind with position 0 matches only at the start, so this is a prefix check that leaves the
    // rest of the message open.
    EXPECT_EQ(Package::open("PK\x03\x04 not a zip").error().detail().rfind("not a readable zip archive: ", 0), 0u);
}

// Parts come back byte for byte whatever their size against the reader's
// internal slices and growth steps, stored or deflated, compressible or not,
// and when the declared size is too small or too large.
TEST(DedeviPackage, PartsRoundTripAcrossBufferSizes)
{
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    std::vector<test::ZipEntry> entries;
    // Sizes of 0 and 1, then one byte either side of 64 KiB and 256 KiB, then larger ones that are
    // exact or uneven.
    for (size_t size : {size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(65537), size_t(262143),
                        size_t(262144), size_t(262145), size_t(1) << 20, (size_t(1) << 20) + 3, size_t(3000000)}) {
        std::string text(size, '\0'), noise(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            // Cycles through nine characters and shifts the phase every 1000 bytes, so the text
            // compresses well without being one short repeat.
            text[i] = "ab <w:t>\n"[(i * 7 + i / 1000) % 9];
            noise[i] = static_cast<char>(rng());
        }
        const std::string n = std::to_string(size);
        entries.push_back({"text" + n + ".deflated", text, true});
        entries.push_back({"noise" + n + ".deflated", noise, true});
        // For 65536 bytes this declares 21845, and the next entry declares 131082. Both must still
        // give back all 65536 bytes.
        entries.push_back({"understated" + n + ".deflated", text, true, uint32_t(size / 3)});
        entries.push_back({"overstated" + n + ".deflated", text, true, uint32_t(size * 2 + 10)});
        // Moves the text away, so it has to stay the last use of it in this round.
        entries.push_back({"text" + n + ".stored", std::move(text), false});
    }
    const std::string zip = make_zip(entries);
    auto package = Package::open(zip);
    ASSERT_TRUE(package.has_value());
    for (const auto& entry : entries) {
        auto bytes = package->part(entry.name);
        ASSERT_TRUE(bytes.has_value()) << entry.name << ": " << bytes.error().display();
        ASSERT_TRUE(bytes->has_value()) << entry.name;
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of data.
        EXPECT_TRUE(***bytes == entry.data) << entry.name;
    }
}

// An open file of the test's own, closed when the test ends.
struct OpenedFile {
    // Stays -1 when the open fails; the destructor then closes nothing, and the tests check for it
    // before using the file.
    int fd = -1;
    // Opened for writing too, because the tests change the file through the same descriptor while
    // a package reads from it.
    explicit OpenedFile(const std::filesystem::path& path) : fd(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
    ~OpenedFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Over a file's image a package reads its directory and the parts asked
// for, from the file, when they are asked for: every part byte for byte,
// also a ZIP64 directory; a part the file changed or lost meanwhile is an
// error that says so, never bytes the file did not hold.
TEST(DedeviPackage, OverAFileOnlyThePartsAskedForAreRead)
{
    std::mt19937 rng(9);
    std::string text, noise(size_t(2) << 20, '\0');
    for (int i = 0; text.size() < 300000; ++i)
        text += "<text:p>paragraph " + std::to_string(i) + " of the manual</text:p>";
    for (char& c : noise)
        c = static_cast<char>(rng());
    // The picture is stored, not deflated, so its bytes appear unchanged in the archive and can be
    // found and overwritten in place.
    const std::string zip =
        make_zip({{"content.xml", text, true}, {"Pictures/shot.png", noise, false}, {"styles.xml", "<styles/>", true}});
    const std::string many = test::make_zip_with_entries(70000);  // a ZIP64 end record
    test::TempDir dir;
    const auto path = dir.path() / "manual.odt";
    const auto many_path = dir.path() / "many.zip";
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // it is opened again.
    std::ofstream(path, std::ios::binary) << zip;
    std::ofstream(many_path, std::ios::binary) << many;
    // The file is a copy of the archive string, so this offset is valid in both.
    const size_t picture_at = zip.find(noise.substr(0, 4096));
    ASSERT_NE(picture_at, std::string::npos);

    // The image begins with just the archive's first 30 or 1024 bytes in memory; whatever else is
    // needed has to come from the file.
    for (size_t head : {size_t(30), size_t(1024)}) {
        SCOPED_TRACE(head);
        const OpenedFile file(path);
        ASSERT_GE(file.fd, 0);
        FileImage image(file.fd, zip.size());
        ASSERT_TRUE(image.allocate(std::string_view(zip).substr(0, head)));
        // Declared after the image, so it is destroyed first and the loan ends while the image
        // still exists.
        const FileImage::Lend lent(image);
        auto package = Package::open(image.bytes());
        ASSERT_TRUE(package.has_value()) << package.error().display();
        EXPECT_EQ(***package->part("content.xml"), text);
        EXPECT_EQ(***package->part("styles.xml"), "<styles/>");
        // The picture was not asked for, so none of it was read: the file's
        // bytes when it is are what its checksum is taken of.
        std::string changed = noise;
        // One flipped bit is enough to change the checksum. The read would succeed if the picture
        // had been loaded when the package opened.
        changed[5000] ^= 1;
        ASSERT_EQ(::pwrite(file.fd, changed.data(), changed.size(), static_cast<off_t>(picture_at)),
                  ssize_t(changed.size()));
        auto read = package->part("Pictures/shot.png");
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().detail(), "corrupt archive entry: CRC mismatch");
        // Puts the original bytes back, so that the next head size starts from an intact file.
        ASSERT_EQ(::pwrite(file.fd, noise.data(), noise.size(), static_cast<off_t>(picture_at)), ssize_t(noise.size()));
    }
    {
        // The file loses the picture once the package opened.
        const OpenedFile file(path);
        FileImage image(file.fd, zip.size());
        ASSERT_TRUE(image.allocate(std::string_view(zip).substr(0, 1024)));
        const FileImage::Lend lent(image);
        auto package = Package::open(image.bytes());
        ASSERT_TRUE(package.has_value()) << package.error().display();
        EXPECT_EQ(***package->part("content.xml"), text);
        // Keeps 1000 bytes of the picture and cuts everything after it, including the directory.
        // The package holds its directory already, so only the picture's read fails. The file
        // stays cut, which is why this block follows the loop.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(picture_at + 1000)), 0);
        auto read = package->part("Pictures/shot.png");
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().detail(),
                  "corrupt archive entry: the file shrank or could not be read while it was converted");
        // The directory's end gone: the package does not open.
        FileImage shrunk(file.fd, zip.size());
        // The image still claims the full size from before the cut, so looking for the directory
        // near the end runs past the real file.
        ASSERT_TRUE(shrunk.allocate(std::string_view(zip).substr(0, 1024)));
        const FileImage::Lend lent_shrunk(shrunk);
        auto reopened = Package::open(shrunk.bytes());
        ASSERT_FALSE(reopened.has_value());
        EXPECT_EQ(reopened.error().detail(),
                  "not a readable zip archive: the file shrank or could not be read while it "
                  "was converted");
    }
    {
        const OpenedFile file(many_path);
        FileImage image(file.fd, many.size());
        ASSERT_TRUE(image.allocate(std::string_view(many).substr(0, 1024)));
        const FileImage::Lend lent(image);
        auto package = Package::open(image.bytes());
        ASSERT_TRUE(package.has_value()) << package.error().display();
        // Finding the last of 70000 entries needs the ZIP64 count, since the 16-bit count cannot
        // hold that number.
        EXPECT_TRUE(package->has_part("e69999"));
        EXPECT_EQ(***package->part("e69999"), "");
    }
}

// The bytes a process has read from files so far (/proc/self/io).
uint64_t bytes_read_by_this_process()
{
    // The rchar line counts the bytes this process has asked read calls for, whether or not the
    // disk was touched. If the file or the line is missing the result is 0.
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// A large document's file has only the parts its reader asks for read:
// its Markdown is the one from the whole file in memory, and its pictures
// stay on the disk. A small one is read whole, as before.
TEST(DedeviPackage, ADocumentsPicturesAreNotReadFromItsFile)
{
    std::mt19937 rng(4);
    // Captures the generator by reference, so each call returns a different megabyte of noise.
    auto picture = [&] {
        std::string bytes(size_t(1) << 20, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        return bytes;
    };
    std::string odt_body, docx_body;
    for (int i = 0; i < 3; ++i) {
        odt_body += "<text:h text:outline-level=\"1\">Chapter " + std::to_string(i) +
                    "</text:h><text:p>Text before the screenshot.<draw:frame><draw:image xlink:href=\"Pictures/s" +
                    std::to_string(i) + ".png\"/></draw:frame></text:p>";
        docx_body += "<w:p><w:r><w:t>Paragraph " + std::to_string(i) + " of the guide.</w:t></w:r></w:p>";
    }
    test::OdfParts odt;
    odt.body = "<office:text>" + odt_body + "</office:text>";
    test::DocxParts docx;
    docx.body = docx_body;
    for (int i = 0; i < 3; ++i) {
        // The pictures are stored as they are, which makes each package a little larger than 3
        // MiB.
        odt.extra.push_back({"Pictures/s" + std::to_string(i) + ".png", picture(), false});
        docx.extra.push_back({"word/media/image" + std::to_string(i) + ".png", picture(), false});
    }
    struct Case {
        const char* name;
        std::string bytes;
        // Chooses which bound the byte count is held to at the end of the loop.
        bool read_in_parts;
        const char* shown;
    };
    const Case cases[] = {
        {"manual.odt", test::make_odf(odt), true, "# Chapter 2"},
        {"guide.docx", test::make_docx(docx), true, "Paragraph 2 of the guide."},
        {"small.odt", test::make_odt("<text:h text:outline-level=\"1\">Small</text:h><text:p>Whole.</text:p>"), false,
         "# Small"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path() / c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        // The two counter readings enclose only the conversion from the file. Converting from
        // memory comes after the second one, so it cannot add to the difference.
        const uint64_t before = bytes_read_by_this_process();
        auto from_file = to_markdown(path);
        const uint64_t read = bytes_read_by_this_process() - before;
        auto from_memory = to_markdown_bytes(c.bytes, std::nullopt);
        ASSERT_TRUE(from_file) << from_file.error().display();
        ASSERT_TRUE(from_memory) << from_memory.error().display();
        // Reading in parts must not change the Markdown; the search below also makes sure that the
        // two results are not equal merely by being empty.
        EXPECT_EQ(*from_file, *from_memory);
        EXPECT_NE(from_file->find(c.shown), std::string::npos) << *from_file;
        // A quarter of a package just over 3 MiB is less than one picture of 1 MiB, so reading
        // even a single picture whole would break this bound.
        if (c.read_in_parts)
            EXPECT_LT(read, c.bytes.size() / 4) << c.bytes.size();
        else
            EXPECT_GE(read, c.bytes.size());
    }
}

TEST(DedeviPackage, SizeCapsAndCorruption)
{
    // Three hundred opening tags and no closing ones: the depth is what stops the parser, since
    // bad.xml shows that an unclosed element alone is tolerated.
    std::string nested_300;
    for (int i = 0; i < 300; ++i)
        nested_300 += "<e>";
    // 134217729 declared: refused before decompressing anything.
    std::string zip = make_zip({test::zeros_entry("big.bin", 100, 134217729u),
                                test::zeros_entry("liar.bin", size_t(200) << 20, 100u),
                                test::zeros_entry("ok.bin", 1000),
                                {"bad.xml", "<a>", false},
                                {"deep.xml", nested_300}});
    auto package = Package::open(zip);
    ASSERT_TRUE(package.has_value());
    // The entry really holds 100 bytes. The number it declares, one more than 128 MiB, is enough
    // to have it refused.
    auto big = package->part("big.bin");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().limit(), "max_entry_bytes");
    EXPECT_EQ(big.error().detail(), "big.bin declares 134217729 decompressed bytes");
    // The opposite case: 100 bytes declared and 200 MiB delivered. The declared size passes, so
    // the cap has to act on the bytes that come out.
    auto liar = package->optional_part("liar.bin");
    ASSERT_FALSE(liar);
    EXPECT_EQ(liar.error().detail(), "liar.bin exceeds the decompression cap");
    // Neither refused entry is charged to the package's total, and the next line shows that other
    // parts can still be read.
    EXPECT_EQ(package->decompressed_total(), 0u);
    EXPECT_TRUE(package->part("ok.bin")->has_value());

    // Created before the damaged parts are read, since the count at the end of the test relies on
    // their warnings.
    logging::LogCapture logs;
    auto bad = package->optional_xml_part("bad.xml");
    ASSERT_TRUE(bad.has_value());  // unclosed elements recover
    auto deep = package->optional_xml_part("deep.xml");
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().limit(), "max_xml_depth");

    // A checksum that does not match the bytes, stored and deflated.
    test::ZipEntry wrong_crc = test::zeros_entry("zeros.bin", 1000);
    // Changed before make_zip runs, so the local header and the directory carry the same wrong
    // checksum.
    wrong_crc.deflated->crc ^= 1;
    std::string mismatched = make_zip({wrong_crc, {"stored.txt", "plain text", false}});
    // The entry is stored, so its text can be found in the archive and altered without touching
    // the checksum in the headers.
    mismatched[mismatched.find("plain text")] = 'P';
    auto checked = Package::open(mismatched);
    ASSERT_TRUE(checked.has_value());
    for (const char* name : {"zeros.bin", "stored.txt"}) {
        auto part = checked->part(name);
        ASSERT_FALSE(part) << name;
        EXPECT_TRUE(part.error().detail().starts_with("corrupt archive entry: CRC")) << part.error().detail();
    }

    std::string corrupt = make_zip({{"x.xml", "<a/>", true}});
    // The local header takes 30 bytes and the name x.xml another 5, so the body starts at offset
    // 35 and this changes its third byte.
    corrupt[30 + 5 + 2] ^= 0x55;  // inside the deflate stream of x.xml
    auto damaged = Package::open(corrupt);
    // Opening succeeds because the directory is intact; the damage shows only once the part is
    // read.
    ASSERT_TRUE(damaged.has_value());
    // For a damaged part, optional_part gives an empty result and logs one warning. For a part
    // over a size cap it returned an error above, so an exceeded limit is not passed off as a
    // missing part.
    auto absent = damaged->optional_part("x.xml");
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());
    EXPECT_EQ(logs.count(logging::Level::Warn, "skipping corrupt part x.xml: "), 1u);
}

TEST(DedeviPackage, PackageBudget)
{
    // 500 MiB read in 4 parts of 125 MiB; then 20 MiB fails on the budget and 10 MiB passes.
    std::vector<test::ZipEntry> entries;
    // Each part of 125 MiB is below the size cap for a single entry, so only the running total can
    // stop a read. Runs of zeros keep the archive itself small.
    for (int i = 0; i < 4; ++i)
        entries.push_back(test::zeros_entry("p" + std::to_string(i), size_t(125) << 20));
    entries.push_back(test::zeros_entry("twenty", size_t(20) << 20));
    entries.push_back(test::zeros_entry("ten", size_t(10) << 20));
    std::string zip = make_zip(entries);
    auto package = Package::open(zip);
    ASSERT_TRUE(package.has_value());
    // The order matters: these reads must use up 500 MiB before the two smaller parts are tried.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(package->part("p" + std::to_string(i)).has_value());
    auto twenty = package->part("twenty");
    ASSERT_FALSE(twenty);
    EXPECT_EQ(twenty.error().limit(), "max_total_bytes");
    EXPECT_EQ(twenty.error().detail(), "twenty exceeds the archive's remaining decompression budget");
    // Together with the failure above this places the budget between 510 and 520 MiB, and shows
    // that the refused 20 MiB were not charged against it.
    EXPECT_TRUE(package->part("ten").has_value());
}

// The limit is inclusive: 100000 entries open and one more is refused. Both counts exceed 65535,
// so they are read from the ZIP64 record.
TEST(DedeviPackage, EntryCount)
{
    EXPECT_TRUE(Package::open(test::make_zip_with_entries(100000)).has_value());
    auto over = Package::open(test::make_zip_with_entries(100001));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().limit(), "max_entry_count");
    EXPECT_EQ(over.error().detail(), "archive contains 100001 entries");
}

TEST(DedeviRelationships, ReadAndFollow)
{
    const std::string ns = "http://schemas.openxmlformats.org/package/2006/relationships";
    // Each relationship covers one rule: a repeated id, a type in the other namespace, an encoded
    // slash, a target that does not exist, an external target in capitals, no target at all, and
    // an empty target.
    const std::string rels =
        "<Relationships xmlns=\"" + ns + "\">"
        "<Relationship Id=\"rId1\" Target=\"first\"/><Relationship Id=\"rId1\" Target=\"../media/image1.png\"/>"
        "<Relationship Id=\"rId2\" Target=\"media/a.png#x\" Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/image\"/>"
        "<Relationship Id=\"rId3\" Target=\"media%2Fa.png\"/><Relationship Id=\"rId4\" Target=\"media/missing.png\"/>"
        "<Relationship Id=\"rId5\" Target=\"http://x\" TargetMode=\"EXTERNAL\"/><Relationship Id=\"rId6\"/>"
        "<Relationship Id=\"rId7\" Target=\"\"/></Relationships>";
    // The folders matter: image1.png lies outside word and is reached through "..", while a.png
    // lies inside it.
    std::string zip = make_zip({{"word/_rels/document.xml.rels", rels},
                                {"word/document.xml", "<d/>"},
                                {"media/image1.png", "P1"},
                                {"word/media/a.png", "PA"}});
    auto package = Package::open(zip);
    ASSERT_TRUE(package);
    auto map = relationships::read_rels(*package, relationships::rels_part_for("word/document.xml"));
    ASSERT_TRUE(map);
    // Eight elements leave six entries: the second rId1 replaces the first, and rId6 is dropped
    // for having no Target. The empty target of rId7 is kept.
    EXPECT_EQ(map->size(), 6u);
    EXPECT_EQ(map->get("rId1")->target, "../media/image1.png");
    // The purl.oclc.org form of the type is turned into the schemas.openxmlformats.org form, so
    // callers compare against one spelling.
    EXPECT_EQ(map->get("rId2")->rel_type, "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image");
    // TargetMode is matched without regard to case, and an external relationship has no internal
    // target.
    EXPECT_EQ(map->internal_target("rId5"), std::nullopt);
    EXPECT_TRUE(map->get("rId5")->external);

    logging::LogCapture logs;
    // Resolves the target against word/document.xml, the owner of the relationships, and gives the
    // part's name together with its bytes.
    auto follow = [&](std::string_view id) { return relationships::rel_target_bytes(*package, *map, "word/document.xml", id); };
    EXPECT_EQ(follow("rId1")->value().first, "media/image1.png");
    EXPECT_EQ(follow("rId2")->value().first, "word/media/a.png");
    // An empty target resolves to the part that owns the relationship.
    EXPECT_EQ(follow("rId7")->value().first, "word/document.xml");
    // A target that cannot be resolved, is missing or is external gives an empty result, not an
    // error. The first two each leave one warning behind, checked below.
    EXPECT_FALSE(follow("rId3")->has_value());
    EXPECT_FALSE(follow("rId4")->has_value());
    EXPECT_FALSE(follow("rId5")->has_value());
    EXPECT_EQ(logs.count(logging::Level::Warn, "skipping unresolvable relationship target \"media%2Fa.png\": "), 1u);
    EXPECT_EQ(logs.count(logging::Level::Warn, "relationship target word/media/missing.png is missing"), 1u);

    EXPECT_EQ(relationships::rels_part_for("ppt/slides/slide3.xml"), "ppt/slides/_rels/slide3.xml.rels");
    EXPECT_EQ(relationships::rels_part_for("content.xml"), "_rels/content.xml.rels");
    // A leading slash is kept, so the result has the same form as the name passed in.
    EXPECT_EQ(relationships::rels_part_for("/word/document.xml"), "/word/_rels/document.xml.rels");
    // A relationships part that does not exist reads as an empty map, so a caller need not check
    // for it first.
    auto none = relationships::read_rels(*package, "nothing.rels");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->size(), 0u);
}

// Ids compare as text, not as numbers: "rId10" comes before "rId3" because "1" sorts before "3".
// External relationships are passed over, so rId2 is taken although rId1 is the lesser id.
TEST(DedeviRelationships, FirstOfTypeTakesTheLeastId)
{
    const std::string type = "urn:t";
    Relationships rels;
    rels.insert("rId3", {"a", type, false});
    rels.insert("rId10", {"b", type, false});
    EXPECT_EQ(rels.first_of_type(type)->first, "rId10");
    Relationships mixed;
    mixed.insert("rId1", {"a", type, true});
    mixed.insert("rId2", {"b", type, false});
    EXPECT_EQ(mixed.first_of_type(type)->first, "rId2");
}

TEST(DedeviOle, StreamsAndProbes)
{
    std::string big(5000, 'w');
    std::string cfb = test::make_cfb({{"WordDocument", big}, {"Data", "abc"}});
    auto file = ole::CompoundFile::open(cfb);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    // The names come back in sorted order, although the fixture links WordDocument before Data.
    EXPECT_EQ(file->root_children(), (std::vector<std::string>{"Data", "WordDocument"}));
    // Stream names are found without regard to case.
    EXPECT_EQ(binary::read_ole_stream(*file, "worddocument").value(), big);
    EXPECT_EQ(binary::read_ole_stream(*file, "Data").value(), "abc");
    EXPECT_EQ(binary::read_ole_stream(*file, "Nope").error().display(), "missing required part: Nope");

    // Seven bytes are one short of the compound file signature, so the probe reports nothing.
    EXPECT_EQ(archive::probe_ole(cfb.substr(0, 7)), std::nullopt);
    EXPECT_EQ(archive::probe_ole(cfb)->display(),
              "malformed document: OLE compound document where an OOXML package was expected (legacy binary format?)");
    // The names of these two streams alone change the verdict from a legacy document to an
    // encrypted one; their contents are only placeholders.
    std::string encrypted = test::make_cfb({{"EncryptionInfo", "i"}, {"EncryptedPackage", "p"}});
    EXPECT_EQ(archive::probe_ole(encrypted)->kind(), ConvertError::Kind::Encrypted);
    EXPECT_EQ(archive::probe_ole("PK\x03\x04"), std::nullopt);

    // A directory chain that loops on itself and a truncated file fail to open.
    std::string looped = cfb;
    // The FAT is sector 0, right after the 512-byte header, so entry 1 lies at byte 516. Sector 1
    // is where the directory starts, and pointing it at itself gives a chain without an end.
    looped[512 + 4] = 1, looped[512 + 5] = 0, looped[512 + 6] = 0, looped[512 + 7] = 0;  // FAT[1] -> 1
    EXPECT_FALSE(ole::CompoundFile::open(looped).has_value());
    // Leaves the header and the first 88 bytes of the FAT sector.
    EXPECT_FALSE(ole::CompoundFile::open(cfb.substr(0, 600)).has_value());
}

// A stream read whole is exactly its bytes, whatever its size: around the
// short string's room (15) and twice it, a mini sector (64) and a sector.
TEST(DedeviOle, AStreamReadWholeIsItsOwnLength)
{
    // Size 0 is worth its place here: the fixture gives such a stream no sector at all, and both
    // ways of reading must return empty text.
    for (size_t size : {0, 1, 15, 16, 17, 20, 29, 30, 31, 63, 64, 65, 511, 512, 4095, 4096, 4097}) {
        std::string data;
        for (size_t i = 0; i < size; ++i)
            data += char('a' + i % 26);
        // The large stream comes first, so the small one does not start at the first data sector.
        std::string cfb = test::make_cfb({{"WordDocument", std::string(5000, 'w')}, {"Small", data}});
        auto file = ole::CompoundFile::open(cfb);
        ASSERT_TRUE(file.has_value()) << file.error().message();
        auto read = binary::read_ole_stream(*file, "Small");
        ASSERT_TRUE(read.has_value()) << size;
        EXPECT_EQ(*read, data) << size;
        // Declared before the view because the view may point into it, and so it must live at
        // least as long.
        LargeBuffer storage;
        auto view = binary::ole_stream_view(*file, "Small", storage);
        ASSERT_TRUE(view.has_value()) << size;
        EXPECT_EQ(*view, data) << size;
    }
}

TEST(DedeviOle, StreamsInPlaceOrGathered)
{
    std::string big;
    // Each sector of the stream is filled with a letter of its own, "a" to "j", so sectors read in
    // the wrong order cannot go unnoticed.
    for (int i = 0; i < 5000; ++i)
        big += char('a' + (i / 512) % 26);
    std::string cfb = test::make_cfb({{"WordDocument", big}});
    // Tells from the address whether a view points into the given buffer, that is, whether its
    // bytes were copied.
    auto inside = [](std::string_view view, const std::string& buffer) {
        return view.data() >= buffer.data() && view.data() < buffer.data() + buffer.size();
    };
    {
        auto file = ole::CompoundFile::open(cfb);
        ASSERT_TRUE(file.has_value()) << file.error().message();
        LargeBuffer storage;
        auto view = binary::ole_stream_view(*file, "WordDocument", storage);
        ASSERT_TRUE(view);
        EXPECT_EQ(*view, big);
        EXPECT_TRUE(inside(*view, cfb));  // consecutive sectors: no copy
    }

    // Two sectors of the stream swap places and the chain follows them: the
    // bytes are gathered in chain order.
    const size_t at = cfb.find(big.substr(0, 512));
    ASSERT_NE(at, std::string::npos);
    // Sector n starts at byte 512 * (n + 1). With one FAT and one directory sector the stream
    // starts at byte 1536, which is sector 2.
    const uint32_t first = static_cast<uint32_t>(at / 512 - 1);
    // Overwrites one little-endian FAT entry in the file's bytes. This relies on the FAT being the
    // single sector 0, which holds for a file this small.
    auto set_fat = [&](uint32_t index, uint32_t value) {
        for (int b = 0; b < 4; ++b)
            cfb[512 + 4 * index + b] = char((value >> (8 * b)) & 0xFF);
    };
    // Swaps the stream's second and third sectors; the three links that follow keep the logical
    // order. From sector 2 the chain now runs 2, 4, 3, 5.
    std::swap_ranges(cfb.begin() + at + 512, cfb.begin() + at + 1024, cfb.begin() + at + 1024);
    set_fat(first, first + 2);
    set_fat(first + 2, first + 1);
    set_fat(first + 1, first + 3);
    {
        auto file = ole::CompoundFile::open(cfb);
        ASSERT_TRUE(file.has_value()) << file.error().message();
        LargeBuffer storage;
        auto view = binary::ole_stream_view(*file, "WordDocument", storage);
        ASSERT_TRUE(view);
        EXPECT_EQ(*view, big);
        // Sectors that do not follow one another cannot be shown as one view into the file, so the
        // bytes must lie elsewhere.
        EXPECT_FALSE(inside(*view, cfb));
        EXPECT_EQ(binary::read_ole_stream(*file, "WordDocument").value(), big);
    }

    // Gathered into the room lent beside the input when it fits, once; a
    // room too small is left for a stream that fits it.
    {
        auto file = ole::CompoundFile::open(cfb);
        ASSERT_TRUE(file.has_value()) << file.error().message();
        std::string room(big.size(), '\0');
        // Declared outside the inner scope, so the views are checked after the loan has ended. The
        // room and both storages outlive them too.
        std::string_view first_view, second_view;
        LargeBuffer first_storage, second_storage;
        {
            // The loan serves one stream: the first view takes the room, and the second falls back
            // on its own storage.
            const SpareRoom lent(room.data(), room.size());
            first_view = binary::ole_stream_view(*file, "WordDocument", first_storage).value();
            second_view = binary::ole_stream_view(*file, "WordDocument", second_storage).value();
        }
        EXPECT_EQ(first_view, big);
        EXPECT_EQ(first_view.data(), room.data());
        EXPECT_EQ(second_view, big);
        EXPECT_EQ(second_view.data(), second_storage.view().data());
        LargeBuffer storage;
        // One byte too small for the stream. It is passed over and not used up, which is why the
        // take call below still gets it.
        const SpareRoom small(room.data(), big.size() - 1);
        const std::string_view gathered = binary::ole_stream_view(*file, "WordDocument", storage).value();
        EXPECT_EQ(gathered.data(), storage.view().data());
        EXPECT_EQ(SpareRoom::take(big.size() - 1), room.data());
    }
    EXPECT_EQ(SpareRoom::take(0), nullptr);  // the scope over, nothing is lent

    // A chain that ends before the stream does is damaged either way.
    set_fat(first + 3, 0xFFFFFFFE);
    // Opening still works, as it does not follow this stream's chain to its end. The chain now has
    // four sectors where the 5000 bytes need ten.
    auto file = ole::CompoundFile::open(cfb);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    LargeBuffer storage;
    auto viewed = binary::ole_stream_view(*file, "WordDocument", storage);
    auto read = binary::read_ole_stream(*file, "WordDocument");
    ASSERT_FALSE(viewed.has_value());
    ASSERT_FALSE(read.has_value());
    // Both ways of reading have to report the damage in the same words.
    EXPECT_EQ(viewed.error().display(), read.error().display());
    EXPECT_NE(read.error().display().find("damaged sector chain"), std::string::npos);
}

// A compound file read from its descriptor gives the streams a file in
// memory gives, reads only the sectors asked for, and tells a file that
// lost its sectors meanwhile from one that holds zeros.
TEST(DedeviOle, FileReadAsNeeded)
{
    // Fills each 512-byte sector with one letter, moving through 13 letters from the given one.
    // Starting at "a", "N" and "n" keeps the word, data and replacement bytes distinct.
    auto pattern = [](char from, size_t size) {
        std::string out;
        for (size_t i = 0; i < size; ++i)
            out += char(from + (i / 512) % 13);
        return out;
    };
    const std::string word = pattern('a', 5000), data = pattern('N', 9000), small = "a small stream";
    std::string cfb = test::make_cfb({{"WordDocument", word}, {"Data", data}, {"Tiny", small}});
    // Two sectors of the word stream swap places: its chain runs in pieces.
    const size_t at = cfb.find(word.substr(0, 512));
    ASSERT_NE(at, std::string::npos);
    const uint32_t first = static_cast<uint32_t>(at / 512 - 1);
    auto set_fat = [&](uint32_t index, uint32_t value) {
        for (int b = 0; b < 4; ++b)
            cfb[512 + 4 * index + b] = char((value >> (8 * b)) & 0xFF);
    };
    // Done before the file is written, so the copy on disk has the reordered chain as well.
    std::swap_ranges(cfb.begin() + at + 512, cfb.begin() + at + 1024, cfb.begin() + at + 1024);
    set_fat(first, first + 2);
    set_fat(first + 2, first + 1);
    set_fat(first + 1, first + 3);

    test::TempDir dir;
    const auto path = dir.path() / "file.cfb";
    std::ofstream(path, std::ios::binary) << cfb;
    const size_t data_at = cfb.find(data.substr(0, 512));
    // The test overwrites this stream with a single write, which is right only if its sectors lie
    // side by side.
    ASSERT_EQ(cfb.substr(data_at, data.size()), data);  // in one piece
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Closes the descriptor on each way out, including a failed ASSERT that returns early.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // 512 bytes hold only the header, while 1000 end in the middle of the FAT sector, so the table
    // has to be completed from the file.
    for (size_t head : {size_t(512), size_t(1000)}) {
        FileImage image(fd, cfb.size());
        ASSERT_TRUE(image.allocate(std::string_view(cfb).substr(0, head)));
        const FileImage::Lend lent(image);
        auto file = ole::CompoundFile::open(image.bytes());
        ASSERT_TRUE(file.has_value()) << file.error().message();
        EXPECT_EQ(file->root_children(), (std::vector<std::string>{"Data", "Tiny", "WordDocument"}));
        LargeBuffer storage;
        // Gathers a chain that runs in pieces while its sectors come from the file.
        EXPECT_EQ(binary::ole_stream_view(*file, "WordDocument", storage).value(), word);
        EXPECT_EQ(binary::read_ole_stream(*file, "Tiny").value(), small);
        // The data stream was not asked for, so none of it was read: what
        // the file holds there once the others were read is what it gives.
        const std::string changed = pattern('n', data.size());
        ASSERT_EQ(::pwrite(fd, changed.data(), changed.size(), static_cast<off_t>(data_at)), ssize_t(changed.size()));
        // Unlike a ZIP part, a stream has no checksum, so the changed bytes come back as valid
        // content.
        EXPECT_EQ(binary::read_ole_stream(*file, "Data").value(), changed);
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), static_cast<off_t>(data_at)), ssize_t(data.size()));
        // Reading again gives the restored bytes, so the earlier read did not leave a copy that is
        // used in place of the file.
        EXPECT_EQ(binary::read_ole_stream(*file, "Data").value(), data);
        // Opened again over the same image, as format detection and the
        // reader each do.
        auto again = ole::CompoundFile::open(image.bytes());
        ASSERT_TRUE(again.has_value()) << again.error().message();
        EXPECT_EQ(binary::read_ole_stream(*again, "WordDocument").value(), word);
    }
    {
        // Bytes that are not the lent image's are read as they are.
        FileImage image(fd, cfb.size());
        ASSERT_TRUE(image.allocate(std::string_view(cfb).substr(0, 512)));
        const FileImage::Lend lent(image);
        // An image is found only for its own bytes. The string has the same content at another
        // address, so it is read from memory.
        EXPECT_EQ(FileImage::lent_for(cfb), nullptr);
        EXPECT_EQ(binary::read_ole_stream(ole::CompoundFile::open(cfb).value(), "Data").value(), data);
    }
    {
        // The file loses the data stream's sectors but its first once
        // opened: the stream is damaged, not zeros.
        FileImage image(fd, cfb.size());
        ASSERT_TRUE(image.allocate(std::string_view(cfb).substr(0, 512)));
        const FileImage::Lend lent(image);
        auto file = ole::CompoundFile::open(image.bytes());
        ASSERT_TRUE(file.has_value()) << file.error().message();
        // Cut after opening, with one sector of the stream left. The file is not restored, so this
        // block has to stay last.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(data_at + 512)), 0);
        auto read = binary::read_ole_stream(*file, "Data");
        ASSERT_FALSE(read.has_value());
        EXPECT_NE(read.error().display().find("damaged sector chain"), std::string::npos);
        LargeBuffer storage;
        // The view must fail as the read does, since zeros in place of the lost sectors would pass
        // for content.
        EXPECT_FALSE(binary::ole_stream_view(*file, "Data", storage).has_value());
    }
}

}  // namespace
}  // namespace pelunox::dedevi
