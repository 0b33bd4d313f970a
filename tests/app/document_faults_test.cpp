// The real executable as a manager whose converter has a fault injected (a
// command that crashes, hangs or allocates without end, picked by the
// document's name): opening such a document as a tab, a chat turn's
// read_document of it, or a workflow's agent node reading it, fails with
// an error naming the file while the manager goes on answering, the turn
// ends with the error as the tool's result, and the next document
// converts.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "api/chat_provider.hpp"
#include "api/manager_exe.hpp"
#include "api/manager_provider.hpp"
#include "models/workflow.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kFixtures = DEDEVI_FIXTURES_DIR;

// The faults injected. A bound on the address space stops a sanitized
// program at once: the allocation without end is left out there.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELUNOX_FAULTS_SANITIZED 1
#endif
#endif
#ifdef PELUNOX_FAULTS_SANITIZED
const std::vector<std::string> kFaults = {"crash.pdf", "hang.pdf"};
#else
const std::vector<std::string> kFaults = {"crash.pdf", "hang.pdf", "allocate.pdf"};
#endif

test::HttpResult post_to(unsigned short port, const std::string& target, const Json& body)
{
    return test::http_call(port, "POST", target, {{"Content-Type", "application/json"}}, body.dump());
}

Json json_reply(unsigned short port, const std::string& target, const Json& body)
{
    return Json::parse(post_to(port, target, body).body, nullptr, false);
}

class DocumentFaults : public ::testing::Test {
protected:
    ~DocumentFaults() override
    {
        if (manager_ > 0 && ::waitpid(manager_, nullptr, WNOHANG) == 0) {
            ::kill(manager_, SIGKILL);
            ::waitpid(manager_, nullptr, 0);
        }
    }

    // The manager's last answer to a chat turn of `session`, once it is idle.
    std::string answer_of(const std::string& session)
    {
        std::string answer;
        const bool idle = test::eventually(
            [&] {
                auto r = test::http_call(port_, "GET", "/api/sessions/" + session);
                Json state = Json::parse(r.body, nullptr, false);
                if (!state.is_object() || state["session"].value("state", "") != "idle")
                    return false;
                for (const auto& m : state["messages"])
                    if (m.value("role", "") == "assistant" && m.contains("content") && m["content"].is_string())
                        answer = m["content"].get<std::string>();
                return !answer.empty();
            },
            60s);
        EXPECT_TRUE(idle) << test::read_text(log_);
        return answer;
    }

    test::TempDir home_;
    fs::path data_ = home_.path() / "data";
    fs::path docs_ = home_.path() / "docs";
    std::string log_ = (home_.path() / "manager.log").string();
    unsigned short port_ = test::free_port();
    pid_t manager_ = 0;
};

TEST_F(DocumentFaults, AConverterFaultEndsOneConversionNeverTheManager)
{
    fs::create_directories(data_);
    fs::create_directories(docs_);
    for (const std::string& name : kFaults)
        fs::copy_file(kFixtures / "report.pdf", docs_ / name);
    fs::copy_file(kFixtures / "sample.docx", docs_ / "sample.docx");
    const std::string whys[] = {"it crashed: Segmentation fault", "it ran longer than 3 s",
                                "it ran out of memory, 3072 MiB"};
    test::ChatProvider model("openai");
    manager_ =
        test::start_manager(home_.path(), data_, port_, log_, {},
                            {std::string("PELUNOX_CONVERTER=") + PELUNOX_FAULT_CONVERTER, "PELUNOX_CONVERT_SECONDS=3"});
    ASSERT_GT(manager_, 0);
    ASSERT_TRUE(test::eventually([&] { return test::health_ok(port_); }, 30s)) << test::read_text(log_);

    // A document tab: the open fails with the reason, the manager answers,
    // and the next document opens, its record's text its Markdown.
    size_t k = 0;
    for (const std::string& name : kFaults) {
        const fs::path path = docs_ / name;
        auto opened = post_to(port_, "/api/tabs", {{"app", "document"}, {"path", path.string()}});
        EXPECT_EQ(opened.status, 400u) << name;
        EXPECT_NE(opened.body.find("the converter stopped on this file: " + path.string() + " (" + whys[k++] + ")"),
                  std::string::npos)
            << opened.body;
        ASSERT_TRUE(test::health_ok(port_)) << test::read_text(log_);
        Json next = json_reply(port_, "/api/tabs", {{"app", "document"}, {"path", (docs_ / "sample.docx").string()}});
        ASSERT_TRUE(next.contains("tab")) << next.dump();
        EXPECT_NE(next["tab"].value("markdown", "").find("Quarterly notes"), std::string::npos) << next.dump();
        EXPECT_EQ(next["tab"].value("text", ""), next["tab"].value("markdown", "")) << next.dump();
    }

    // read_document in a chat turn: the turn ends, its answer the tool's
    // error, and the next turn reads the next document.
    Json provider = test::add_to_manager(port_, model);
    const std::string provider_id = provider.value("id", "");
    ASSERT_FALSE(provider_id.empty()) << provider.dump();
    const std::string session = json_reply(port_, "/api/sessions", Json::object()).value("id", "");
    ASSERT_FALSE(session.empty());
    auto turn = [&](const fs::path& path) {
        model.script({"read_document", {{"path", path.string()}}});
        model.script_with([](const std::string& result) {
            return test::ModelCall{"final_answer", {{"answer", result}}};
        });
        Json chat = json_reply(port_, "/api/chat",
                               {{"session_id", session},
                                {"content", "read " + path.filename().string()},
                                {"provider_id", provider_id},
                                {"model_id", "test-model"},
                                {"enabled_memory", false}});
        EXPECT_TRUE(chat.contains("message_id")) << chat.dump();
        return answer_of(session);
    };
    k = 0;
    for (const std::string& name : kFaults) {
        const fs::path path = docs_ / name;
        const std::string answer = turn(path);
        EXPECT_NE(answer.find("the converter stopped on this file: " + path.string() + " (" + whys[k++] + ")"),
                  std::string::npos)
            << answer;
        ASSERT_TRUE(test::health_ok(port_)) << test::read_text(log_);
        EXPECT_NE(turn(docs_ / "sample.docx").find("Quarterly notes"), std::string::npos);
    }

    // A workflow's agent node whose staff member reads the document: the
    // run ends with the member's answer, the error, and the next run reads.
    // Within the workspace, where its staff may read.
    const fs::path work = home_.path() / "work";
    fs::create_directories(work);
    for (const std::string& name : kFaults)
        fs::copy_file(docs_ / name, work / name);
    fs::copy_file(docs_ / "sample.docx", work / "sample.docx");
    Json ws = json_reply(port_, "/api/workspaces", {{"name", "home"}, {"path", work.string()}});
    ASSERT_TRUE(ws.contains("id")) << ws.dump();
    // Assigned to the workspace, whose folder it may read.
    Json member = json_reply(
        port_, "/api/staff",
        {{"name", "reader"}, {"model", "test-model"}, {"assignments", Json::array({{{"workspace", ws["id"]}}})}});
    ASSERT_FALSE(member.contains("error")) << member.dump();
    models::Workflow wf;
    wf.id = "reading";
    wf.name = "Reading";
    models::Node start;
    start.id = "s";
    start.kind = "start.on_demand";
    start.routes = {"done"};
    models::Node agent;
    agent.id = "a";
    agent.kind = "act.agent";
    agent.routes = {"done"};
    agent.extra = Json{{"staff", "reader"}, {"task", "Read the document."}};
    wf.nodes = {start, agent};
    wf.edges = {models::Edge{"s", "a", "done"}};
    const std::string base = "/api/workspaces/" + ws["id"].get<std::string>() + "/workflows";
    Json saved = json_reply(port_, base, wf.to_json());
    ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
    Json published = json_reply(port_, base + "/reading/publish", Json::object());
    ASSERT_EQ(published.value("ok", false), true) << published.dump();
    auto run_reading = [&](const fs::path& path) {
        model.script({"read_document", {{"path", path.string()}}});
        model.script_with([](const std::string& result) {
            return test::ModelCall{"final_answer", {{"answer", result}}};
        });
        Json started = json_reply(port_, base + "/reading/trigger", Json::object());
        const std::string run_id = started.value("run_id", "");
        EXPECT_FALSE(run_id.empty()) << started.dump();
        Json run;
        EXPECT_TRUE(test::eventually(
            [&] {
                run = Json::parse(test::http_call(port_, "GET", "/api/runs/reading/" + run_id).body, nullptr, false);
                return run.is_object() && run["run"].is_object() && run["run"].value("status", "running") != "running";
            },
            60s))
            << run.dump() << test::read_text(log_);
        return run.dump();
    };
    k = 0;
    for (const std::string& name : kFaults) {
        const std::string run = run_reading(work / name);
        EXPECT_NE(run.find("the converter stopped on this file: " + (work / name).string() + " (" + whys[k++] + ")"),
                  std::string::npos)
            << run;
        ASSERT_TRUE(test::health_ok(port_)) << test::read_text(log_);
        const std::string read = run_reading(work / "sample.docx");
        EXPECT_NE(read.find("Quarterly notes"), std::string::npos) << read;
    }

    // The same process answered throughout.
    EXPECT_EQ(::waitpid(manager_, nullptr, WNOHANG), 0);
}

// A csv whose first quote never closes opens no tab: the open fails with
// what is wrong and where, instead of a tab of empty Markdown.
TEST_F(DocumentFaults, AMalformedCsvOpensNoEmptyTab)
{
    fs::create_directories(data_);
    fs::create_directories(docs_);
    std::string rows = "\"id,name\n";
    for (int i = 0; i < 1000; ++i)
        rows += std::to_string(i) + ",pump " + std::to_string(i) + "\n";
    test::write_text(docs_ / "pumps.csv", rows);
    manager_ = test::start_manager(home_.path(), data_, port_, log_);
    ASSERT_GT(manager_, 0);
    ASSERT_TRUE(test::eventually([&] { return test::health_ok(port_); }, 30s)) << test::read_text(log_);
    auto opened = post_to(port_, "/api/tabs", {{"app", "document"}, {"path", (docs_ / "pumps.csv").string()}});
    EXPECT_EQ(opened.status, 400u) << opened.body;
    EXPECT_NE(opened.body.find("malformed document: a quote opened at line 1 is never closed"), std::string::npos)
        << opened.body;
    Json tabs = Json::parse(test::http_call(port_, "GET", "/api/tabs").body, nullptr, false);
    ASSERT_TRUE(tabs.is_object() && tabs["tabs"].is_array()) << tabs.dump();
    EXPECT_EQ(tabs["tabs"].dump().find("pumps.csv"), std::string::npos) << tabs.dump();
}

// Without the converter's command a document is refused, the error naming
// the file that is missing, rather than converted in the manager without
// the bounds; every document is refused alike, and the manager answers.
TEST_F(DocumentFaults, WithoutTheConverterCommandDocumentsAreRefusedByName)
{
    fs::create_directories(data_);
    fs::create_directories(docs_);
    fs::copy_file(kFixtures / "sample.docx", docs_ / "sample.docx");
    fs::copy_file(kFixtures / "report.pdf", docs_ / "report.pdf");
    const fs::path absent = home_.path() / "lib" / "pelunox-convert";
    manager_ = test::start_manager(home_.path(), data_, port_, log_, {}, {"PELUNOX_CONVERTER=" + absent.string()});
    ASSERT_GT(manager_, 0);
    ASSERT_TRUE(test::eventually([&] { return test::health_ok(port_); }, 30s)) << test::read_text(log_);
    const std::string refusal =
        "documents are not converted: the converter's command is missing (looked for " + absent.string() + ")";
    for (const char* name : {"sample.docx", "report.pdf", "sample.docx"}) {
        auto opened = post_to(port_, "/api/tabs", {{"app", "document"}, {"path", (docs_ / name).string()}});
        EXPECT_EQ(opened.status, 400u) << name << ": " << opened.body;
        EXPECT_NE(opened.body.find(refusal), std::string::npos) << opened.body;
        EXPECT_EQ(opened.body.find("Quarterly notes"), std::string::npos) << opened.body;
        ASSERT_TRUE(test::health_ok(port_)) << test::read_text(log_);
    }
    EXPECT_NE(test::read_text(log_).find(refusal), std::string::npos);
}

}  // namespace
