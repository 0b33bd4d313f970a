#include "mcp/waiting_reader.hpp"

#include <algorithm>

namespace pelunox::mcp {

namespace {
thread_local WaitingReader* t_current = nullptr;
}

WaitingReader::WaitingReader() : outer_(t_current) { t_current = this; }

WaitingReader::~WaitingReader() { t_current = outer_; }

WaitingReader* WaitingReader::current() { return t_current; }

void WaitingReader::join(std::shared_ptr<ReadableInPlace> source)
{
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end())
        sources_.push_back(std::move(source));
}

bool WaitingReader::read()
{
    bool any = false;
    for (size_t i = 0; i < sources_.size(); ++i)  // routing may send, and so join another
        any = sources_[i]->read_in_place() || any;
    return any;
}

}  // namespace pelunox::mcp
