#include "computer_use/capture.hpp"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>

#include <fmt/format.h>

#include "computer_use/image.hpp"
#include "computer_use/xlib.hpp"
#include "core/text/base64.hpp"

namespace pelunox::computer_use {

namespace {

// An XImage of the root window with what it takes to free it.
class RootImage {
public:
    RootImage(const RootImage&) = delete;
    RootImage& operator=(const RootImage&) = delete;
    ~RootImage()
    {
        if (shm_attached_)
            x_.lib().XShmDetach(x_.display(), &shm_);
        if (image_) {
            if (shm_attached_ || shm_.shmaddr)
                image_->data = nullptr;  // the segment is not the image's to free
            XDestroyImage(image_);
        }
        if (shm_.shmaddr)
            ::shmdt(shm_.shmaddr);
    }

    static Result<std::unique_ptr<RootImage>> read(XConnection& x, uint32_t w, uint32_t h)
    {
        std::unique_ptr<RootImage> r(new RootImage(x));
        if (x.lib().XShmQueryExtension && x.lib().XShmQueryExtension(x.display()) && r->read_shared(w, h))
            return r;
        r->image_ = x.lib().XGetImage(x.display(), x.root(), 0, 0, w, h, AllPlanes, ZPixmap);
        auto synced = x.sync();
        if (!r->image_)
            return fail(fmt::format("capture failed: {}", synced ? "no image" : synced.error().message()));
        return r;
    }

    const XImage& image() const { return *image_; }

private:
    explicit RootImage(XConnection& x) : x_(x) { shm_.shmid = -1; }

    bool read_shared(uint32_t w, uint32_t h)
    {
        const Xlib& l = x_.lib();
        int screen = DefaultScreen(x_.display());
        image_ = l.XShmCreateImage(x_.display(), DefaultVisual(x_.display(), screen),
                                   static_cast<unsigned>(DefaultDepth(x_.display(), screen)), ZPixmap, nullptr, &shm_,
                                   w, h);
        if (!image_)
            return false;
        shm_.shmid = ::shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * h, IPC_CREAT | 0600);
        if (shm_.shmid < 0)
            return fallback();
        void* at = ::shmat(shm_.shmid, nullptr, 0);
        // Removed now: the segment goes with the last detach, even after a crash.
        ::shmctl(shm_.shmid, IPC_RMID, nullptr);
        if (at == reinterpret_cast<void*>(-1))
            return fallback();
        shm_.shmaddr = image_->data = static_cast<char*>(at);
        shm_.readOnly = False;
        if (!l.XShmAttach(x_.display(), &shm_) || !x_.sync())
            return fallback();
        shm_attached_ = true;
        if (!l.XShmGetImage(x_.display(), x_.root(), image_, 0, 0, AllPlanes) || !x_.sync())
            return fallback();
        return true;
    }

    // Undoes a failed shared read; the caller reads through the connection.
    bool fallback()
    {
        if (shm_attached_)
            x_.lib().XShmDetach(x_.display(), &shm_);
        shm_attached_ = false;
        if (image_) {
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
        }
        if (shm_.shmaddr)
            ::shmdt(shm_.shmaddr);
        shm_.shmaddr = nullptr;
        (void)x_.sync();
        return false;
    }

    XConnection& x_;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
    bool shm_attached_ = false;
};

int shift_of(unsigned long mask)
{
    return mask ? std::countr_zero(mask) : 0;
}

Rgba to_rgba(const XImage& img)
{
    Rgba out{static_cast<uint32_t>(img.width), static_cast<uint32_t>(img.height), {}};
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * 4);
    int rs = shift_of(img.red_mask), gs = shift_of(img.green_mask), bs = shift_of(img.blue_mask);
    bool fast = img.bits_per_pixel == 32 && img.byte_order == LSBFirst;
    for (int y = 0; y < img.height; ++y) {
        uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * out.width * 4;
        const char* row = img.data + static_cast<size_t>(y) * static_cast<size_t>(img.bytes_per_line);
        for (int x = 0; x < img.width; ++x) {
            unsigned long px;
            if (fast) {
                uint32_t v;
                std::memcpy(&v, row + static_cast<size_t>(x) * 4, 4);
                px = v;
            } else {
                px = XGetPixel(const_cast<XImage*>(&img), x, y);
            }
            dst[0] = static_cast<uint8_t>((px & img.red_mask) >> rs);
            dst[1] = static_cast<uint8_t>((px & img.green_mask) >> gs);
            dst[2] = static_cast<uint8_t>((px & img.blue_mask) >> bs);
            dst[3] = 255;
            dst += 4;
        }
    }
    return out;
}

}  // namespace

std::string Shot::data_url() const
{
    return "data:image/png;base64," + base64_encode(png);
}

Result<Shot> capture_screen()
{
    auto x = TRY(XConnection::open());
    XWindowAttributes attrs{};
    if (!x.lib().XGetWindowAttributes(x.display(), x.root(), &attrs))
        return fail(std::string("capture failed: the root window cannot be read"));
    auto w = static_cast<uint32_t>(attrs.width), h = static_cast<uint32_t>(attrs.height);
    Rgba full;
    {
        auto image = TRY(RootImage::read(x, w, h));
        full = to_rgba(image->image());
    }
    auto [rw, rh] = reduced_size(w, h);
    Rgba reduced = resize_triangle(full, rw, rh);
    Shot shot;
    shot.png = TRY(encode_png(reduced));
    shot.width = rw;
    shot.height = rh;
    shot.screen_width = w;
    shot.screen_height = h;
    return shot;
}

std::string describe_backend()
{
    return "screen capture: X11 root window; mouse/keyboard: XTest (native input injection); UIA elements: AT-SPI "
           "(accessibility tree)";
}

}  // namespace pelunox::computer_use
