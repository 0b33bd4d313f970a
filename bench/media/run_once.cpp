// One ffmpeg run through the media runner, for timing the runner against
// bare ffmpeg under hyperfine: run_once <ffmpeg arguments...>.

#include <cstdio>
#include <string>
#include <vector>

#include "media/run.hpp"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    auto out = pelunox::media::run_ffmpeg(args, 300, nullptr);
    if (!out) {
        std::fprintf(stderr, "%s\n", out.error().message().c_str());
        return 1;
    }
    return 0;
}
