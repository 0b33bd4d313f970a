#include "secretary/pipeline/manifest.hpp"
