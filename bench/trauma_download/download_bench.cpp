// The download tool fetching a 1 GB file from nginx over loopback, against
// `curl -o` of the same file, alternating, in the same run. The served file
// is sparse and every downloaded copy is deleted at once (disk is short).
//
//   build/bench/trauma_download/download_bench [rounds]

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench_timing.hpp"
#include "platform/process.hpp"
#include "support/nginx_peer.hpp"
#include "trauma_download/download.hpp"

using namespace pelunox;
namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const uint64_t size = 1'000'000'000;
    test::NginxPeer nginx;
    if (!nginx.ready()) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    nginx.put("big.bin", "");
    // Extends the empty file to its full size without writing data: the missing bytes read as
    // zeros, so nginx still sends all 1,000,000,000 of them.
    if (::truncate((nginx.root() / "big.bin").c_str(), static_cast<off_t>(size)) != 0) {
        std::perror("truncate");
        return 1;
    }
    test::TempDir out;
    const fs::path target = out.path() / "copy.bin";
    const std::string url = nginx.url("big.bin");

    auto ours = [&] {
        boost::asio::io_context io;
        trauma_download::Options o;
        o.url = url;
        o.path = target.string();
        o.retries = 0;
        auto done = boost::asio::co_spawn(io, trauma_download::download_with_options(std::move(o)),
                                          boost::asio::use_future);
        // Runs the download on this thread until no work is left, so the get() below finds its
        // result ready. With get() first, nothing would drive the coroutine and the wait would not
        // end.
        io.run();
        auto r = done.get();
        if (!r || fs::file_size(target) != size)
            std::fprintf(stderr, "download_file failed: %s\n", r ? "wrong size" : r.error().message().c_str());
    };
    auto curl = [&] {
        platform::SpawnOptions o;
        o.program = "curl";
        o.args = {"-s", "-o", target.string(), url};
        auto r = platform::run_captured(o, {});
        // Without -f, curl exits with success on an HTTP error page too; the size check is what
        // tells such a reply from the real file.
        if (!r || !r->status || !r->status->success() || fs::file_size(target) != size)
            std::fprintf(stderr, "curl failed\n");
    };

    std::vector<double> t_ours, t_curl, loads;
    for (int i = 0; i < rounds; ++i) {
        loads.push_back(bench::load_average());
        t_ours.push_back(bench::time_ms(ours));
        // Removed outside the timed calls, so neither side pays for the deletion and each fetch
        // creates its target instead of overwriting the other's copy.
        fs::remove(target);
        t_curl.push_back(bench::time_ms(curl));
        fs::remove(target);
    }
    double a = bench::median(t_ours), b = bench::median(t_curl);
    std::printf("1 GB over loopback from nginx, %d rounds alternating, load %.1f..%.1f\n", rounds,
                *std::min_element(loads.begin(), loads.end()), *std::max_element(loads.begin(), loads.end()));
    // Bytes / 1e6 over ms / 1e3 comes to bytes / 1e3 / ms: a median of 500 ms gives 1e9 / 1e3 /
    // 500 = 2,000 MB/s.
    std::printf("download_file  median %8.0f ms  (%.0f MB/s)\n", a, size / 1e3 / a);
    std::printf("curl -o        median %8.0f ms  (%.0f MB/s)\n", b, size / 1e3 / b);
    // Below 1 the download tool was the faster: 500 ms against 625 ms prints 0.800.
    std::printf("ratio download_file / curl: %.3f\n", a / b);
    return 0;
}
