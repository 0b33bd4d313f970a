#include "secretary/pipeline/skill_merge.hpp"
