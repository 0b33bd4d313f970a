// The stream decoder on Anthropic server-sent event bodies (named events).

#include <cstddef>
#include <cstdint>

#include "llm/endpoint.hpp"
#include "stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pelunox::fuzz::fuzz_stream(pelunox::llm::WireFormat::Anthropic, data, size);
    return 0;
}
