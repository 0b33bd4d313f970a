// The stream decoder on Ollama bodies (one JSON object per line).

#include <cstddef>
#include <cstdint>

#include "llm/endpoint.hpp"
#include "stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pelunox::fuzz::fuzz_stream(pelunox::llm::WireFormat::Ollama, data, size);
    return 0;
}
