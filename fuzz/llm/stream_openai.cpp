// The stream decoder on OpenAI-compatible server-sent event bodies.

#include <cstddef>
#include <cstdint>

#include "llm/endpoint.hpp"
#include "stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pelunox::fuzz::fuzz_stream(pelunox::llm::WireFormat::OpenAi, data, size);
    return 0;
}
