#include "secretary/pipeline/answers.hpp"
