#pragma once
// A thread that waits for the answers to its own requests can read them off
// their transport itself, instead of waiting for the event loop's reader to
// wake up and hand them over. While a WaitingReader is in scope on a thread,
// every transport that can be read that way and that the thread sends on
// joins it (StdioTransport::send does): the thread stands in as that
// transport's reader, and the event loop's reader leaves the output to it
// until it stands down. wait() sleeps until output comes (or a time limit
// passes), reads it and routes every message as the transport's own reader
// would, whomever it is for. A transport that cannot be read that way may
// still do its whole exchange on the thread while a reader is in scope
// (the streamable HTTP transport does), ending it when the reader's
// interrupt fires.
//
//
// A wait with a time limit arms a timer in the kernel for each sleep, which
// costs more than the read itself on a virtual machine. So a caller that
// knows that everything it waits for either comes on the transports or
// rings the reader's bell (the answer to its request, routed by another
// thread; its interrupt) says so, and the wait then sleeps with no limit
// until output or the bell comes.
//
//   WaitingReader reading;          // around the wait
//   ... the request is sent from this thread ...
//   while (!answered && reading.reading())
//       reading.wait(1ms);
//   reading.stand_down();           // also done when it goes

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/cancel_token.hpp"

namespace pelunox::mcp {

// Wakes a waiting reader from any thread; one per thread, kept for the
// thread's life. A ring that comes when no one waits wakes the next wait
// once, which then finds nothing.
class WaitBell {
public:
    WaitBell();
    ~WaitBell();
    WaitBell(const WaitBell&) = delete;
    WaitBell& operator=(const WaitBell&) = delete;

    // Rings unless called on the thread that waits on it, which is awake.
    void ring();
    int fd() const { return fd_; }
    // Takes the rings so far.
    void quiet();

private:
    int fd_ = -1;
    std::thread::id owner_;
};

// A transport whose incoming messages a waiting thread may read and route.
class ReadableInPlace {
public:
    virtual ~ReadableInPlace() = default;
    // The calling thread reads the output from now on; the event loop's
    // reader leaves it alone until every such thread has stood down.
    virtual void stand_in() = 0;
    // Reads what has arrived and routes the whole messages in it, unless
    // another thread holds the output at the moment (it then reads once
    // more before it lets go); whether anything was read.
    virtual bool read_in_place() = 0;
    // The descriptor to wait on for output; -1 once the output has ended.
    virtual int readable_fd() const = 0;
    // The calling thread reads no more: output that came for the event
    // loop's reader meanwhile is read now, later output is the loop's.
    virtual void stand_down() = 0;
};

class WaitingReader {
public:
    // `interrupt` ends the caller's wait, and so an exchange done here.
    explicit WaitingReader(CancelToken interrupt = {});
    ~WaitingReader();
    WaitingReader(const WaitingReader&) = delete;
    WaitingReader& operator=(const WaitingReader&) = delete;

    // The reader in scope on this thread, if any.
    static WaitingReader* current();
    const CancelToken& interrupt() const { return interrupt_; }

    // Stands in for the transport (once until stand_down).
    void join(std::shared_ptr<ReadableInPlace> source);
    // Whether this thread stands in for any transport now.
    bool reading() const { return !sources_.empty(); }
    // Sleeps until one of the transports has output or `limit` passes, and
    // reads what there is; whether anything was read. While the bell is
    // expected a wait with a limit has none: the bell ends it as well. A
    // zero limit only looks.
    bool wait(std::chrono::microseconds limit);
    // This thread's bell, for whoever must wake it.
    const std::shared_ptr<WaitBell>& bell() const { return bell_; }
    // Whether everything the caller waits for now rings the bell.
    void expect_bell(bool expected) { bell_expected_ = expected; }
    bool bell_expected() const { return bell_expected_; }
    // Stands down for every transport, which are let go.
    void stand_down();

private:
    std::vector<std::shared_ptr<ReadableInPlace>> sources_;
    CancelToken interrupt_;
    std::shared_ptr<WaitBell> bell_;
    bool bell_expected_ = false;
    WaitingReader* outer_;
};

}  // namespace pelunox::mcp
