// Files that expand into far more than a conversion may build, opened as
// document tabs in a real manager: each one ends with its first rows and a
// note, or with the limit it ran into, and the manager's own peak (VmHWM)
// stays under 1 GiB although it holds the 510 MB file while converting it.
// The files are made here: a 463-byte .ods naming one cell 3.9 million
// times, a 439 KB .xlsx whose 300 sheets all name one sheet part, and a
// 510 MB RTF that is one paragraph.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "api/manager_exe.hpp"
#include "dedevi/large_inputs.hpp"
#include "support/eventually.hpp"
#include "support/sanitized.hpp"
#include "support/temp_dir.hpp"

#ifdef PELUNOX_EXE

using namespace pelunox;
namespace fs = std::filesystem;

namespace {

struct Expanding {
    const char* name;
    std::string (*make)();
    const char* answer;  // in the tab's text, or in the refusal
    bool opens;
};

}  // namespace

TEST(DocumentTabBounds, ExpandingFilesStayWithinTheManagersMemory)
{
    test::TempDir home;
    const fs::path data = home.path() / "data";
    fs::create_directories(data);
    const std::string log = (home.path() / "manager.log").string();
    const unsigned short port = test::free_port();
    pid_t pid = test::start_manager(home.path(), data, port, log);
    ASSERT_GT(pid, 0);
    test::ManagerStop stop{pid};
    ASSERT_TRUE(test::eventually([&] { return test::health_ok(port); }, std::chrono::seconds(30)));

    const Expanding files[] = {
        {"repeated.ods", test::repeated_cell_ods, "*Left out to stay within the conversion's size limits: rows ", true},
        {"shared.xlsx", test::shared_sheet_xlsx, "*Left out to stay within the conversion's size limits: the sheets \"",
         true},
        {"paragraph.rtf", test::one_paragraph_rtf, "max_document_bytes", false},
    };
    for (const auto& file : files) {
        const fs::path path = home.path() / file.name;
        {
            std::ofstream out(path, std::ios::binary);
            out << file.make();
        }
        Json body = {{"app", "document"}, {"path", path.string()}};
        auto r = test::http_call(port, "POST", "/api/tabs", {{"Content-Type", "application/json"}}, body.dump());
        fs::remove(path);
        if (file.opens) {
            ASSERT_EQ(r.status, 200u) << file.name << ": " << r.body.substr(0, 300);
            const std::string id = Json::parse(r.body)["tab"].value("id", "");
            auto tab = Json::parse(test::http_call(port, "GET", "/api/tabs/" + id).body, nullptr, false);
            const std::string text = tab.is_object() && tab.contains("tab") ? tab["tab"].value("markdown", "") : "";
            EXPECT_NE(text.find(file.answer), std::string::npos) << file.name << ": " << text.substr(0, 300);
            EXPECT_EQ(test::http_call(port, "DELETE", "/api/tabs/" + id).status, 200u);
        } else {
            EXPECT_NE(r.status, 200u) << file.name;
            EXPECT_NE(r.body.find(file.answer), std::string::npos) << file.name << ": " << r.body.substr(0, 300);
        }
        const long peak = test::status_kib(pid, "VmHWM");
        std::printf("%s: manager peak %ld MiB\n", file.name, peak / 1024);
        // A sanitizer's allocator keeps redzones and a quarantine beside
        // every block: its peak says nothing of the manager's own.
        if (!::pelunox::test::kSanitizedHeap)
            EXPECT_LT(peak, 1024 * 1024) << file.name;
    }
}

#endif
