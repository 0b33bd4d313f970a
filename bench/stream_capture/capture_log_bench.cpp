// One record of the capture log, as the thread that emits an event pays for
// it (the line built and handed to the log's writer thread, which checks the
// file and writes; on the same processor, and waited for when it falls
// behind), beside the floor a sender writing itself had: one write of a line
// of the same length to a file held open. The event is the
// size of a tool call's part in a turn.
//
//   capture_log_bench [Google Benchmark flags]

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "stream_capture/stream_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelunox;

Json tool_part()
{
    return Json{
        {"session_id", "ses_0123456789abcdef"},
        {"message_id", "msg_0123456789abcdef"},
        {"part",
         Json{{"type", "tool"},
              {"tool", "mcp_bench_echo"},
              {"state", Json{{"status", "completed"}, {"input", Json{{"text", "hello"}}}, {"output", "hello"}}}}}};
}

void BM_CaptureRecord(benchmark::State& state)
{
    test::TempDir dir;
    stream_capture::Capture capture;
    capture.init(dir.path());
    const Json payload = tool_part();
    for (auto _ : state)
        capture.append("/work/project", "message.part.updated", payload);
}
BENCHMARK(BM_CaptureRecord);

void BM_PlainWriteOfALine(benchmark::State& state)
{
    test::TempDir dir;
    const int fd = ::open((dir.path() / "plain.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const std::string line = R"({"ts":1767225600000,"kind":"backend_sse","session_id":"/work/project",)"
                             R"("event":"message.part.updated","data":)" +
                             tool_part().dump() + "}\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    ::close(fd);
}
BENCHMARK(BM_PlainWriteOfALine);

}  // namespace

BENCHMARK_MAIN();
