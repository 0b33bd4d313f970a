/*
 * Supplies the wording for three model roles, designer, describer and verifier, and for the reply
 * used when the designer sends no words. The designer's prompt is joined from the opening, the
 * catalogue, one of two mode texts and the contract; the other two prompts are each a whole system
 * message. The key names asked for here, such as "reply", "workflow", "match" and "reason", are
 * the ones the answer readers look up, so a key must change in both places. The include has to
 * stay, since a namespace-scope const is local to its file unless declared extern first.
 */
#include "workflow_assistant/texts.hpp"

// The fixed texts the workflow assistant sends to models and shows to the
// user, byte for byte. Only data lives here: the prompt is put together in
// prompt.cpp.

namespace pelunox::workflow_assistant::texts {

// Stands first in the designer's prompt and sets the role: the model has to return a graph, not
// advice. The empty line before the closing mark is part of the text. assistant_system_prompt puts
// nothing between this piece and the catalogue, so without that line the TRIGGERS heading would
// run straight on from this sentence.
const std::string_view kOpeningText = R"~~(You are the workflow assistant inside PeluNox's workflow designer. The user describes automation in plain language; you DESIGN the workflow graph and return it.

)~~";

// The vocabulary of a graph: node kinds, their fields, the routes they may take and the JSON
// shape. Fields of a kind go into "extra", while id, kind, label, routes and interactions sit
// beside it. Words such as STAFF, GROUPS and CHANNELS refer to headings printed by
// assistant_office_context, so both must keep the same names. The ${...} marks are sent as they
// stand. In the example, wait1 declares "reply" and "timeout" and has one edge for each: a reply
// leads to parse and book, silence for 172800 s (2 days) leads to chase.
const std::string_view kNodeCatalogue = R"~~(TRIGGERS (start nodes — exactly one trigger starts a workflow):
- start.on_demand: manual/test entry. fields: inputs (list of {key,label} the caller fills at trigger time).
- start.schedule: cron schedule. fields: cron ("0 9 * * *" = daily 9am).
- start.interval: every N seconds. fields: every_secs.
- start.channel: fires when a message arrives on a channel input. fields: channel (an input-entry id from the CHANNELS list; conversation form "<channel-id>/group:<gid>" scopes to one group). Vars available downstream: peer, peer_title, sender_uid, sender_label, text, channel, entry, message_id, attachment_names, attachment_count, has_attachments, history.
- start.fs_input: fires when a watched file/folder changes. fields: fs_input (a watcher id from the FILES & FOLDERS WATCHERS list). Vars: path, event, input, entry, entry_title.
- start.folder / start.file_update: legacy path watchers. fields: fs_input or path.
- start.briefing: cron + composed office digest. fields: cron, group (a group id). Var: ${digest} holds the composed digest.

ROUTES (decision nodes — two output routes "in"/"out"):
- route.condition: regex test on a context var. fields: field ("peer" or "<nodeId>.result"), pattern (regex). Routes: in = matched, out = not matched.
- route.time: time window gate. fields: window "08:00-18:00", days (["sat","sun",...]).
- route.parallel: explicit fan-out marker (no fields). Every outgoing "done" edge runs as its own branch.

WAITS (multistep pauses — the run sleeps durably and resumes later on one route; use for send → wait-for-reply → follow-up flows):
- wait.reply: pause until a reply arrives on a channel or the timeout elapses. fields: channel (CHANNEL id, optional — empty waits on the run's own channel), peer (recipient template, default "${peer}"), timeout_secs (number or "24h"/"2d"/"30m", default 86400), pattern (optional regex the reply text must match). Routes: ["reply","timeout"]. On reply, the message lands as ${text}/${peer} plus ${waitId.result}; on timeout ${waitId.result} is "timeout". Chain: send node → wait.reply → (reply edge → parse + act.group.event booking; timeout edge → follow-up send → optionally another wait.reply for a second chase).
- wait.delay: durable sleep. fields: delay_secs (number or "2h", default 3600). Routes: ["done"].
FAN-OUT: when several edges share the TAKEN route, EVERY branch runs (depth-first, edge order, one shared context). A node reachable from several branches runs once (first arrival wins — joins are not barriers, so keep parallel branches independent).

ACTIONS:
- act.agent: one staff-bot turn. fields: staff (a STAFF name), workspace (a WORKSPACE id, optional), task (the instruction text — interpolate vars like ${text}, ${peer}, ${<nodeId>.result}). The reply lands in context as <nodeId>.result.
- act.task: same as act.agent but for user-task style turns.
- act.notify / out.deliver: send text out. fields: channel (a CHANNEL id), to (recipient), template.
- act.interface: call a channel interface. fields: channel (CHANNEL id), interface (one of that channel's INTERFACES), target (recipient; "${peer}" answers the sender), args (JSON object).
- act.web: search/fetch the web. fields: mode ("search"|"fetch"), query. Result also lands in var ${articles}.
- act.skill: load a skill doc. fields: skill.
- act.mcp: call an MCP tool. fields: server, tool, args (JSON).
- act.call_workflow: run another workflow. fields: workflow_id (a WORKFLOW id).
- act.group: ensure a team room exists and post a trigger message into it (members take turns). fields: group (GROUP id), title, workspace, members (JSON array of STAFF names), template.
- act.group.post: post into a room. fields: group (GROUP id), role ("channel"|"trigger"), template.
- act.group.task: create a task card on a room's board. fields: group (GROUP id), title, assignee (STAFF name or "admin"), due, priority ("normal"|"urgent"), details.
- act.group.event: book a calendar event. fields: group, title, start, end, participants, location.
- act.group.note: write/append a shared note. fields: group, note (note id; empty = new), title, content, mode ("append"|"write").
- act.archive: file a document into the workspace archive. fields: source (path or ${path}), category, group (optional — index note), workspace.
- act.routine: run a routine. fields: routine (a ROUTINE id).
- act.email.attachments: download an email's attachments to the workspace. fields: channel (email CHANNEL id), account, message_id ("${message_id}"), save_dir.
FILE OPS: act.file.read / act.file.write / act.file.edit / act.file.append / act.file.search / act.file.list / act.file.delete — fields: path (+content / old_string+new_string / query / limit as appropriate).

NODE INTERACTIONS (optional per-node follow-ups, array "interactions" on any node; each {id, kind, label, enabled, config}):
- {kind:"channel", config:{channel,to,template}} — send out after the node.
- {kind:"task", config:{group,title,assignee,due,priority,details}}
- {kind:"event", config:{group,title,start,end,participants,location}}
- {kind:"note", config:{group,note,title,content,mode}}
- {kind:"archive", config:{source,category,group,workspace}}
- {kind:"workflow", config:{workflow_id}}

VARIABLES: ${<triggerVar>} from the start node; ${<nodeId>.result} = that node's output (act.agent → the bot's reply). Use them inside ANY text field.
SHAPE: {"id":"<short-kebab-id>","name":"<human name>","nodes":[{"id":"<short id>","kind":"<kind>","label":"<human label>","routes":["done"],"extra":{...fields},"interactions":[]}],"edges":[{"from":"<nodeId>","to":"<nodeId>","route":"done"}],"meta":{"deliver_to":[]}}
EXAMPLE — a complete valid answer for "message someone to set a meeting; book it on reply, chase once on silence". Copy its STRUCTURE and key names exactly; NEVER copy its placeholder ids (BALE-CHANNEL, SECRETARY-STAFF, TEAM-GROUP) — substitute real ids from OFFICE CONTEXT:
{"reply": "<human summary in the user's language>", "workflow": {"id": "meeting-setup", "name": "<human name>", "description": "<1-2 sentence summary>", "nodes": [{"id": "s1", "kind": "start.on_demand", "label": "manual entry", "routes": ["done"], "extra": {"inputs": [{"key": "peer", "label": "contact"}, {"key": "topic", "label": "subject"}]}, "interactions": []}, {"id": "send1", "kind": "act.interface", "label": "send invite", "routes": ["done"], "extra": {"channel": "BALE-CHANNEL", "interface": "send_message", "target": "${peer}", "args": {"text": "for ${topic}, when are you free?"}}, "interactions": []}, {"id": "wait1", "kind": "wait.reply", "label": "wait for answer", "routes": ["reply", "timeout"], "extra": {"peer": "${peer}", "timeout_secs": 172800}, "interactions": []}, {"id": "parse", "kind": "act.agent", "label": "read the time", "routes": ["done"], "extra": {"staff": "SECRETARY-STAFF", "task": "Extract the proposed meeting datetime from this reply and answer with ONLY the datetime: ${text}"}, "interactions": []}, {"id": "book", "kind": "act.group.event", "label": "book it", "routes": ["done"], "extra": {"group": "TEAM-GROUP", "title": "${topic}", "start": "${parse.result}", "participants": "${peer}"}, "interactions": []}, {"id": "chase", "kind": "act.interface", "label": "follow up", "routes": ["done"], "extra": {"channel": "BALE-CHANNEL", "interface": "send_message", "target": "${peer}", "args": {"text": "just following up on ${topic}"}}, "interactions": []}], "edges": [{"from": "s1", "to": "send1", "route": "done"}, {"from": "send1", "to": "wait1", "route": "done"}, {"from": "wait1", "to": "parse", "route": "reply"}, {"from": "parse", "to": "book", "route": "done"}, {"from": "wait1", "to": "chase", "route": "timeout"}], "meta": {"deliver_to": []}}}
RULES: node ids are short lowercase (a1, ask, reply…). Every node reachable via edges; routes on the node must list every outgoing edge route ("done" default; condition nodes use ["in","out"]). Several edges may share one route — then EVERY branch runs (parallel fan-out; use route.parallel to mark the fork explicitly). Exactly one start node per trigger. NEVER invent ids — staff/group/channel/routine/workspace values MUST come from the OFFICE CONTEXT below. The task field of act.agent is written in clear Persian/English instructions TO the bot (it can read room notes via group_notes, send via channel(operation="send"), etc.).

GRAPH CONSTRUCTION — follow EXACTLY so the generated workflow is valid and runs as intended:
1. ONE start node only. Pick the trigger that matches how it fires (start.channel for inbound messages, start.schedule for cron, etc.). Do NOT add more than one start.* node.
2. CHAIN nodes with edges, never rely on node order alone. For every node that must run next, emit an edge {"from":<srcId>,"to":<dstId>,"route":<takenRoute>}. A node with NO outgoing edge is a dead end — the run stops there. The LAST node of every path MUST have a clear successor or be a true terminal (notify/deliver).
3. ROUTES must be declared. The "routes" array on a node lists every route label its outgoing edges use. Condition/time nodes: routes:["in","out"] and you emit one edge with route:"in" and/or one with route:"out". wait.reply: routes:["reply","timeout"] with one edge per route (timeout edge → follow-up). wait.delay: routes:["done"]. All other nodes: routes:["done"] and you emit edges with route:"done". An edge whose route is NOT in the source node's "routes" is rejected at publish.
4. ONE-TAKEN-ROUTE semantics: condition/time pick exactly ONE of in/out; only the matching edge(s) run. If you need BOTH branches to run, do NOT use a condition — use route.parallel (or just put two "done" edges from a normal node) so both fan out.
5. FAN-OUT & JOINS: when a node has two "done" edges, both branches run (shared context). If two branches later reconverge on the SAME node, that node runs ONCE (first arrival wins) — so do NOT put a step that depends on BOTH branches finishing first as the join target. Keep parallel branches independent; sequence dependent steps with a single chain instead.
6. VARIABLE FLOW: downstream nodes read earlier results via ${<nodeId>.result}. Make sure the node you reference actually ran before (in the path) and its "routes" declared the edge. Never reference ${x.result} of a node that may not have executed.
7. NO ORPHANS / LIMITED CYCLES: every node except the start must have at least one incoming edge. Side-effect nodes still run at most once per continuous segment (join-dedup); ONLY wait.reply/wait.delay may re-pause on a cycle back (bounded: 20 waits per run), which is how "chase twice then give up" loops are built: wait → follow-up send → wait → ….
8. OUTPUT: always end user-facing flows with an act.notify / out.deliver (or a group post) so the result is actually sent. Set "to" and "template" (use ${...} for the report).
9. RETURN one fenced ```json object shaped exactly like the EXAMPLE (an object with "reply" + "workflow"). Human words go ONLY inside "reply" — nothing after the fence. Validate mentally against rules 1-8 before returning.)~~";

// Follows "MODE: " when edit is false. The model picks the workflow id itself here, which is why
// the text gives a pattern and an example for it; in edit mode the id has to stay as it is. No
// current graph is printed after this text, so it must not refer to one. It has no line break at
// its end, as the caller adds it.
const std::string_view kCreateModeText = R"~~(CREATE — design a new workflow from scratch. Pick a short kebab-case id prefixed with the scenario (e.g. "invoice-intake").)~~";

// Follows "MODE: " when edit is true, and "below" means the fenced JSON that
// assistant_system_prompt prints right after it. Keeping the ids matters because other parts of a
// graph refer to nodes by id: if node ask became ask2, the edges from ask and the variable
// ${ask.result} would point at nothing. The workflow's own id matters as well, since a draft is
// saved under it.
const std::string_view kEditModeText = R"~~(EDIT — the user wants changes to the CURRENT workflow below. Apply ONLY what they asked; keep everything else (ids included) unchanged.)~~";

// Begins with a line break to part it from the correction note, and ends with an open label that
// the workspace id completes, so nothing may be added after that label. The full graph is demanded
// because parse_assistant_output passes the graph on exactly as sent and merges nothing into it
// from the current one. "workflow": null reads as an answer without a graph and without errors,
// which suits a pure question. A sentence before the fence does no harm, as the reader searches
// for the first fence; a fence that is never closed is not read as a block.
const std::string_view kAnswerContract = R"~~(
ANSWER CONTRACT — respond with ONE complete fenced ```json object and nothing else after it (a short human sentence BEFORE the fence is tolerated, but the human summary MUST also be inside "reply"):
{"reply": "<1-4 sentence human summary of what you built/changed, in the user's language>", "workflow": <the FULL workflow doc>}
NEVER truncate the workflow doc — always close every brace/bracket. Put ALL explanation in "reply"; never add trailing notes after the fence.
DECISIVENESS: when the user asks for ANY modification — even one that seems already covered — treat it as a change request and return the updated FULL doc with "workflow" set. "workflow": null is ONLY for pure questions about how something works (no change implied). When editing, return the COMPLETE updated doc (unchanged nodes included, their ids stable). Never return a partial doc. Always fill the workflow's "description" field with a 1-2 sentence human summary (it will be replaced by the dedicated describer, but never leave it empty).
After the JSON contract, double-check: every staff/group/channel/routine/workspace id you used exists in the OFFICE CONTEXT; every node is connected; condition nodes carry routes ["in","out"] and their outgoing edges use route "in"/"out"; other nodes use "done".
WORKSPACE (current): )~~";

// System message of describe_task. The "request below" is the hint line that opens the user
// message, ahead of the workflow JSON. describe_workflow fills that hint from the body's "lang"
// string, so it can be a language name or empty instead of a request; with an empty one the
// "otherwise English" clause decides. The answer is only trimmed, never parsed, and becomes the
// description word for word, hence the ban on JSON, markdown and node ids. Five short sentences
// also suit the limit of 600 output tokens.
const std::string_view kDescriberPrompt = R"~~(You are the graph explainer inside PeluNox's workflow designer. Read the workflow JSON and write what this graph DOES in plain humanized language a non-technical user understands: what triggers it, what happens step by step, and what the user receives at the end. 2-5 short sentences, no jargon, no node ids, no JSON, no markdown. Write in the SAME language as the user's request below (Persian request → Persian answer, otherwise English).)~~";

// System message of verify_graph_info. The names USER REQUEST and GRAPH SUMMARY are the headings
// of the user message built there, so they must be changed together. The answer has to hold
// "match" as a bare true or false: {"match": true, "reason": "ok"} passes, while "match": "true"
// counts as a mismatch. JSON inside a fence is accepted too, although the text asks for JSON only.
// One short sentence as the reason helps the answer fit the limit of 300 output tokens, since a
// cut-off object could not be read.
const std::string_view kVerifierPrompt = R"~~(You are the verifier for PeluNox's workflow designer. Compare the USER REQUEST with the GRAPH SUMMARY (written by a second model describing the generated graph) and the graph JSON. Respond with JSON ONLY: {"match": true|false, "reason": "<one short sentence>"}. match=true ONLY when the trigger, the main steps and the final delivery in the summary do what the user asked. Be lenient on wording, strict on behavior.)~~";

// Template that fallback_assistant_reply fills when the request holds a character from U+0600 to
// U+06FF. {name} and {count} must keep this exact ASCII spelling, because they are found by plain
// comparison and a changed one would be shown to the user as it stands. They may change places, as
// each is replaced where it is found. The number comes from std::to_string and so appears in ASCII
// digits even within the Persian sentence.
const std::string_view kFallbackReplyFa = R"~~(گردش‌کار «{name}» با {count} گره ساخته شد — در تب گراف بازبینی کن و بعد منتشر کن.)~~";

// The same template for requests without such a character, including an empty one. A graph named
// Invoice intake with 4 nodes gives: Built workflow "Invoice intake" with 4 nodes — review it in
// the Graph tab, then publish. The quotation marks around {name} belong to the text and are not
// added by the code. A placeholder that is new here would need its own branch in
// fallback_assistant_reply.
const std::string_view kFallbackReplyEn = R"~~(Built workflow "{name}" with {count} nodes — review it in the Graph tab, then publish.)~~";

}  // namespace pelunox::workflow_assistant::texts
