#pragma once
// The process's setting for the model's reach to private addresses, turned
// on (or off) for the life of the object and put back after it: tests whose
// pages live on 127.0.0.1 turn it on, as a user with local pages would.
// Header-only; the test binary links the http module.

#include "http/reach.hpp"

namespace pelunox::test {

class PrivateReach {
public:
    explicit PrivateReach(bool allowed = true) : before_(pelunox::http::private_addresses_allowed())
    {
        pelunox::http::allow_private_addresses(allowed);
    }
    ~PrivateReach() { pelunox::http::allow_private_addresses(before_); }
    PrivateReach(const PrivateReach&) = delete;
    PrivateReach& operator=(const PrivateReach&) = delete;

private:
    bool before_;
};

}  // namespace pelunox::test
