#pragma once
// The Secretary's state as its callers reach it: state_of and manager_of
// over the Secretary's handle (a root converts to one).

#include "secretary/core/handle.hpp"
