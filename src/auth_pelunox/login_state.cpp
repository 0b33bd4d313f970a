#include "auth_pelunox/login_state.hpp"

#include <string_view>

#include "core/random.hpp"

namespace pelunox::auth_pelunox {

std::string random_alnum(std::size_t n)
{
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Bytes of 248 and above are dropped so that every character is equally
    // likely (248 = 4 * 62).
    std::string out;
    while (out.size() < n) {
        for (unsigned char b : random_bytes(n * 2)) {
            if (b < 248 && out.size() < n)
                out += kAlphabet[b % kAlphabet.size()];
        }
    }
    return out;
}

std::string random_state() { return random_alnum(32); }

}  // namespace pelunox::auth_pelunox
