#pragma once
// A thread that waits awake for the answers to its own requests can read
// them off their transport itself, instead of waiting for the event loop's
// reader to wake up and hand them over. While a WaitingReader is in scope on
// a thread, every transport that can be read that way and that the thread
// sends on joins it (StdioTransport::send does); read() then reads what
// their servers have written so far and routes every message as the
// transport's own reader would. Nothing of this blocks: a transport whose
// output another reader holds at the moment is left to that reader.
//
//   WaitingReader reading;          // around the wait
//   ... the request is sent from this thread ...
//   while (!answered)
//       if (!reading.read())
//           std::this_thread::yield();

#include <memory>
#include <vector>

namespace pelunox::mcp {

// A transport whose incoming messages any thread may read and route.
class ReadableInPlace {
public:
    virtual ~ReadableInPlace() = default;
    // Reads what has arrived and routes the whole messages in it, unless
    // another reader holds the output now; whether anything was read.
    virtual bool read_in_place() = 0;
};

class WaitingReader {
public:
    WaitingReader();
    ~WaitingReader();
    WaitingReader(const WaitingReader&) = delete;
    WaitingReader& operator=(const WaitingReader&) = delete;

    // The reader in scope on this thread, if any.
    static WaitingReader* current();

    // Adds a transport (once); it is let go with the reader.
    void join(std::shared_ptr<ReadableInPlace> source);
    // One pass over the joined transports; whether any of them read anything.
    bool read();

private:
    std::vector<std::shared_ptr<ReadableInPlace>> sources_;
    WaitingReader* outer_;
};

}  // namespace pelunox::mcp
