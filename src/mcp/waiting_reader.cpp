#include "mcp/waiting_reader.hpp"

#include <poll.h>

#include <algorithm>

namespace pelunox::mcp {

namespace {
thread_local WaitingReader* t_current = nullptr;
}

WaitingReader::WaitingReader(CancelToken interrupt) : interrupt_(std::move(interrupt)), outer_(t_current)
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
    fds.reserve(sources_.size());
    for (auto& source : sources_)  // an ended one has -1, which poll passes over
        fds.push_back(pollfd{.fd = source->readable_fd(), .events = POLLIN, .revents = 0});
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    const timespec timeout{.tv_sec = seconds.count(),
                           .tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(limit - seconds).count()};
    if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) <= 0)
        return false;
    bool any = false;
    // Routing may send, and so join another: the list may grow meanwhile.
    for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents != 0)
            any = sources_[i]->read_in_place() || any;
    return any;
}

void WaitingReader::stand_down()
{
    auto sources = std::move(sources_);
    sources_.clear();
    for (auto& source : sources)
        source->stand_down();
}

}  // namespace pelunox::mcp
