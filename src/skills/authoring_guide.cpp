// The contributor guide that the make-skill prompt carries: the skill folder,
// SKILL.md and its front matter, setup.md, the settings page, servers and
// widgets, the tool operations, how a skill is added, and a checklist.

#include <fmt/format.h>

#include "skills/authoring.hpp"

namespace pelunox::skills {

std::string skills_contributor_guide(const std::filesystem::path& skills_dir)
{
    const std::string folder = skills_dir.string();
    std::string g;
    g += "# PeluNox Skills \u2014 Contributor Guide\n\n";
    g += "Skills are installable micro-apps. Each skill lives in its own directory with its own isolated "
         "environment: a Python venv or node_modules of its own and, for interactive skills, its own HTTP server "
         "on a private port.\n\n";
    g += "A skill teaches the agent a specialized task. It may also give the agent a live UI that is embedded in "
         "the chat as an iframe; what the user does in that UI flows back into the conversation as new "
         "messages.\n\n";
    g += "> A complete example lives in `examples/skills/demo-dashboard/`.\n\n";
    g += "---\n\n";
    g += "## Anatomy of a skill\n\n";
    g += fmt::format("```\n{}/<name>/\n", folder);
    g += "  SKILL.md            # required: metadata + the instructions the agent loads\n"
         "  setup.md            # optional: the provisioning document the setup agent follows\n"
         "  requirements.txt    # Python dependencies, installed into the skill's venv\n"
         "  package.json        # Node dependencies, installed into the skill's env\n"
         "  config.json         # optional: settings-page schema with a \"fields\" list\n"
         "  config.values.json  # created at run time: the user's saved values\n"
         "  server.py | .js     # optional: HTTP server of an interactive skill\n"
         "  core/               # optional: helper modules\n"
         "  env/                # created at install: the isolated runtime (.venv or node_modules)\n"
         "```\n\n";
    g += "### SKILL.md\n\n";
    g += "SKILL.md is front matter followed by a prompt body. The body is what the `skill` tool's `load` operation "
         "puts into the agent's context, with `$ARGUMENTS` replaced by the user's request.\n\n";
    g += "```markdown\n"
         "---\n"
         "name: my-skill\n"
         "description: One line saying when the agent should use this skill\n"
         "env: python            # python | node | binary | none\n"
         "setup: setup.md\n"
         "server: server.py\n"
         "interactive: true\n"
         "---\n"
         "# My skill\n\n"
         "Do the task for: $ARGUMENTS\n\n"
         "## Guidelines\n"
         "- Step one\n"
         "- Step two\n"
         "```\n\n";
    g += "Only `name` and `description` are required. Everything else is optional:\n\n";
    g += "| Field | Meaning |\n"
         "|---|---|\n"
         "| `name` | Unique skill id, lowercase with hyphens; falls back to the folder name |\n"
         "| `description` | One-line trigger description shown to the agent |\n"
         "| `env` | Runtime family: `python` creates `env/.venv`, `node` uses `node_modules` |\n"
         "| `setup` | Path to `setup.md` |\n"
         "| `server` | Path to the server entry; implies `interactive: true` |\n"
         "| `interactive` | Whether the skill may embed a live widget in the chat |\n\n";
    g += "### setup.md \u2014 provisioning the isolated environment\n\n";
    g += "When the skill is installed, a restricted setup agent reads setup.md and carries it out inside the "
         "skill's folder. It can run bash with the working folder pinned to the skill folder, read and write files "
         "(path escapes are rejected), and must finish with `final_answer(...)`. Its progress streams to the Skills "
         "panel.\n\n";
    g += "```markdown\n"
         "# Environment setup\n\n"
         "Provision an isolated Python environment for this skill inside this directory.\n"
         "1. `python3 -m venv env/.venv`\n"
         "2. `env/.venv/bin/pip install --quiet -r requirements.txt`\n"
         "3. `env/.venv/bin/python -c \"import requests\"`\n"
         "4. Finish with `final_answer(\"env ready\")`.\n"
         "```\n\n";
    g += "### Config page (`config.json`)\n\n";
    g += "A skill may ship a settings schema. The skill card then shows a cog icon that opens the settings in a new "
         "tab. Saved values go to `config.values.json` in the skill folder, where the skill server can read them "
         "and the skill tool's `load` operation hands them to the agent as parameters.\n\n";
    g += "```json\n"
         "{\n"
         "  \"fields\": [\n"
         "    {\"key\": \"api_url\", \"type\": \"text\", \"label\": \"API URL\", \"required\": true},\n"
         "    {\"key\": \"token\", \"type\": \"password\", \"label\": \"Token\"},\n"
         "    {\"key\": \"limit\", \"type\": \"number\", \"min\": 1, \"max\": 100, \"step\": 1, \"default\": 10},\n"
         "    {\"key\": \"mode\", \"type\": \"select\", \"options\": [\"fast\", \"careful\"]},\n"
         "    {\"key\": \"verbose\", \"type\": \"boolean\", \"default\": false}\n"
         "  ]\n"
         "}\n"
         "```\n\n";
    g += "Supported field types: `text`, `password`, `number` (with `min`, `max`, `step`), `select` (with "
         "`options`), `boolean`, `textarea`. Each field may carry `label`, `description`, `placeholder`, `default` "
         "and `required`. Without `config.json` there is no cog icon.\n\n";
    g += "### Server + interactive widgets\n\n";
    g += "An interactive skill ships an HTTP server. The system starts it on a private 127.0.0.1 port, checks its "
         "health and stops it on exit. It serves `GET /` (or any view) as the widget embedded in the chat, and "
         "`POST /api/*` endpoints that the agent calls with the skill tool's `call` operation. It receives "
         "`--port <n>` and `--dir <skill dir>` on its command line.\n\n";
    g += "Feedback protocol: the widget posts a message to its parent window with the keys "
         "`pelunoxSkillFeedback` (true), `skill`, `session_id`, `message_id`, `part_id`, `type` (one of 'input', "
         "'selection', 'action'), `text` (shown as the chat line) and `payload` (structured data for the agent). The "
         "system turns it into a new user message of the session, queued while the agent is busy. The iframe URL "
         "carries the query keys `session_id`, `message_id`, `part_id`, `skill` and `api_origin`.\n\n";
    g += "---\n\n";
    g += "## Agent tools a skill gets\n\n";
    g += "| Operation | Purpose |\n"
         "|---|---|\n"
         "| `load` | Load the skill's instructions (and start its server) |\n"
         "| `call` | POST a JSON payload to one of the skill server's endpoints |\n"
         "| `embed` | Embed the skill's UI in the chat as an iframe |\n"
         "| `output` | Render a file of the skill (or a remote URL) in the chat |\n"
         "| `status` | List the installed skills |\n\n";
    g += "`embed` and `output` do not block the agent. A skill may also push content into a session with "
         "`POST /api/sessions/:sid/skills/:skill/push` and a body whose type is image, text or embed.\n\n";
    g += "---\n\n";
    g += "## Adding a skill to PeluNox\n\n";
    g += fmt::format("1. Copy the folder into `{}/<name>/` and press Install in the Skills panel (or "
                     "`POST /api/skills/<name>/install`); the setup agent then provisions the environment.\n",
                     folder);
    g += "2. Seed it at first launch from the tavrin catalogue location; its `setup.md` is generated from the "
         "skill's `## Dependencies` section.\n"
         "3. Ship it installed by default, or with a pre-provisioned `env/`.\n\n";
    g += "Walk through `examples/skills/demo-dashboard/` to see all of this in one skill.\n\n";
    g += "---\n\n";
    g += "## Feature checklist\n\n";
    g += "- [ ] SKILL.md with a clear name, a trigger-specific description and a prompt body.\n"
         "- [ ] `env` declared correctly.\n"
         "- [ ] A `setup.md` the setup agent can complete with `final_answer`.\n"
         "- [ ] Interactive skills declare `server` and `interactive` and serve `GET /` as the widget.\n"
         "- [ ] The widget reads its context from the iframe query string and posts `pelunoxSkillFeedback` messages "
         "to the parent window.\n"
         "- [ ] `$ARGUMENTS` in the body when the skill accepts user input.\n"
         "- [ ] Never writes outside its own directory.\n";
    return g;
}

}  // namespace pelunox::skills
