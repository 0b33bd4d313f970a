#pragma once
// Forward declarations of the companies module.

namespace pelunox::companies {

struct Company;
class CompanyStore;

}  // namespace pelunox::companies
