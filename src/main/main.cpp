#include <cstdio>

namespace {
const char* kUsage =
    "PeluNox, a desktop workplace for AI agents\n"
    "\n"
    "Usage: pelunox [web|manager|cli|stop|upgrade] [options]\n";
}

int main(int argc, char** argv)
{
    std::fputs(kUsage, stdout);
    return 0;
}
