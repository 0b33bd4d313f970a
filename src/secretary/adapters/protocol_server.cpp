#include "secretary/adapters/protocol_server.hpp"
