#pragma once
// Forward declarations of the question service.

namespace pelunox::questions {

class QuestionService;

}  // namespace pelunox::questions
