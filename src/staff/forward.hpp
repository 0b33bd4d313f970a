#pragma once
// Forward declarations of the staff module.

namespace pelunox::staff {

struct Staff;
struct StaffAssignment;
struct StaffWriteRequest;
class StaffStore;

}  // namespace pelunox::staff
