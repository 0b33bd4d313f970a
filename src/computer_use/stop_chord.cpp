#include "computer_use/stop_chord.hpp"

#include <X11/keysym.h>
#include <poll.h>

#include <array>
#include <mutex>
#include <thread>
#include <vector>

#include "computer_use/xlib.hpp"

namespace pelunox::computer_use {

namespace {

struct Holder {
    std::weak_ptr<const void> owner;
    const void* key;
    std::function<void()> on_press;
};

// The owners of the grab and whether a watcher thread holds it.
std::mutex g_mu;
std::vector<Holder> g_holders;
bool g_watching = false;

// The lock modifiers (Caps Lock, Num Lock) must not defeat the chord.
constexpr std::array<unsigned, 4> kLockVariants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Drops the owners that are gone; true when some remain. Call with g_mu held.
bool prune()
{
    std::erase_if(g_holders, [](const Holder& h) { return h.owner.expired(); });
    return !g_holders.empty();
}

void watch()
{
    auto give_up = [] {
        std::lock_guard lock(g_mu);
        g_holders.clear();
        g_watching = false;
    };
    auto x = XConnection::open();
    if (!x)
        return give_up();
    const Xlib& l = x->lib();
    int code = l.XKeysymToKeycode(x->display(), XK_space);
    for (unsigned mods : kLockVariants)
        l.XGrabKey(x->display(), code, ControlMask | ShiftMask | mods, x->root(), False, GrabModeAsync,
                   GrabModeAsync);
    if (!x->sync())
        return give_up();
    pollfd fd{l.XConnectionNumber(x->display()), POLLIN, 0};
    for (;;) {
        {
            // The last owner gone: the grab is let go before another owner
            // can start a watcher of its own.
            std::lock_guard lock(g_mu);
            if (!prune()) {
                for (unsigned mods : kLockVariants)
                    l.XUngrabKey(x->display(), code, ControlMask | ShiftMask | mods, x->root());
                (void)x->sync();
                g_watching = false;
                return;
            }
        }
        if (::poll(&fd, 1, 200) > 0 && (fd.revents & (POLLHUP | POLLERR)))
            return give_up();  // the display went away
        bool pressed = false;
        while (l.XPending(x->display()) > 0) {
            XEvent ev;
            l.XNextEvent(x->display(), &ev);
            pressed = pressed || ev.type == KeyPress;
        }
        if (!pressed)
            continue;
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard lock(g_mu);
            for (const auto& h : g_holders)
                if (!h.owner.expired())
                    calls.push_back(h.on_press);
        }
        for (auto& call : calls)
            call();
    }
}

}  // namespace

void hold_stop_chord(std::weak_ptr<const void> owner, std::function<void()> on_press)
{
    auto alive = owner.lock();
    if (!alive)
        return;
    std::lock_guard lock(g_mu);
    prune();
    for (const auto& h : g_holders)
        if (h.key == alive.get())
            return;
    g_holders.push_back(Holder{std::move(owner), alive.get(), std::move(on_press)});
    if (!g_watching) {
        g_watching = true;
        std::thread(watch).detach();
    }
}

}  // namespace pelunox::computer_use
