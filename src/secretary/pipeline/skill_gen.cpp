#include "secretary/pipeline/skill_gen.hpp"
