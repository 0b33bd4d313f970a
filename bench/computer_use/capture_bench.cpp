// Screen capture of a 3840x2160 Xvfb screen (read, reduction to 1568 wide,
// PNG) against ffmpeg grabbing the same screen into a PNG scaled the same
// way (-f x11grab -frames:v 1 -vf scale=1568:-1:flags=bilinear), in the
// same run. Goal: capture_screen within 1.0x of the reference. The screen
// holds a desktop-like pattern (flat panels, gradients, fine detail) so
// that the PNG encoders have real work.
// Usage: capture_bench [runs]

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "computer_use/capture.hpp"
#include "desktop/xvfb_support.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using Clock = std::chrono::steady_clock;

namespace {

void paint(Display* d)
{
    int w = 3840, h = 2160;
    Window root = DefaultRootWindow(d);
    int screen = DefaultScreen(d);
    Pixmap pm = XCreatePixmap(d, root, w, h, DefaultDepth(d, screen));
    XImage* img = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0,
                               static_cast<char*>(std::malloc(static_cast<size_t>(w) * h * 4)), w, h, 32, 0);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned long px;
            if ((x / 640 + y / 360) % 3 == 0) {
                px = 0x303846;  // a flat panel
            } else if ((x / 640 + y / 360) % 3 == 1) {
                px = (static_cast<unsigned long>(x * 255 / w) << 16) | (static_cast<unsigned long>(y * 255 / h) << 8) | 0x80;
            } else {
                // "Text": short dark runs on a light ground.
                seed = seed * 1103515245u + 12345u;
                px = ((seed >> 16) % 7 == 0 && (y % 18) < 12) ? 0x202020 : 0xf4f4f4;
            }
            XPutPixel(img, x, y, px);
        }
    GC gc = XCreateGC(d, pm, 0, nullptr);
    XPutImage(d, pm, gc, img, 0, 0, 0, 0, w, h);
    XSetWindowBackgroundPixmap(d, root, pm);
    XClearWindow(d, root);
    XSync(d, False);
    XFreeGC(d, gc);
    XDestroyImage(img);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    desktop_test::XServer server("3840x2160x24");
    if (!server.display()) {
        std::fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    paint(server.display());
    setenv("DISPLAY", server.name().c_str(), 1);
    test::TempDir dir;

    std::vector<double> ours, reference;
    size_t png_bytes = 0;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        auto shot = computer_use::capture_screen();
        auto t1 = Clock::now();
        if (!shot) {
            std::fprintf(stderr, "capture failed: %s\n", shot.error().message().c_str());
            return 1;
        }
        png_bytes = shot->png.size();
        ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());

        platform::SpawnOptions o;
        o.program = "/usr/bin/ffmpeg";
        o.args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                  "3840x2160", "-i", server.name(), "-frames:v", "1", "-vf", "scale=1568:-1:flags=bilinear",
                  (dir.path() / "ref.png").string()};
        auto t2 = Clock::now();
        auto r = platform::run_captured(o, {.timeout = std::chrono::seconds(60)});
        auto t3 = Clock::now();
        if (!r || !r->status || !r->status->success()) {
            std::fprintf(stderr, "ffmpeg x11grab failed: %s\n", r ? r->err.text().c_str() : "spawn");
            return 1;
        }
        reference.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    }
    double a = median(ours), b = median(reference);
    std::printf("capture_screen (3840x2160 -> 1568x882 PNG, %zu bytes): median %.1f ms over %d runs\n", png_bytes, a,
                runs);
    std::printf("ffmpeg x11grab + scale=1568:-1:flags=bilinear -> PNG: median %.1f ms over %d runs\n", b, runs);
    std::printf("ratio: %.2fx (goal <= 1.0x)\n", a / b);
    return 0;
}
