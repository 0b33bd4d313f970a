#pragma once
// What one application keeps in memory of its inbound ledger files: the
// dedup tables and the outbound echo ledgers. The application root owns one
// and hands it to the inbound road and the senders; two applications in one
// process never share what they keep.

#include "inbound_ledger/dedup.hpp"
#include "inbound_ledger/echo.hpp"

namespace pelunox::inbound_ledger {

struct KeptLedgers {
    DedupTables dedup;
    EchoLedgers echo;
};

}  // namespace pelunox::inbound_ledger
