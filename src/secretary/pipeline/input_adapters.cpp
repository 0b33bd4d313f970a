#include "secretary/pipeline/input_adapters.hpp"

namespace pelunox::secretary::pipeline {

// Not written yet: no adapter is authored.
asio::awaitable<void> author_input_adapters(app::AppState&, WebApp, improve::SkillFolderEdits*)
{
    co_return;
}

}  // namespace pelunox::secretary::pipeline
