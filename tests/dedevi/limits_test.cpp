// Hostile inputs fail with their resource limit quickly and in bounded
// memory. Each runs in a child process, timed and measured there (peak
// RSS from wait4), so one bomb cannot hide behind another's memory.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "dedevi/child_run.hpp"
#include "dedevi/conversion.hpp"
#include "dedevi/convert.hpp"
#include "dedevi/model/grid.hpp"
#include "dedevi/model_builders.hpp"
#include "dedevi/package/archive.hpp"
#include "dedevi/package_fixtures.hpp"
#include "dedevi/render/markdown/document.hpp"
#include "dedevi/shared/html.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::dedevi {
namespace {

using test::ChildRun;
using test::run_in_child;

// 0 when the result failed with the named limit, 2 when it succeeded, 3 for another error.
template <typename T>
int expect_limit(const Expected<T>& result, std::string_view limit)
{
    if (result)
        return 2;
    return result.error().is_limit() && result.error().limit() == limit ? 0 : 3;
}

class NoHost : public HtmlCtx {
public:
    std::optional<LinkTarget> link_target(std::string_view) override { return std::nullopt; }
    Expected<std::optional<ImageSource>> image_source(std::string_view) override { return std::optional<ImageSource>{}; }
    std::string anchor_id(std::string_view id) override { return std::string(id); }
};

TEST(DedeviLimits, BombsFailFastInBoundedMemory)
{
    // Inputs are built before the children start, so only the conversion is measured.
    const std::string inflation = test::make_zip({test::zeros_entry("bomb.xml", size_t(300) << 20, 1000u)});
    std::vector<test::ZipEntry> budget_parts;
    for (int i = 0; i < 5; ++i)
        budget_parts.push_back(test::zeros_entry("part" + std::to_string(i), size_t(120) << 20));
    const std::string budget = test::make_zip(budget_parts);
    const std::string many_entries = test::make_zip_with_entries(100001);
    std::string deep;
    for (int i = 0; i < 1000000; ++i)
        deep += "<a>";
    std::string wide = "<r>";
    for (int i = 0; i < 3000000; ++i)
        wide += "<a/>";
    wide += "</r>";
    std::string spans = "<table>";
    for (int i = 0; i < 200; ++i)
        spans += "<tr><td rowspan=\"65534\" colspan=\"1000\">x</td></tr>";
    spans += "</table>";
    const std::string looping_ole = [] {
        std::string cfb = test::make_cfb({{"WordDocument", std::string(5000, 'w')}});
        for (int k = 0; k < 4; ++k)  // the stream's last sector points back at its first
            cfb[512 + 4 * 11 + k] = k == 0 ? 2 : 0;
        return cfb;
    }();

    struct Bomb {
        std::string name;
        std::string limit;
        std::function<int()> run;
    } bombs[] = {
        {"inflation", "max_entry_bytes", [&] {
             auto p = Package::open(inflation);
             return p ? expect_limit(p->part("bomb.xml"), "max_entry_bytes") : 4;
         }},
        {"package budget", "max_total_bytes", [&] {
             auto p = Package::open(budget);
             if (!p)
                 return 4;
             for (int i = 0; i < 4; ++i)
                 if (!p->part("part" + std::to_string(i)))
                     return 5;
             return expect_limit(p->part("part4"), "max_total_bytes");
         }},
        {"entries", "max_entry_count", [&] { return expect_limit(Package::open(many_entries), "max_entry_count"); }},
        {"depth", "max_xml_depth", [&] { return expect_limit(xml::parse_xml(deep), "max_xml_depth"); }},
        {"nodes", "max_xml_nodes", [&] { return expect_limit(xml::parse_xml(wide), "max_xml_nodes"); }},
        {"spans", "max_expansion", [&] {
             auto doc = xml::parse_xml(spans);
             Stylesheet sheet;
             NoHost host;
             return doc ? expect_limit(html::to_blocks(*doc, sheet, host), "max_expansion") : 4;
         }},
        {"document cells", "max_document_cells", [&] {
             conversion::Budget budget_guard;
             for (int t = 0; t < 10; ++t) {
                 GridBuilder g;
                 Cell c = build::cell("x");
                 c.colspan = 1000, c.rowspan = 1000;
                 if (auto placed = g.place(std::move(c)); !placed)
                     return expect_limit(placed, "max_document_cells");
                 (void)std::move(g).finish(false);
             }
             return 2;
         }},
        {"markdown bytes", "max_document_bytes", [&] {
             Document d;
             for (int i = 0; i < 80; ++i)
                 d.blocks.push_back(build::para(std::string(1 << 20, 'a')));
             conversion::Budget budget_guard;
             return expect_limit(markdown::document_to_markdown_checked(d), "max_document_bytes");
         }},
        {"cancelled", "max_conversion_time", [&] {
             std::atomic<bool> cancel{true};
             conversion::Budget budget_guard(&cancel);
             return expect_limit(xml::parse_xml(wide), "max_conversion_time");
         }},
    };
    // The time bound only catches a runaway (an expansion that is not cut
    // short runs for minutes); on an idle machine every bomb ends in well
    // under five seconds of processor time, and a loaded test machine only
    // makes them take longer by the clock.
    constexpr double kRunaway = 60.0;
    for (const auto& bomb : bombs) {
        ChildRun run = run_in_child(bomb.run);
        EXPECT_TRUE(run.exited) << bomb.name;
        EXPECT_EQ(run.code, 0) << bomb.name << " did not fail with " << bomb.limit;
        EXPECT_LT(run.cpu_seconds, kRunaway) << bomb.name;
        EXPECT_LT(run.peak_rss_kb, 1024 * 1024) << bomb.name;
    }

    // A compound file whose chain loops is refused without looping.
    ChildRun ole_run = run_in_child([&] {
        auto file = ole::CompoundFile::open(looping_ole);
        if (!file)
            return 0;
        return binary::read_ole_stream(*file, "WordDocument") ? 2 : 0;
    });
    EXPECT_EQ(ole_run.code, 0);
    EXPECT_LT(ole_run.cpu_seconds, kRunaway);
}

TEST(DedeviLimits, InputFileCap)
{
    test::TempDir dir;
    const auto path = dir.path() / "huge.docx";
    {
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(limits::max_input_bytes) + 1), 0);  // sparse: nothing is written
        ::close(fd);
    }
    auto result = to_markdown(path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().limit(), "max_input_bytes");
}

}  // namespace
}  // namespace pelunox::dedevi
