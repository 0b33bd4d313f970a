#pragma once
// Forward declarations of the inbound ledger for the headers that hold an
// application's kept ledgers by pointer.

namespace pelunox::inbound_ledger {

struct KeptLedgers;

}  // namespace pelunox::inbound_ledger
