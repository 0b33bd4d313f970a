#include "secretary/adapters/page_lock.hpp"
