#include "secretary/daemon/watcher.hpp"
