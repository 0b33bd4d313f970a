// Converter throughput against outside references measured in the same
// run: a 100 MiB XML part parsed by xml::parse_xml against `xmllint
// --noout`, and every part of a large package read through Package against
// `unzip -p`. Each side runs in a child process so its wall time and peak
// RSS (wait4) are its own.
//
//   dedevi_bench [xml_mib] [package_mib]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "dedevi/package/archive.hpp"
#include "dedevi/package/xml.hpp"
#include "dedevi/package_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;

namespace {

struct Measure {
    double seconds = 0;
    double cpu_seconds = 0;  // user and system, child processes included
    long peak_rss_mib = 0;
    int code = -1;
};

Measure measure(const std::function<int()>& work)
{
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0)
        _exit(work());
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.peak_rss_mib = usage.ru_maxrss / 1024;
    m.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

// Reads a file whole without zero-filling the buffer first, as a reader of
// its own would.
std::string read_file(const std::filesystem::path& path)
{
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    bytes.resize_and_overwrite(std::filesystem::file_size(path),
                               [&](char* p, size_t n) { return f ? std::fread(p, 1, n, f) : 0; });
    if (f)
        std::fclose(f);
    return bytes;
}

int run_command(const std::string& command) { return std::system(command.c_str()) == 0 ? 0 : 1; }

// A WordprocessingML body of paragraphs with runs, properties and entities;
// long runs keep the node count of 100 MiB under the per-part node limit.
std::string big_xml(size_t mib)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                      "wordprocessingml/2006/main\"><w:body>";
    std::mt19937 rng(7);
    size_t n = 0;
    while (out.size() < mib << 20) {
        out += "<w:p><w:pPr><w:pStyle w:val=\"Body\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Paragraph ";
        out += std::to_string(n++);
        out += " with some text &amp; an entity, and a number ";
        out += std::to_string(rng());
        for (int k = 0; k < 12; ++k)
            out += " and a longer stretch of ordinary prose that a report would hold";
        out += "</w:t></w:r><w:r><w:t>tail</w:t></w:r></w:p>\n";
    }
    return out + "</w:body></w:document>\n";
}

// Parts of compressible text, about `mib` MiB decompressed in total.
std::string big_package(size_t mib)
{
    std::vector<test::ZipEntry> entries;
    std::mt19937 rng(11);
    const size_t part = size_t(4) << 20;
    for (size_t total = 0, i = 0; total < mib << 20; total += part, ++i) {
        std::string text;
        text.reserve(part);
        while (text.size() < part)
            text += "<w:t>word " + std::to_string(rng() % 5000) + " more words</w:t>\n";
        entries.push_back({"word/part" + std::to_string(i) + ".xml", std::move(text), true});
    }
    return test::make_zip(entries);
}

void report(const char* what, const Measure& ours, const Measure& reference, const char* reference_name)
{
    std::printf("%-28s ours %7.2f s (cpu %.2f) %5ld MiB | %-14s %7.2f s (cpu %.2f) %5ld MiB | time ratio %.2f, cpu %.2f%s\n",
                what, ours.seconds, ours.cpu_seconds, ours.peak_rss_mib, reference_name, reference.seconds,
                reference.cpu_seconds, reference.peak_rss_mib, ours.seconds / reference.seconds,
                ours.cpu_seconds / reference.cpu_seconds, ours.code == 0 && reference.code == 0 ? "" : "  (a side failed)");
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t xml_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const size_t package_mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 400;
    test::TempDir dir;

    const auto xml_path = dir.path() / "part.xml";
    test::write_text(xml_path, big_xml(xml_mib));
    Measure xmllint = measure([&] { return run_command("xmllint --noout '" + xml_path.string() + "'"); });
    Measure parse = measure([&] {
        std::string bytes = read_file(xml_path);
        return dedevi::xml::parse_xml(bytes) ? 0 : 1;
    });
    report("100 MiB XML part", parse, xmllint, "xmllint");

    const auto zip_path = dir.path() / "big.zip";
    test::write_text(zip_path, big_package(package_mib));
    Measure unzip = measure([&] { return run_command("unzip -p '" + zip_path.string() + "' > /dev/null"); });
    Measure package = measure([&] {
        std::string bytes = read_file(zip_path);
        auto opened = dedevi::Package::open(bytes);
        if (!opened)
            return 1;
        for (const auto& name : opened->entry_names()) {
            auto part = opened->part(name);
            if (!part || !*part) {
                std::fprintf(stderr, "%s: %s\n", name.c_str(), part ? "missing" : part.error().display().c_str());
                return 1;
            }
        }
        return 0;
    });
    report("all parts of a package", package, unzip, "unzip -p");
    return 0;
}
