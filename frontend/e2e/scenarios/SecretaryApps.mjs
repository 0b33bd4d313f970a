// The Secretary from its first-run form to a learned app and back: the
// fixture messenger added through the wizard, signed in by the Secretary
// with the code typed on the page when its sign-in asks for it, learned to
// "ready", a contact's message that no team takes told to the user, one
// seen in the team room that listens to the app's channel and answered
// from there, and the app removed.
import { appendFileSync, existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { addProvider, eventually } from "../lib.mjs";

// The room's log as [role, author, text] rows.
const roomLog = (page) => page.$$eval(".room-log .room-msg", (l) =>
  l.map((e) => [e.className.match(/role-(\S+)/)?.[1], e.dataset.author, e.querySelector(".md").textContent.trim()]));

// The manager's global events of the sign-in (the Secretary's, the
// questions', the sessions' ends), each with the time it came, written to
// events.jsonl in the output folder as they come: what the page heard, to
// set beside what it showed when a step does not come.
function recordEvents(harness, out) {
  const file = join(out, "events.jsonl");
  const kept = (type) => /^(secretary\.|question\.|session\.idle)/.test(type);
  const stop = new AbortController();
  const seen = [];
  (async () => {
    const res = await fetch(harness.manager + "/api/events", { signal: stop.signal });
    const decoder = new TextDecoder();
    let buffer = "", type = "message", data = "";
    for await (const chunk of res.body) {
      buffer += decoder.decode(chunk, { stream: true });
      let end;
      while ((end = buffer.indexOf("\n")) >= 0) {
        const line = buffer.slice(0, end).replace(/\r$/, "");
        buffer = buffer.slice(end + 1);
        if (line.startsWith("event:")) type = line.slice(6).trim();
        else if (line.startsWith("data:")) data += line.slice(5).trim();
        else if (line === "") {
          if (data && kept(type)) {
            let parsed = data;
            try { parsed = JSON.parse(data); } catch {}
            // The pictures are long and say nothing here.
            if (parsed && typeof parsed === "object" && typeof parsed.snapshot === "string") parsed.snapshot = "(picture)";
            const entry = { at: new Date().toISOString(), type, data: parsed };
            seen.push(entry);
            appendFileSync(file, JSON.stringify(entry) + "\n");
          }
          type = "message";
          data = "";
        }
      }
    }
  })().catch(() => {});
  return { seen, stop: () => stop.abort() };
}

// What stood when the sign-in did not come to its code question: the app's
// record, the sign-in chat's messages and parts, the card as the page
// shows it and the events heard.
async function signInState(harness, card, events) {
  const status = await harness.api("GET", "/api/secretary/status").catch((e) => String(e));
  const app = status?.apps?.[0];
  let chat = null;
  if (app?.login_session) {
    const view = await harness.api("GET", "/api/sessions/" + encodeURIComponent(app.login_session)).catch((e) => String(e));
    chat = (view?.messages || []).map((m) => ({ role: m.role, content: m.content,
      parts: (m.parts || []).map((p) => ({ type: p.type, state: p.state, id: p.id, text: p.text ?? p.question })) }));
  }
  const shown = await card.innerText({ timeout: 5000 }).catch((e) => String(e));
  return JSON.stringify({ app, chat, card: shown, events: events.seen }, null, 1);
}

// Waits for the sign-in's code question. A sign-in that ended meanwhile
// (the card no longer signing in, for a second at least) fails at once
// with what it left; one still running after 120 s fails with the same.
async function untilAsked(harness, card, code, events) {
  const until = Date.now() + 120000;
  let ended = 0;
  while (!(await code.isVisible())) {
    const status = await card.getAttribute("data-status");
    ended = status === "logging_in" || status === "awaiting_code" ? 0 : ended + 1;
    if (ended >= 3 || Date.now() > until)
      throw new Error((ended >= 3 ? "the sign-in ended without asking for the code" : "no code question within 120 s") +
        "\nthe sign-in then: " + (await signInState(harness, card, events)));
    await new Promise((r) => setTimeout(r, 500));
  }
}

// A decision of the trail that is not a message held back for more.
const settled = (e) => e.decision !== "debounced" && e.decision !== "coalesced";

// The conversations the watcher's first reading of the app found, as its
// seen record keeps them: what was there when the app was connected.
function firstReading(harness) {
  const file = join(harness.workdir, "data", "data", "secretary_daemon.json");
  if (!existsSync(file)) return [];
  const records = Object.values(JSON.parse(readFileSync(file, "utf8")));
  return records.flatMap((r) => Object.keys(r.last || {}));
}

// A contact writes to the messenger until the Secretary passes the message
// on. The watcher's first reading takes the conversations already there as
// seen; the message comes after it, so that it is news. While the Secretary
// itself drives the app (the learning's last steps) the manager drops what
// the app shows for a while; each try is one more message, and the decision
// trail tells when one went through.
async function deliver(harness, channel, text) {
  const trail = async () => (await harness.api("GET", "/api/input-entries/" + encodeURIComponent(channel) + "/trail")).events || [];
  await eventually(async () => {
    const seen = firstReading(harness);
    return ["5501", "5502", "5503"].every((peer) => seen.includes(peer));
  }, "the watcher's first reading of the messenger", 120000);
  if ((await trail()).some((e) => ["Hello there", "See you tomorrow", "Thanks a lot"].includes(e.text)))
    throw new Error("the conversations there before the connection were passed on");
  for (let n = 1; n <= 20; n++) {
    const ts = "10:" + String(n).padStart(2, "0");
    await harness.command("receive " + JSON.stringify({ peer: "5501", text, ts }));
    const decided = await eventually(async () => {
      const seen = (await trail()).filter((e) => e.text === text && settled(e));
      return seen.length >= n ? seen : false;
    }, "the Secretary's decision on the message", 120000);
    const quiet = decided.filter((e) => e.decision === "dropped" && e.note.startsWith("office quiet window")).length;
    if (quiet < n) return decided;
  }
  throw new Error("the manager kept dropping the app's messages as its own doing");
}

export default async function ({ harness, page, out }) {
  const events = recordEvents(harness, out);
  try {
    await signInAndLearn(harness, page, out, events);
  } finally {
    events.stop();
  }
}

async function signInAndLearn(harness, page, out, events) {
  await addProvider(harness);
  await page.goto(harness.manager + "/#/secretary");

  // First run: both numbers, then the (empty) list of apps.
  const setup = page.locator(".setup-form");
  await setup.waitFor();
  await setup.locator('input[name="user_mobile"]').fill("0912 123 4567");
  await setup.locator('input[name="secretary_mobile"]').fill("+1 555 123 4567");
  await setup.locator("button[type=submit]").click();
  await page.locator(".state-empty", { hasText: "No web apps yet" }).waitFor();

  // The wizard: what the app is, how it signs in, what it is for. A
  // refusal is the manager's sentence, and the wizard stays.
  await page.locator("#secretary-add-app").click();
  const wizard = page.locator(".secretary-wizard form");
  for (let step = 0; step < 3; step++) await wizard.locator("button[type=submit]").click();
  await page.locator("#alert", { hasText: "the app name is required" }).waitFor();
  await wizard.locator("button", { hasText: "Back" }).click();
  await wizard.locator("button", { hasText: "Back" }).click();
  await wizard.locator('input[name="name"]').fill("Fixture messenger");
  await wizard.locator('input[name="url"]').fill(harness.messenger + "?rows=3");
  await wizard.locator("button[type=submit]").click();
  await wizard.locator('input[name="login_mode"][value="otp"]').check();
  await wizard.locator("button[type=submit]").click();
  await wizard.locator('input[name="usage"][value="social"]').check();
  await wizard.locator("button[type=submit]").click();

  const card = page.locator(".secretary-app", { hasText: "Fixture messenger" });
  await card.waitFor();
  if ((await card.getAttribute("data-status")) !== "none") throw new Error("a new app is not signed out");

  // The Secretary signs in, in the page's language (Persian here): its
  // notes come in as it goes, and when the page asks for the code, the
  // code field asks with its words.
  await page.locator("#lang-switch").selectOption("fa");
  // The page turns to Persian once its Persian tables are in (slow on a
  // loaded machine); until then it is still an English page, whose
  // requests ask for English.
  await page.locator('html[lang="fa"]').waitFor({ state: "attached" });
  await card.locator('button[data-act="login"]').click();
  // The first note comes once the sign-in's browser is up and has read the
  // page: on a loaded two-core machine that has taken more than 60 s.
  await card.locator(".login-notes li").first().waitFor({ timeout: 120000 });
  // A sign-in that ends takes its notes off the card: it says so first.
  const code = card.locator(".code-form");
  const notes = await card.locator(".login-notes li").allInnerTexts();
  if (!notes.length) await untilAsked(harness, card, code, events);
  const note = notes[0] ?? (await card.locator(".login-notes li").first().innerText());
  if (!/[\u0600-\u06FF]/.test(note)) throw new Error("the sign-in's notes are not in Persian: " + note);
  await untilAsked(harness, card, code, events);
  await page.screenshot({ path: join(out, "code-asked.png") });
  // A page opened after the question was asked heard no event: it reads
  // the question from the sign-in's chat.
  await page.reload();
  await code.waitFor();
  await code.locator('input[name="code"]').fill("918273");
  await code.locator("button[type=submit]").click();
  await page.locator("#lang-switch").selectOption("en");
  await page.locator('.secretary-app[data-status="connected"]').waitFor({ timeout: 120000 });

  // Connected: it learns the app, its state shown live, to "ready".
  const id = await card.getAttribute("data-app");
  const status = () => harness.api("GET", "/api/secretary/status");
  await eventually(async () => {
    const s = await status();
    return s.apps?.[0]?.channel_id === "secretary-" + id;
  }, "the app's channel");
  await page.locator('.secretary-app[data-learning="ready"]').waitFor({ timeout: 240000 });
  await card.locator(".learning a", { hasText: "Open the learning chat" }).waitFor();
  await page.screenshot({ path: join(out, "ready.png") });
  if (!(await card.locator(".app-learning").innerText()).includes("Ready")) throw new Error("the learning state is not shown");

  // Before any team listens, a contact's message reaches nobody, and the
  // user is told so wherever they are.
  const channel = "secretary-" + id;
  await deliver(harness, channel, "Is anyone there?");
  // The drop is recorded first, the unmatched decision right after it.
  await eventually(async () => ((await harness.api("GET", "/api/input-entries/" + encodeURIComponent(channel) + "/trail")).events || [])
    .some((e) => e.text === "Is anyone there?" && e.decision === "no-match"), "the message left unrouted");
  const notice = page.locator("#unrouted-notice");
  await notice.waitFor();
  const told = await notice.innerText();
  if (!told.includes("A message from 5501 on the channel " + channel + " reached no team")) throw new Error("the notice says: " + told);
  await page.screenshot({ path: join(out, "unrouted.png") });
  await notice.locator("button").click();
  await notice.waitFor({ state: "detached" });

  // A team room listening to the app's channel, made on the office's page,
  // with a way to answer the sender of the last message on its channel.
  await harness.api("PATCH", "/api/settings/modules", { groups_enabled: true });
  await page.goto(harness.manager + "/#/office/rooms-new");
  const form = page.locator(".room-form");
  await form.locator('input[name="title"]').fill("Messenger desk");
  await form.locator(".triggers > button").click();
  await form.locator(".triggers .record .row select").selectOption("channel");
  // The app's channel is named in the record's advanced JSON view: the
  // Secretary's channels are not among the workspace's picker entries.
  await form.locator(".triggers .record details.advanced summary").click();
  await form.locator(".triggers .record details.advanced textarea").fill(JSON.stringify({ channel }));
  await form.locator(".interactions > button").click();
  await form.locator(".interactions .record .row select").selectOption("channel");
  await form.locator(".interactions .record .row input[dir=auto]").fill("Answer");
  // The answer goes back on whichever channel the message came from: a
  // template, not a channel of the picker.
  await form.locator(".interactions .record details.advanced summary").click();
  await form.locator(".interactions .record details.advanced textarea").fill(JSON.stringify({ channel: "${from_channel}", to: "${peer_title}", template: "${text}" }));
  await form.locator("button[type=submit]").click();
  await page.locator("#room-title", { hasText: "Messenger desk" }).waitFor();

  // A contact's message in the messenger comes into the room as the
  // channel's message, live.
  const asked = "Are you coming to the meeting?";
  const decided = await deliver(harness, channel, asked);
  if (!decided.some((e) => e.decision === "direct" && e.note === "sent to team")) throw new Error("the message was not sent to the room: " + JSON.stringify(decided));
  await eventually(async () => (await roomLog(page)).some(([role, , text]) => role === "channel" && text === asked), "the message in the room");
  await page.screenshot({ path: join(out, "inbound.png") });

  // Answered from the room: the Secretary sends the answer through the app,
  // and the messenger's page posts it to the contact.
  const reply = "Yes, I am on my way";
  const run = page.locator(".room-side form.run", { hasText: "Answer" });
  // The arguments are rows of name and value.
  await run.locator("input[name=args_key]").first().fill("text");
  await run.locator("input[name=args_value]").first().fill(reply);
  await run.locator("button[type=submit]").click();
  const sent = await eventually(async () => (await harness.command("sent")).sent.find((m) => m.text === reply),
    "the answer sent by the messenger", 120000);
  if (sent.peer !== "5501") throw new Error("the answer went to " + sent.peer);
  await run.locator("pre.result").waitFor();
  await eventually(async () => (await roomLog(page)).some(([role, , text]) => role === "system" && text.includes("sent to Ali Rezaei")), "the room's note of the answer");
  await page.screenshot({ path: join(out, "answered.png") });

  // Switched off in "Settings → Secretary": the page says so.
  await page.locator("#nav-settings").click();
  await page.locator(".sidenav a", { hasText: "Secretary" }).click();
  const settings = page.locator(".secretary-settings");
  await settings.locator('input[name="enabled"]').uncheck();
  await settings.locator("button[type=submit]").click();
  await settings.locator("[role=status]", { hasText: "Saved" }).waitFor();
  if ((await status()).enabled !== false) throw new Error("the switch was not saved");
  await page.locator("#nav-secretary").click();
  await page.locator(".state-off", { hasText: "the Secretary is switched off" }).waitFor();

  // Removed, after the confirmation.
  page.once("dialog", (d) => d.accept());
  await card.locator('button[data-act="remove"]').click();
  await page.locator(".state-empty", { hasText: "No web apps yet" }).waitFor({ timeout: 60000 });
  await eventually(async () => (await status()).apps?.length === 0, "the app removed on the manager");
}
