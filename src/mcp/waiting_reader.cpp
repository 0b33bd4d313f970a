/*
 * Lets a thread poll its own transports, with readers nested per thread. Each constructor saves
 * the thread's current reader in outer_ and the destructor puts it back, so scopes must end in
 * reverse order on the thread that opened them. join() fills sources_, wait() polls them together
 * with the thread's eventfd bell, and stand_down() empties the list.
 */
#include "mcp/waiting_reader.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace pelunox::mcp {

namespace {
thread_local WaitingReader* t_current = nullptr;

const std::shared_ptr<WaitBell>& thread_bell()
{
    thread_local const std::shared_ptr<WaitBell> bell = std::make_shared<WaitBell>();
    return bell;
}
}  // namespace

WaitBell::WaitBell() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), owner_(std::this_thread::get_id()) {}

WaitBell::~WaitBell()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void WaitBell::ring()
{
    if (fd_ < 0 || std::this_thread::get_id() == owner_)
        return;
    const uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);  // a full counter is rung already
}

void WaitBell::quiet()
{
    uint64_t rings = 0;
    (void)!::read(fd_, &rings, sizeof rings);
}

WaitingReader::WaitingReader(CancelToken interrupt)
    : interrupt_(std::move(interrupt)),
      bell_(thread_bell()),
      outer_(t_current)
{
    t_current = this;
}

WaitingReader::~WaitingReader()
{
    stand_down();
    t_current = outer_;
}

WaitingReader* WaitingReader::current() { return t_current; }

void WaitingReader::join(std::shared_ptr<ReadableInPlace> source)
{
    if (std::find(sources_.begin(), sources_.end(), source) != sources_.end())
        return;
    source->stand_in();
    sources_.push_back(std::move(source));
}

bool WaitingReader::wait(std::chrono::microseconds limit)
{
    std::vector<pollfd> fds;
    fds.reserve(sources_.size() + 1);
    for (auto& source : sources_)  // an ended one has -1, which poll passes over
        fds.push_back(pollfd{.fd = source->readable_fd(), .events = POLLIN, .revents = 0});
    const size_t sources = fds.size();
    // A zero limit keeps its timeout, or a mere look could sleep; without a working bell the
    // timeout stays too, since a ring could not end the sleep.
    const bool unlimited = limit.count() > 0 && bell_expected_ && bell_->fd() >= 0;
    if (unlimited)
        fds.push_back(pollfd{.fd = bell_->fd(), .events = POLLIN, .revents = 0});
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    const timespec timeout{.tv_sec = seconds.count(),
                           .tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(limit - seconds).count()};
    if (::ppoll(fds.data(), fds.size(), unlimited ? nullptr : &timeout, nullptr) <= 0)
        return false;
    if (unlimited && fds.back().revents != 0)
        bell_->quiet();
    // Dropping the bell's entry leaves fds[i] matching sources_[i], which the loop relies on.
    fds.resize(sources);
    bool any = false;
    // Routing may send, and so join another: the list may grow meanwhile.
    for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents != 0)
            any = sources_[i]->read_in_place() || any;
    return any;
}

void WaitingReader::stand_down()
{
    // The list is emptied before the sources are told, so reading() is already false and a join()
    // made from inside a source's stand_down() cannot disturb this loop.
    auto sources = std::move(sources_);
    sources_.clear();
    for (auto& source : sources)
        source->stand_down();
}

}  // namespace pelunox::mcp
