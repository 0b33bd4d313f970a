// What the providers page shows beside the model list: each model's
// capabilities (filled in by probes that finish in the background, so the
// list is read again a few times after models are added), editing a
// provider, adding a model by id with the fixed catalogue as suggestions,
// auto-discovery, and the hosted gateway's model refresh.
import { useState } from "preact/hooks";
import { lookup, t } from "../i18n";
import { api, path } from "../api/client";
import { guarded, showAlert } from "../shell/alert";
import { useLive } from "../streams/hooks";
import { keyIsSet, loadProviders, type Model, type Provider } from "./store";

// Reads the providers now, and again a few times in the background while
// the capability probes may still run.
export async function rereadWhileProbing(times = 4, everyMs = 2500) {
  await loadProviders();
  let left = times;
  const again = () => {
    if (left-- <= 0) return;
    setTimeout(() => loadProviders().catch(() => undefined).finally(again), everyMs);
  };
  again();
}

// The capability words of a model, in a fixed order; unknown stays unsaid.
export function capabilities(m: Model): string[] {
  const out: string[] = [];
  if (m.supports_thinking === true) out.push("thinking");
  const efforts = Array.isArray(m.supported_efforts) ? (m.supported_efforts as string[]) : [];
  if (efforts.length) out.push("efforts:" + efforts.join("/"));
  else if (typeof m.reasoning_effort === "string") out.push("efforts:" + m.reasoning_effort);
  if (m.supports_image === true) out.push("image");
  if (m.supports_audio === true) out.push("audio");
  if (m.supports_video === true) out.push("video");
  if (typeof m.tier === "string" && m.tier) out.push("tier:" + m.tier);
  return out;
}

export function ModelCaps({ model }: { model: Model }) {
  const caps = capabilities(model);
  if (!caps.length) return null;
  return (
    <span class="caps">
      {caps.map((c) => {
        const [word, value] = c.split(":");
        return (
          <span class="badge cap" data-cap={word} key={c}>
            {t("settings.caps." + word)}{value ? " " + (word === "efforts" ? value.split("/").map((e) => lookup("chat.effort." + e) ?? e).join("/") : value) : ""}
          </span>
        );
      })}
    </span>
  );
}

interface Catalogue {
  providers: { id: string; name: string; models: { id: string; name: string }[] }[];
}

export function ProviderTools({ provider }: { provider: Provider }) {
  const base = path("/api/providers", provider.id);
  const [edit, setEdit] = useState(false);
  const [name, setName] = useState(provider.name || "");
  const [baseUrl, setBaseUrl] = useState(provider.base_url || "");
  // Write-only; empty keeps the stored key.
  const [key, setKey] = useState("");
  // The stored key belongs to the address it was given for: a new address
  // asks for its key.
  const moved = baseUrl.trim() !== (provider.base_url || "");
  const [notice, setNotice] = useState("");
  const [modelId, setModelId] = useState("");
  const [busy, setBusy] = useState("");
  const catalogue = useLive(() => api.get<Catalogue>("/api/models"), []);
  const suggestions = catalogue.state === "live" ? catalogue.data.providers.flatMap((p) => p.models) : [];
  const listId = "catalogue-" + provider.id;
  const act = (label: string, fn: () => Promise<void>) =>
    guarded(async () => {
      setBusy(label);
      try {
        await fn();
        showAlert("");
      } finally {
        setBusy("");
      }
    });
  return (
    <div class="provider-tools">
      {typeof provider.tools_base_url === "string" && provider.tools_base_url && (
        <p class="muted" dir="ltr">{t("settings.tools_base", { url: provider.tools_base_url })}</p>
      )}
      <form class="row add-model"
        onSubmit={(ev) => {
          ev.preventDefault();
          act("add", async () => {
            const id = modelId.trim();
            if (!id) throw new Error(t("settings.model_id_needed"));
            const known = suggestions.find((s) => s.id === id);
            await api.post(base + "/models", { model_id: id, name: known?.name || "" });
            setModelId("");
            await rereadWhileProbing();
          })();
        }}>
        <input name="model_id" dir="ltr" list={listId} value={modelId} placeholder={t("settings.model_id")}
          aria-label={t("settings.model_id")} onInput={(e) => setModelId((e.target as HTMLInputElement).value)} />
        <datalist id={listId}>
          {suggestions.map((s) => <option value={s.id} key={s.id}>{s.name}</option>)}
        </datalist>
        <button type="submit" disabled={!!busy}>{t("settings.add_model")}</button>
        <button type="button" class="auto-discover" disabled={!!busy}
          onClick={act("auto", async () => {
            await api.post(base + "/auto-discover");
            await rereadWhileProbing();
          })}>
          {t("settings.auto_discover")}
        </button>
        <button type="button" class="reread" disabled={!!busy} onClick={act("reread", () => loadProviders())}>
          {t("settings.reread")}
        </button>
        {provider.name === "Pelunox" && (
          <button type="button" class="refresh-hosted" disabled={!!busy}
            onClick={act("hosted", async () => {
              await api.post("/api/pelunox/refresh-models");
              await loadProviders();
            })}>
            {t("settings.refresh_hosted")}
          </button>
        )}
        <button type="button" class="edit-provider" aria-expanded={edit} onClick={() => setEdit(!edit)}>{t("settings.edit")}</button>
      </form>
      {busy === "auto" && <p class="muted" role="status">{t("settings.asking")}</p>}
      {notice && <p class="muted key-notice" role="status" dir="auto">{notice}</p>}
      {edit && (
        <form class="edit-provider-form"
          onSubmit={(ev) => {
            ev.preventDefault();
            act("edit", async () => {
              const body: Record<string, string> = { name: name.trim(), base_url: baseUrl.trim() };
              if (key) body.api_key = key;
              const answer = await api.patch<{ notice?: string }>(base, body);
              setNotice(answer?.notice || "");
              setKey("");
              setEdit(false);
              await loadProviders();
            })();
          }}>
          <label>{t("settings.name")} <input name="name" dir="auto" value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} /></label>
          <label>{t("settings.base_url")} <input name="base_url" dir="ltr" value={baseUrl} onInput={(e) => setBaseUrl((e.target as HTMLInputElement).value)} /></label>
          <label>
            {t("settings.api_key")}{" "}
            <input name="api_key" type="password" autocomplete="off" dir="ltr" value={key}
              placeholder={moved ? t("settings.key_for_new_address") : t("settings.key_kept")}
              required={moved && keyIsSet(provider)} aria-describedby={moved ? "key-moved-" + provider.id : undefined}
              onInput={(e) => setKey((e.target as HTMLInputElement).value)} />
          </label>
          {moved && keyIsSet(provider) && (
            <p class="muted" id={"key-moved-" + provider.id} role="note">{t("settings.key_stays_behind")}</p>
          )}
          <button type="submit" class="primary">{t("settings.save")}</button>
        </form>
      )}
    </div>
  );
}
