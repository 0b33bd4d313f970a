#pragma once
// What the fuzz targets share: a reader that cuts one fuzz input into the
// choices and texts a target needs, and the check that stops a run on a
// broken invariant.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace pelunox::fuzz {

// Aborts with the message when `ok` is false: libFuzzer saves the input, the
// replay test fails.
inline void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
        std::abort();
    }
}

// Reads a fuzz input from the front. Past the end every byte reads as 0 and
// every text as empty, so a target never needs to test the length.
class Input {
public:
    Input(const uint8_t* data, size_t size) : text_(reinterpret_cast<const char*>(data), size) {}

    uint8_t byte()
    {
        if (text_.empty())
            return 0;
        auto b = static_cast<uint8_t>(text_.front());
        text_.remove_prefix(1);
        return b;
    }

    // The text up to the first `stop` byte (which is consumed), or all of it.
    std::string_view until(char stop)
    {
        size_t at = text_.find(stop);
        std::string_view head = text_.substr(0, at);
        text_.remove_prefix(at == std::string_view::npos ? text_.size() : at + 1);
        return head;
    }

    std::string_view rest()
    {
        std::string_view all = text_;
        text_ = {};
        return all;
    }

    bool empty() const { return text_.empty(); }

private:
    std::string_view text_;
};

// Cuts `text` into pieces whose lengths come from `seed` (1..64 bytes each,
// cycling through the seed), so a stream can be fed as a network delivers
// it. An empty seed gives the text whole.
inline std::vector<std::string_view> chunks(std::string_view text, std::string_view seed)
{
    std::vector<std::string_view> out;
    if (seed.empty()) {
        out.push_back(text);
        return out;
    }
    size_t i = 0;
    while (!text.empty()) {
        size_t n = 1 + static_cast<uint8_t>(seed[i++ % seed.size()]) % 64;
        n = n < text.size() ? n : text.size();
        out.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

}  // namespace pelunox::fuzz
