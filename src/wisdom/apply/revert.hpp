#pragma once
// Reverting a revision: a creation is removed, a previous text is put back
// (a deleted skill's whole folder). The revision given is not changed; the
// caller marks it reverted and keeps the new revision. Takes the learned-
// rules store's lock itself (to find the revision's company), so it is never
// called with that lock held. Acts only inside the rules folder and the
// company's skills folder.

#include "core/error.hpp"
#include "wisdom/records.hpp"
#include "wisdom/wisdom_services.hpp"

namespace pelunox::wisdom::apply {

Result<Revision> revert(const WisdomServices& svc, const Revision& r);

}  // namespace pelunox::wisdom::apply
