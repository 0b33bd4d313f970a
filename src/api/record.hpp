#pragma once
// The API reads its request records with the strict record reader of
// core/json; its names are used here without the namespace.

#include "core/json/record.hpp"

namespace pelunox::api {
using namespace ::pelunox::json;
}  // namespace pelunox::api
