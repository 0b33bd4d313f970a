#pragma once
// Forward declarations of the services module.

namespace pelunox::services {

class TurnServices;

}  // namespace pelunox::services
