#include "computer_use/stop_chord.hpp"

#include <X11/keysym.h>
#include <poll.h>

#include <array>
#include <mutex>
#include <set>
#include <thread>

#include "computer_use/xlib.hpp"

namespace pelunox::computer_use {

namespace {

std::mutex g_owners_mu;
std::set<const void*> g_owners;

// The lock modifiers (Caps Lock, Num Lock) must not defeat the chord.
constexpr std::array<unsigned, 4> kLockVariants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

void watch(std::weak_ptr<const void> owner, const void* key, std::function<void()> on_press)
{
    struct Forget {
        const void* key;
        ~Forget()
        {
            std::lock_guard lock(g_owners_mu);
            g_owners.erase(key);
        }
    } forget{key};
    auto x = XConnection::open();
    if (!x)
        return;
    const Xlib& l = x->lib();
    int code = l.XKeysymToKeycode(x->display(), XK_space);
    for (unsigned lock : kLockVariants)
        l.XGrabKey(x->display(), code, ControlMask | ShiftMask | lock, x->root(), False, GrabModeAsync,
                   GrabModeAsync);
    if (!x->sync())
        return;
    pollfd fd{l.XConnectionNumber(x->display()), POLLIN, 0};
    while (!owner.expired()) {
        if (::poll(&fd, 1, 200) > 0 && (fd.revents & (POLLHUP | POLLERR)))
            return;  // the display went away
        while (l.XPending(x->display()) > 0) {
            XEvent ev;
            l.XNextEvent(x->display(), &ev);
            if (ev.type == KeyPress)
                on_press();
        }
    }
    for (unsigned lock : kLockVariants)
        l.XUngrabKey(x->display(), code, ControlMask | ShiftMask | lock, x->root());
    (void)x->sync();
}

}  // namespace

void hold_stop_chord(std::weak_ptr<const void> owner, std::function<void()> on_press)
{
    auto alive = owner.lock();
    if (!alive)
        return;
    {
        std::lock_guard lock(g_owners_mu);
        if (!g_owners.insert(alive.get()).second)
            return;
    }
    std::thread(watch, std::move(owner), alive.get(), std::move(on_press)).detach();
}

}  // namespace pelunox::computer_use
