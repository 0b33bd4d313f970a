// The workflow designer: the Graph tab (palette, drawing, inspector of the
// chosen node), the workflow's own settings, and the actions on it: save
// the draft, publish (the check's messages land on the nodes they name),
// switch on and off, describe in plain words, dry run, run now. The
// assistant's chat sits beside the drawing. A new draft is listed by the
// drafts route only, so its address is the one kept after the first save.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { api, path } from "../api/client";
import { epoch } from "../api/company";
import { lang, lookup, t } from "../i18n";
import { guarded, showAlert } from "../shell/alert";
import { go } from "../shell/router";
import { ErrorState, Loading } from "../shell/states";
import { useEvents, useLive } from "../streams/hooks";
import { globalStream } from "../streams/hub";
import { Assistant } from "./Assistant";
import { Canvas } from "./Canvas";
import {
  addNode, argNames, argRows, argsFromRows, emptyWorkflow, isSystem, normalize, KINDS, kindOf, placeMessages, pluginKinds, removeNode, renameNode, setSetting,
  settingText, pickerOf, type Kind, type PickerKind, type Placed, type WfNode, type Workflow,
} from "./model";
import { RunsList } from "./Runs";
import { loadWorkspaces, workspaceId, workspacePath, workspaces, chooseWorkspace } from "./store";
import { ListField, PairRows, idFromTitle } from "../shell/fields";
import { FollowUps, PickSelect } from "./FollowUps";
import { FilePicker } from "./FilePicker";
import { CronReading } from "../office/CronField";
import { DateField } from "../shell/DateField";
import { formatDateTime, readStamp } from "../i18n/format";

interface Loaded {
  workflow: Workflow;
  published: { version: string; published_at: string; doc: Workflow } | null;
}

const NO_ERRORS: Placed = { nodes: new Map(), edges: new Map(), general: [] };
// Nodes listed under the drawing at first (about what the first screen
// shows); the rest come once the drawing has all of its nodes, LISTED_STEP
// more after each frame (a list of hundreds made at once is a long task).
const FIRST_LISTED = 40;
const LISTED_STEP = 100;

// How many of `total` nodes to list: FIRST_LISTED, and once `ready` more
// after each frame (the first step two frames after `ready`), each wait
// ending after that frame was painted.
function useListed(total: number, ready: boolean): number {
  const [listed, setListed] = useState(FIRST_LISTED);
  const [waited, setWaited] = useState(false);
  useEffect(() => {
    if (!ready || listed >= total) return;
    let frame = 0;
    let timer = 0;
    const next = (fn: () => void) => {
      frame = requestAnimationFrame(() => {
        timer = window.setTimeout(fn, 0);
      });
    };
    const grow = () => {
      setWaited(true);
      setListed((n) => n + LISTED_STEP);
    };
    next(waited ? grow : () => next(grow));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [ready, listed, total]);
  return listed;
}

function Palette({ plugins, onAdd, disabled }: { plugins: Kind[]; onAdd: (k: Kind) => void; disabled: boolean }) {
  const groups: [string, Kind[]][] = [
    ["automation.family.start", KINDS.filter((k) => k.family === "start")],
    ["automation.family.route", KINDS.filter((k) => k.family === "route" || k.family === "wait")],
    ["automation.family.act", KINDS.filter((k) => k.family === "act" || k.family === "out")],
    ["automation.family.plugin", plugins],
  ];
  return (
    <nav class="wf-palette" aria-label={t("automation.palette")}>
      {groups.map(([label, kinds]) =>
        kinds.length ? (
          <details open={label !== "automation.family.plugin" || kinds.length < 8} key={label}>
            <summary>{t(label)}</summary>
            {kinds.map((k) => (
              <button type="button" class="wf-kind" data-kind={k.kind} key={k.kind} disabled={disabled}
                title={t("automation.add_kind", { kind: kindName(k) })} onClick={() => onAdd(k)}>
                <span dir="auto">{kindName(k)}</span>
              </button>
            ))}
          </details>
        ) : null,
      )}
    </nav>
  );
}

// What the inspector's pickers offer: the staff, watched inputs, channels
// and rooms of the company and the workflows of the workspace.
type Choices = Record<PickerKind, { id: string; label: string }[]>;
// With the interfaces each channel of the workspace can carry out (by
// channel id), as the channel list names them.
type InspectorChoices = Choices & { interfaces: Record<string, { name: string; title: string }[]> };

// Settings that are a length of time, kept in seconds: typed as a number
// of seconds, minutes, hours or days.
const DURATIONS = new Set(["seconds", "delay_secs", "timeout_secs"]);
const UNITS: [string, number][] = [["days", 86400], ["hours", 3600], ["minutes", 60], ["seconds", 1]];

function DurationField({ label, name, value, onChange }: { label: string; name: string; value: string; onChange: (v: string) => void }) {
  const total = /^\d+$/.test(value.trim()) ? Number(value) : null;
  const fitting = total === null || total === 0 ? UNITS[3] : UNITS.find(([, n]) => total % n === 0)!;
  const [unit, setUnit] = useState(fitting[0]);
  const size = UNITS.find(([u]) => u === unit)![1];
  // A value the page cannot read as seconds stays as it is written.
  if (total === null && value.trim())
    return (
      <label>{label}{" "}
        <input name={name} data-setting={name} dir="ltr" value={value} onInput={(e) => onChange((e.target as HTMLInputElement).value)} />
      </label>
    );
  const amount = total === null ? "" : String(total / size);
  return (
    <fieldset class="duration" data-setting={name}>
      <legend>{label}</legend>
      <input type="number" min={0} step="any" name={name} dir="ltr" aria-label={label} value={amount}
        onInput={(e) => {
          const typed = (e.target as HTMLInputElement).value;
          onChange(typed === "" ? "" : String(Math.round(Number(typed) * size)));
        }} />
      <select name={name + "-unit"} aria-label={t("automation.unit")} value={unit} onChange={(e) => {
        const next = (e.target as HTMLSelectElement).value;
        setUnit(next);
        if (total !== null) onChange(String(Math.round((total / size) * UNITS.find(([u]) => u === next)![1])));
      }}>
        {UNITS.slice().reverse().map(([u]) => <option value={u} key={u}>{t("automation.unit." + u)}</option>)}
      </select>
    </fieldset>
  );
}

// The people a channel has talked with (its sessions' peers), offered for
// a step's "peer": typed still, for one not met yet.
function usePeers() {
  const all = useLive(async () => {
    const a = await api.get<unknown>("/api/sessions").catch(() => []);
    const list: any[] = Array.isArray(a) ? a : Array.isArray((a as any)?.sessions) ? (a as any).sessions : [];
    const seen = new Map<string, { peer: string; title: string; channel: string }>();
    for (const s of list) if (s?.peer && !seen.has(s.channel + "\u0000" + s.peer))
      seen.set(s.channel + "\u0000" + s.peer, { peer: String(s.peer), title: String(s.peer_title || ""), channel: String(s.channel || "") });
    return [...seen.values()];
  }, [epoch.value]);
  return all.state === "live" ? all.data : [];
}

function useChoices(wid: string): InspectorChoices {
  const all = useLive(async () => {
    const quiet = <T,>(p: Promise<T>, none: T) => p.catch(() => none);
    const [staff, inputs, channels, groups, flows, routines, skills, servers] = await Promise.all([
      quiet(api.get<{ staff: { name: string; title?: string }[] }>("/api/staff"), { staff: [] }),
      quiet(api.get<{ inputs: { id: string; title?: string }[] }>("/api/fs-inputs"), { inputs: [] }),
      quiet(api.get<{ channels: { id: string; title?: string; capabilities?: { interfaces?: { name: string; title?: string }[] } }[] }>(
        workspacePath(wid || "default", "channels")), { channels: [] }),
      quiet(api.get<{ groups: { id: string; title?: string }[] }>("/api/groups"), { groups: [] }),
      wid ? quiet(api.get<{ workflows: { workflow: { id: string; name?: string } }[] }>(workspacePath(wid, "workflows")), { workflows: [] }) : { workflows: [] },
      quiet(api.get<unknown>("/api/routines"), []),
      quiet(api.get<unknown>("/api/skills"), []),
      quiet(api.get<{ configs: { name: string }[] }>("/api/mcp-configs"), { configs: [] }),
    ]);
    // The routes answer a list, or an object holding it under its name.
    const listed = (a: any, key: string): any[] => (Array.isArray(a) ? a : Array.isArray(a?.[key]) ? a[key] : []);
    const named = (l: { id: string; title?: string }[] | undefined) => (l || []).map((x) => ({ id: x.id, label: x.title || x.id }));
    return {
      staff: (staff.staff || []).map((m) => ({ id: m.name, label: m.title && m.title !== m.name ? `${m.name} — ${m.title}` : m.name })),
      fs_input: named(inputs.inputs),
      channel: named(channels.channels),
      group: named(groups.groups),
      workflow: (flows.workflows || []).map((w) => ({ id: w.workflow.id, label: w.workflow.name || w.workflow.id })),
      routine: listed(routines, "routines").filter((r) => r?.id).map((r) => ({ id: r.id, label: r.title || r.id })),
      skill: listed(skills, "skills").map((x) => (typeof x === "string" ? x : x?.name)).filter(Boolean).map((n: string) => ({ id: n, label: n })),
      server: (servers.configs || []).filter((c) => c?.name).map((c) => ({ id: c.name, label: c.name })),
      interfaces: Object.fromEntries((channels.channels || []).map((c) => [c.id,
        (c.capabilities?.interfaces || []).filter((i) => i?.name).map((i) => ({ name: i.name, title: i.title || "" }))])),
    };
  }, [wid, epoch.value]);
  return all.state === "live" ? all.data
    : { staff: [], fs_input: [], channel: [], group: [], workflow: [], routine: [], skill: [], server: [], interfaces: {} };
}

// A setting under its name in the page's language; its key where it has none.
export function settingLabel(key: string): string {
  return lookup("automation.setting." + key) ?? key;
}

// A kind under its name in the page's language; the id where it has none.
export function kindName(k: Kind): string {
  return lookup("automation.kind." + k.kind) ?? k.label ?? k.kind;
}

// The tools of the MCP server a step names, by the name the step keeps (the
// server's full tool names less their "mcp_<server>_" prefix).
export function toolNames(server: string, tools: { name: string }[]): string[] {
  // One "_" for each character that is not an ASCII letter, digit or "_",
  // as the manager names a server's tools.
  const prefix = "mcp_" + (server ? server.replace(/[^A-Za-z0-9_]/gu, "_") : "_") + "_";
  return tools.map((x) => (x.name.startsWith(prefix) ? x.name.slice(prefix.length) : x.name));
}

interface Tool { name: string; parameters?: unknown }

// The tools of the server an MCP step names, under the names the step keeps.
function useTools(server: string): Tool[] {
  const tools = useLive(() => (server
    ? api.get<{ tools?: Tool[] }>(path("/api/mcp", server)).then((a) => {
      const list = a.tools || [];
      const names = toolNames(server, list);
      return list.map((x, i) => ({ name: names[i], parameters: x.parameters }));
    }, () => [])
    : Promise.resolve([] as Tool[])), [server]);
  return tools.state === "live" ? tools.data : [];
}

function ToolPick({ tools, value, onPick }: { tools: Tool[]; value: string; onPick: (v: string) => void }) {
  const names = tools.map((x) => x.name);
  return (
    <label>
      {settingLabel("tool")}{" "}
      <select name="tool" data-setting="tool" value={value} onChange={(e) => onPick((e.target as HTMLSelectElement).value)}>
        <option value="">—</option>
        {value && !names.includes(value) && <option value={value}>{t("automation.pick_gone", { id: value })}</option>}
        {names.map((n) => <option key={n} value={n}>{n}</option>)}
      </select>
    </label>
  );
}

// A step's arguments as rows of name and value, the names the tool's
// parameters list offered.
function ArgRows({ node, schema, onChange }: { node: WfNode; schema: unknown; onChange: (args: Record<string, unknown> | null) => void }) {
  const [rows, setRows] = useState<[string, string][]>(() => argRows(node.extra?.args));
  return (
    <PairRows label={settingLabel("args")} name="args" pairs={rows} keyDir="ltr"
      keyLabel={t("automation.arg_name")} valueLabel={t("automation.arg_value")}
      keys={argNames(schema).map((n) => ({ value: n }))}
      onChange={(next) => {
        setRows(next);
        const args = argsFromRows(next, schema as any, node.extra?.args);
        onChange(Object.keys(args).length ? args : null);
      }} />
  );
}

function Inspector({ wf, node, plugins, errors, readOnly, onChange, choices, root }: {
  root: string;
  wf: Workflow; node: WfNode; plugins: Kind[]; errors: string[]; readOnly: boolean; onChange: (wf: Workflow, selected?: string) => void;
  choices: InspectorChoices;
}) {
  const kind = kindOf(node.kind, plugins);
  const [idText, setIdText] = useState(node.id);
  const [route, setRoute] = useState(node.routes[0] || "done");
  const [target, setTarget] = useState("");
  const [extraKey, setExtraKey] = useState("");
  useEffect(() => {
    setIdText(node.id);
    setRoute(node.routes[0] || "done");
  }, [node.id]);
  const put = (next: WfNode) => onChange({ ...wf, nodes: wf.nodes.map((n) => (n === node ? next : n)) });
  const keys = [...kind.fields.map((f) => f.key), ...Object.keys(node.extra || {}).filter((k) => !kind.fields.some((f) => f.key === k))];
  const peers = usePeers();
  const outgoing = wf.edges.map((e, i) => ({ e, i })).filter(({ e }) => e.from === node.id);
  const targets = wf.nodes.filter((n) => n.id !== node.id);
  const routeChoices = [...new Set([...node.routes, "done"])];
  const tools = useTools(node.kind === "act.mcp" ? settingText(node, "server") : "");
  return (
    <section class="wf-inspector card" aria-labelledby="wf-inspector-title" data-node={node.id}>
      <h2 id="wf-inspector-title" dir="auto">{node.label || node.id} <span class="muted" title={node.kind}>{kindName(kind)}</span></h2>
      {errors.length > 0 && (
        <ul class="wf-node-errors" role="alert">
          {errors.map((m) => <li dir="auto" key={m}>{m}</li>)}
        </ul>
      )}
      <fieldset disabled={readOnly}>
        <details class="edit-id">
          <summary>{t("shell.fields.edit_id")} <span class="muted" dir="ltr">{node.id}</span></summary>
        <label>
          {t("automation.node_id")}{" "}
          <input id="wf-node-id" dir="ltr" value={idText} onInput={(e) => setIdText((e.target as HTMLInputElement).value)}
            onChange={() => {
              const next = idText.trim();
              if (!next || next === node.id) return setIdText(node.id);
              if (wf.nodes.some((n) => n.id === next)) {
                showAlert(t("automation.id_taken", { id: next }));
                return setIdText(node.id);
              }
              onChange(renameNode(wf, node.id, next), next);
            }} />
        </label>
        </details>
        <label>
          {t("automation.node_label")}{" "}
          <input id="wf-node-label" dir="auto" value={node.label} onInput={(e) => put({ ...node, label: (e.target as HTMLInputElement).value })} />
        </label>
        <ListField label={t("automation.node_routes")} name="routes" dir="ltr" values={node.routes}
          choices={kind.routes.map((r) => ({ value: r }))} onChange={(routes) => put({ ...node, routes })} />
        {keys.map((key) => {
          const long = kind.fields.find((f) => f.key === key)?.long;
          const value = settingText(node, key);
          const set = (v: string) => put(setSetting(node, key, v));
          const picker = pickerOf(key);
          if (key === "tool" && node.kind === "act.mcp")
            return <ToolPick key={key} tools={tools} value={value} onPick={set} />;
          // Arguments as rows while they are an object (or none yet).
          if (key === "args" && node.kind === "act.mcp" && (node.extra?.args == null || (typeof node.extra.args === "object" && !Array.isArray(node.extra.args))))
            return (
              <ArgRows key={key + "|" + settingText(node, "tool")} node={node} schema={tools.find((x) => x.name === settingText(node, "tool"))?.parameters}
                onChange={(args) => {
                  const extra = { ...(node.extra || {}) };
                  if (args) extra.args = args;
                  else delete extra.args;
                  put({ ...node, extra });
                }} />
            );
          if (DURATIONS.has(key))
            return <DurationField key={key + "|" + node.id} label={settingLabel(key)} name={key} value={value} onChange={set} />;
          // A step's peer, or the one an interface step acts for: offered
          // from the people its channel has talked with.
          if (key === "peer" || (key === "target" && node.kind === "act.interface")) {
            const channel = settingText(node, "channel");
            const known = peers.filter((p) => !channel || !p.channel || p.channel === channel);
            return (
              <label key={key}>
                {settingLabel(key)}{" "}
                <input name={key} data-setting={key} dir="auto" list="wf-peers" value={value} autocomplete="off"
                  onInput={(e) => set((e.target as HTMLInputElement).value)} />
                <datalist id="wf-peers">
                  {known.map((p) => <option key={p.channel + p.peer} value={p.peer}>{p.title || p.peer}</option>)}
                </datalist>
              </label>
            );
          }
          // The interfaces the chosen channel can carry out; typed still
          // (a workspace's own interfaces are listed nowhere).
          if (key === "interface" && node.kind === "act.interface") {
            const offered = choices.interfaces[settingText(node, "channel")] || [];
            return (
              <label key={key}>
                {settingLabel(key)}{" "}
                <input name={key} data-setting={key} dir="ltr" list="wf-interfaces" value={value} autocomplete="off"
                  onInput={(e) => set((e.target as HTMLInputElement).value)} />
                <datalist id="wf-interfaces">
                  {offered.map((i) => <option key={i.name} value={i.name}>{i.title && i.title !== i.name ? i.title : i.name}</option>)}
                </datalist>
              </label>
            );
          }
          // A room event's moment by the calendar; one written with places
          // stays the text it is.
          if (key === "start" && node.kind === "act.group.event" && !/[{$]/.test(value))
            return (
              <label key={key}>
                {settingLabel(key)}{" "}
                <DateField withTime name={key} value={value} onValue={set} />
              </label>
            );
          if (picker) {
            const options = choices[picker];
            return (
              <label key={key}>
                {settingLabel(key)}{" "}
                <PickSelect name={key} setting={key} value={value} options={options} onPick={set} />
              </label>
            );
          }
          return (
            <label key={key}>
              {settingLabel(key)}{" "}
              {long ? (
                <textarea name={key} data-setting={key} dir="auto" rows={3} value={value} onInput={(e) => set((e.target as HTMLTextAreaElement).value)} />
              ) : (
                <input name={key} data-setting={key} dir={key === "cron" ? "ltr" : "auto"} value={value} onInput={(e) => set((e.target as HTMLInputElement).value)} />
              )}
              {key === "cron" && <small class="cron-hint" aria-live="polite"><CronReading value={value} /></small>}
              {((key === "path" && (node.kind.startsWith("act.file.") || node.kind === "start.folder" || node.kind === "start.file_update")) ||
                (key === "source" && node.kind === "act.archive")) && (
                <FilePicker root={root} from={value} onPick={set}
                  only={node.kind === "start.folder" ? "folder" : node.kind === "start.file_update" || node.kind === "act.archive" ? "file" : undefined} />
              )}
            </label>
          );
        })}
        <div class="row">
          <input aria-label={t("automation.new_setting")} placeholder={t("automation.new_setting")} dir="ltr" value={extraKey}
            onInput={(e) => setExtraKey((e.target as HTMLInputElement).value)} />
          <button type="button" onClick={() => {
            const k = extraKey.trim();
            if (!k) return;
            put({ ...node, extra: { ...(node.extra || {}), [k]: (node.extra || {})[k] ?? "" } });
            setExtraKey("");
          }}>{t("automation.add_setting")}</button>
        </div>
        <FollowUps list={node.interactions || []} choices={choices} label={settingLabel}
          onChange={(interactions) => put({ ...node, interactions })} />
        <h3>{t("automation.edges")}</h3>
        {outgoing.length ? (
          <ul class="wf-edges">
            {outgoing.map(({ e, i }) => (
              <li key={i} data-edge={`${e.from}-${e.route}-${e.to}`}>
                <span dir="ltr">{e.route} → {e.to}</span>
                <button type="button" class="icon" aria-label={t("automation.remove_edge", { to: e.to })}
                  onClick={() => onChange({ ...wf, edges: wf.edges.filter((_, j) => j !== i) })}>×</button>
              </li>
            ))}
          </ul>
        ) : (
          <p class="muted">{t("automation.no_edges")}</p>
        )}
        <div class="row wf-connect">
          <select id="wf-edge-route" aria-label={t("automation.route")} value={route} onChange={(e) => setRoute((e.target as HTMLSelectElement).value)}>
            {routeChoices.map((r) => <option value={r} key={r}>{r}</option>)}
          </select>
          <select id="wf-edge-target" aria-label={t("automation.edge_to")} value={target} onChange={(e) => setTarget((e.target as HTMLSelectElement).value)}>
            <option value="">{t("automation.edge_to")}</option>
            {targets.map((n) => <option value={n.id} key={n.id}>{n.label || n.id}</option>)}
          </select>
          <button type="button" id="wf-edge-add" onClick={() => {
            if (!target) return showAlert(t("automation.edge_pick"));
            onChange({ ...wf, edges: [...wf.edges, { from: node.id, to: target, route }] });
          }}>{t("automation.connect")}</button>
        </div>
        <button type="button" class="wf-remove-node" onClick={() => onChange(removeNode(wf, node.id), "")}>
          {t("automation.remove_node")}
        </button>
      </fieldset>
    </section>
  );
}

// The run report's targets ("channel|peer", split at the last "|") as rows
// of channel and peer; a row without a peer is kept as its channel alone.
export function deliveryRows(list: string[]): [string, string][] {
  return list.map((e) => {
    const at = e.lastIndexOf("|");
    return at < 0 ? [e, ""] : [e.slice(0, at), e.slice(at + 1)];
  });
}
export const deliveryList = (rows: [string, string][]) =>
  rows.filter(([c]) => c.trim()).map(([c, p]) => (p !== "" ? `${c.trim()}|${p}` : c.trim()));

function Settings({ wf, readOnly, onChange, channels }: {
  wf: Workflow; readOnly: boolean; onChange: (wf: Workflow) => void; channels: { id: string; label: string }[];
}) {
  const [targets, setTargets] = useState<[string, string][]>(() => deliveryRows(wf.meta.deliver_to || []));
  return (
    <details class="card wf-settings">
      <summary>{t("automation.settings")}</summary>
      <fieldset disabled={readOnly}>
        <label>
          {t("automation.description")}{" "}
          <textarea dir="auto" rows={2} value={wf.description} onInput={(e) => onChange({ ...wf, description: (e.target as HTMLTextAreaElement).value })} />
        </label>
        <label>
          {t("automation.max_steps")}{" "}
          <input type="number" min={0} value={wf.budget.max_steps}
            onInput={(e) => onChange({ ...wf, budget: { ...wf.budget, max_steps: Math.max(0, Number((e.target as HTMLInputElement).value) | 0) } })} />
        </label>
        <PairRows label={t("automation.deliver_to")} name="deliver_to" pairs={targets} keyDir="ltr"
          keyLabel={t("automation.setting.channel")} valueLabel={t("automation.setting.peer")}
          keys={channels.map((c) => ({ value: c.id, label: c.label }))}
          onChange={(rows) => { setTargets(rows); onChange({ ...wf, meta: { ...wf.meta, deliver_to: deliveryList(rows) } }); }} />
        <label>
          {t("automation.timezone")}{" "}
          <input dir="ltr" value={wf.timezone} onInput={(e) => onChange({ ...wf, timezone: (e.target as HTMLInputElement).value })} />
        </label>
      </fieldset>
    </details>
  );
}

// How long after a failed read of the workspace list it is read again.
const WORKSPACES_RETRY_MS = 2000;

export function Designer({ params }: { params: Record<string, string> }) {
  const fresh = !params.id;
  const [wid, setWid] = useState(params.wid || workspaceId.value);
  const [wf, setWf] = useState<Workflow | null>(fresh ? emptyWorkflow("", "") : null);
  const [published, setPublished] = useState<Loaded["published"]>(null);
  const [saved, setSaved] = useState(!fresh);
  const [dirty, setDirty] = useState(false);
  const [loadError, setLoadError] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const [placed, setPlaced] = useState<Placed>(NO_ERRORS);
  const [plugins, setPlugins] = useState<Kind[]>([]);
  const choices = useChoices(wid);
  const [note, setNote] = useState("");
  const [trace, setTrace] = useState<string[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [lit, setLit] = useState<Set<string>>(new Set());

  const read = async () => {
    setLoadError("");
    try {
      const got = await api.get<Loaded & { workspace?: string }>(workspacePath(params.wid, "workflows", params.id));
      setWf(normalize(got.workflow));
      setPublished(got.published);
      setDirty(false);
    } catch (err) {
      setLoadError((err as Error).message);
    }
  };
  // The address a first save moves to names the workflow on screen: it is
  // not read again (a publish running meanwhile keeps its messages).
  const movedTo = useRef("");
  useEffect(() => {
    if (movedTo.current && movedTo.current === params.wid + "/" + params.id) {
      movedTo.current = "";
      return;
    }
    setWid(params.wid || workspaceId.value);
    setSaved(!fresh);
    setPlaced(NO_ERRORS);
    setTrace(null);
    setNote("");
    // The workspace list is read until it is had: a new workflow's workspace
    // is chosen from it and a saved one's is named by it, so one failed read
    // must not leave the choice empty for as long as the page is open.
    let current = true;
    let again: ReturnType<typeof setTimeout> | undefined;
    const readWorkspaces = () =>
      loadWorkspaces().then(
        () => {
          if (current && fresh) setWid((w) => w || workspaceId.value);
        },
        () => {
          if (current) again = setTimeout(readWorkspaces, WORKSPACES_RETRY_MS);
        },
      );
    if (fresh) {
      setWf(emptyWorkflow("", ""));
      setPublished(null);
    } else {
      read();
    }
    readWorkspaces();
    return () => {
      current = false;
      clearTimeout(again);
    };
  }, [params.wid, params.id]);
  useEffect(() => {
    api.get("/api/plugins/nodes").then((a) => setPlugins(pluginKinds(a)), () => setPlugins([]));
  }, []);
  // A run of this workflow lights the nodes it has passed.
  useEvents(globalStream(), ["workflow.run.started", "workflow.run.waiting", "workflow.run.finished"], (d: any, type) => {
    if (!wf || d?.workflow_id !== wf.id) return;
    if (type === "workflow.run.started") setLit(new Set());
    if (d?.node) setLit((s) => new Set([...s, d.node]));
  });
  useEvents(globalStream(), ["workflow.published"], (d: any) => {
    if (wf && d?.workflow === wf.id && !fresh && !dirty) read();
  });

  const [drawnAll, setDrawnAll] = useState(false);
  const listed = useListed(wf ? wf.nodes.length : 0, drawnAll);

  const errorIds = useMemo(() => {
    const s = new Set<string>(placed.nodes.keys());
    for (const i of placed.edges.keys()) s.add("e" + i);
    return s;
  }, [placed]);

  if (loadError) return <main id="main" class="page"><ErrorState error={loadError} retry={read} /></main>;
  if (!wf) return <main id="main" class="page"><Loading /></main>;
  const system = isSystem(wf);
  const change = (next: Workflow, pick?: string) => {
    setWf(next);
    setDirty(true);
    if (pick !== undefined) setSelected(pick || null);
  };
  const node = wf.nodes.find((n) => n.id === selected) || null;

  // Saves the draft (created on first save) and answers the document as
  // the manager keeps it.
  const save = async (): Promise<Workflow> => {
    if (!wid) throw new Error(t("automation.need_workspace"));
    if (!wf.id.trim()) throw new Error(t("automation.need_id"));
    const body = { ...wf, id: wf.id.trim() };
    const answer = saved
      ? await api.put<{ workflow: Workflow }>(workspacePath(wid, "workflows", body.id), body)
      : await api.post<{ workflow: Workflow }>(workspacePath(wid, "workflows"), body);
    const kept = normalize(answer?.workflow || body);
    setWf(kept);
    setDirty(false);
    if (!saved) {
      setSaved(true);
      chooseWorkspace(wid);
      movedTo.current = wid + "/" + kept.id;
      go(path("/workflows/w", wid, kept.id));
    }
    return kept;
  };
  const act = (fn: () => Promise<void>) =>
    guarded(async () => {
      setBusy(true);
      showAlert("");
      try {
        await fn();
      } finally {
        setBusy(false);
      }
    });
  const base = () => workspacePath(wid, "workflows", wf.id);

  const publish = act(async () => {
    const kept = await save();
    try {
      const answer = await api.post<{ version: string }>(base() + "/publish");
      setPlaced(NO_ERRORS);
      setNote(t("automation.published", { version: answer.version }));
      const again = await api.get<Loaded>(base());
      setPublished(again.published);
    } catch (err) {
      const placedNow = placeMessages(kept, (err as Error).message);
      setPlaced(placedNow);
      const first = [...placedNow.nodes.keys()][0];
      if (first) setSelected(first);
      setNote("");
      throw err;
    }
  });

  return (
    <main id="main" tabIndex={-1} class="page wf-designer" aria-labelledby="wf-title">
      <header class="wf-head">
        <h1 id="wf-title" dir="auto">{wf.name || wf.id || t("automation.new_workflow")}</h1>
        <p class="muted">
          {published ? (
            // The version by when it was published (its hash on hover, for
            // whoever compares it with a run).
            <span class="wf-version" title={published.version}>
              {published.published_at && readStamp(published.published_at)
                ? t("automation.published_at", { when: formatDateTime(published.published_at) })
                : t("automation.version", { version: published.version })}
            </span>
          ) : t("automation.not_published")}
          {published && wf.disabled ? " · " + t("automation.disabled") : ""}
          {dirty ? " · " + t("automation.unsaved") : ""}
        </p>
        {system && <p class="notice" role="note">{t("automation.system_note")}</p>}
      </header>
      <div class="row wf-ident">
        <label>
          {t("automation.name")}{" "}
          <input id="wf-name" dir="auto" value={wf.name} disabled={system} onInput={(e) => {
            const name = (e.target as HTMLInputElement).value;
            // Before the first save the id follows the name while it is the
            // one the name gave.
            const follows = !saved && wf.id === idFromTitle(wf.name);
            change({ ...wf, name, id: follows ? idFromTitle(name) : wf.id });
          }} />
        </label>
        {saved ? (
          <p class="muted wf-id-shown">{t("automation.workflow_id")}: <span dir="ltr">{wf.id}</span></p>
        ) : (
          <details class="edit-id">
            <summary>{t("shell.fields.edit_id")} <span class="muted" dir="ltr">{wf.id || "…"}</span></summary>
            <label>
              {t("automation.workflow_id")}{" "}
              <input id="wf-id" dir="ltr" value={wf.id} onInput={(e) => change({ ...wf, id: (e.target as HTMLInputElement).value })} />
            </label>
          </details>
        )}
        <label>
          {t("automation.workspace")}{" "}
          <select id="wf-workspace" value={wid} disabled={saved} onChange={(e) => setWid((e.target as HTMLSelectElement).value)}>
            {!wid && <option value="">—</option>}
            {(saved && !workspaces.value.some((w) => w.id === wid) ? [{ id: wid, name: workspaces.value.length ? wid : "…", path: "" }, ...workspaces.value] : workspaces.value).map((w) => (
              <option value={w.id} key={w.id}>{w.name || w.id}</option>
            ))}
          </select>
        </label>
      </div>
      <div class="row wf-actions" role="toolbar" aria-label={t("automation.actions")}>
        <button type="button" id="wf-save" disabled={busy || system} onClick={act(async () => {
          await save();
          setNote(t("automation.saved"));
        })}>{t("automation.save")}</button>
        <button type="button" id="wf-publish" class="primary" disabled={busy || system} onClick={publish}>{t("automation.publish")}</button>
        <button type="button" id="wf-dry-run" disabled={busy || !wf.id} onClick={act(async () => {
          if (!system) await save();
          const answer = await api.post<{ trace: string[] }>(base() + "/dry-run", { trigger: "on_demand", input: {} });
          setTrace(answer.trace || []);
        })}>{t("automation.dry_run")}</button>
        <button type="button" id="wf-run" disabled={busy || !published} onClick={act(async () => {
          const answer = await api.post<{ run_id: string }>(base() + "/trigger", { trigger: "on_demand", input: {} });
          setNote(t("automation.run_started", { id: answer.run_id }));
        })}>{t("automation.run_now")}</button>
        {published && (
          <button type="button" id="wf-enable" disabled={busy} onClick={act(async () => {
            const answer = await api.patch<{ disabled: boolean }>(base() + "/enabled", { disabled: !wf.disabled });
            setWf({ ...wf, disabled: answer.disabled });
          })}>{wf.disabled ? t("automation.enable") : t("automation.disable")}</button>
        )}
        <button type="button" id="wf-describe" disabled={busy || !wf.nodes.length} onClick={act(async () => {
          const answer = await api.post<{ description: string }>(base() + "/describe", { workflow: wf, lang: lang.value });
          setNote(answer.description);
        })}>{t("automation.describe")}</button>
        {saved && !system && (
          <button type="button" id="wf-delete" disabled={busy} onClick={act(async () => {
            if (!confirm(t("automation.delete_confirm", { name: wf.name || wf.id }))) return;
            await api.del(base());
            go("/workflows");
          })}>{t("automation.delete")}</button>
        )}
      </div>
      {note && <p id="wf-note" class="wf-note" role="status" dir="auto">{note}</p>}
      {placed.general.length > 0 && (
        <ul id="wf-errors" class="wf-node-errors" role="alert">
          {placed.general.map((m) => <li dir="auto" key={m}>{m}</li>)}
        </ul>
      )}
      <div class="wf-body">
        <Palette plugins={plugins} disabled={system} onAdd={(k) => {
          const made = addNode(wf, k);
          change(made.wf, made.id);
        }} />
        <div class="wf-graph">
          <h2 class="sr-only">{t("automation.graph")}</h2>
          <Canvas wf={wf} selected={selected} errors={errorIds} lit={lit} onSelect={setSelected} onComplete={() => setDrawnAll(true)}
            kindName={(k) => kindName(kindOf(k, plugins))}
            onConnect={system ? undefined : (from, route, to) => {
              if (wf.edges.some((e) => e.from === from && e.to === to && e.route === route)) return;
              change({ ...wf, edges: [...wf.edges, { from, to, route }] }, from);
            }} />
          <ul id="wf-nodes" class="wf-nodes" aria-label={t("automation.nodes")}>
            {(listed >= wf.nodes.length ? wf.nodes : wf.nodes.slice(0, listed)).map((n, i) => (
              <li key={n.id + i} data-node={n.id} class={placed.nodes.has(n.id) ? "has-error" : ""}>
                <button type="button" aria-pressed={n.id === selected} onClick={() => setSelected(n.id)}>
                  <span dir="auto">{n.label || n.id}</span> <span class="muted" title={n.kind}>{kindName(kindOf(n.kind, plugins))}</span>
                </button>
                {placed.nodes.has(n.id) && <span class="node-error" dir="auto">{placed.nodes.get(n.id)!.join("; ")}</span>}
              </li>
            ))}
          </ul>
          {!wf.nodes.length && <p class="muted">{t("automation.graph_empty")}</p>}
        </div>
        <aside class="wf-side">
          {node ? (
            <Inspector key={node.id} wf={wf} node={node} plugins={plugins} choices={choices}
              root={workspaces.value.find((w) => w.id === wid)?.path || ""} errors={placed.nodes.get(node.id) || []}
              readOnly={system} onChange={change} />
          ) : (
            <p class="muted">{t("automation.pick_node")}</p>
          )}
          <Settings key={wf.id} wf={wf} readOnly={system} onChange={change} channels={choices.channel} />
          {trace && (
            <section class="card" aria-labelledby="wf-trace-title">
              <h2 id="wf-trace-title">{t("automation.trace")}</h2>
              <ol id="wf-trace">{trace.map((l, i) => <li dir="auto" key={i}>{l}</li>)}</ol>
            </section>
          )}
          <Assistant wid={wid} wf={wf} onUse={(proposed) => {
            const next = normalize(proposed);
            change(saved ? { ...next, id: wf.id } : next);
            setPlaced(NO_ERRORS);
          }} />
        </aside>
      </div>
      {saved && wf.id && (
        <section class="wf-runs" aria-labelledby="wf-runs-title">
          <h2 id="wf-runs-title">{t("automation.runs")}</h2>
          <RunsList workflowId={wf.id} workflow={wf} />
        </section>
      )}
    </main>
  );
}

export default Designer;
