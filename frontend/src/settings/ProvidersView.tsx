// Providers and models: add a provider (its models are asked for at once),
// pick the models it offers and the default one, enable, remove; the
// limits of the model requests. A stored key is never shown: the manager
// answers whether one is set.
import { useEffect, useState } from "preact/hooks";
import { t } from "../i18n";
import { api, path } from "../api/client";
import { showAlert, guarded } from "../shell/alert";
import { Loading, Empty } from "../shell/states";
import { useLive } from "../streams/hooks";
import { ModelCaps, ProviderTools, rereadWhileProbing } from "./ProviderExtras";
import { ProviderLimitsForm } from "./ProviderLimits";
import {
  providers, providersLoaded, loadProviders, answering, choice, setChoice, keyIsSet, answeringModel,
  type Provider, type Model,
} from "./store";

// Provider id -> asks that provider's card to discover (a new provider's
// models are asked for as soon as it is added).
const autoDiscover = new Set<string>();

function Discovered({ provider, offered }: { provider: Provider; offered: Model[] }) {
  const have = new Set((provider.models || []).map((m) => m.id));
  const fresh = offered.filter((m) => m.id && !have.has(m.id));
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [preferred, setPreferred] = useState<string | null>(null);
  if (!fresh.length)
    return (
      <p class="muted" role="status">
        {offered.length ? t("settings.discover.all_added") : t("settings.discover.none")}
      </p>
    );
  const toggle = (id: string, on: boolean) => {
    const next = new Set(ticked);
    if (on) next.add(id);
    else {
      next.delete(id);
      if (preferred === id) setPreferred(null);
    }
    setTicked(next);
  };
  const submit = guarded(async (ev: Event) => {
    ev.preventDefault();
    const ids = fresh.map((m) => m.id).filter((id) => ticked.has(id));
    if (!ids.length) throw new Error(t("settings.discover.tick_first"));
    await api.post(path("/api/providers", provider.id) + "/models/bulk", { model_ids: ids });
    if (preferred) setChoice({ provider_id: provider.id, model_id: preferred });
    else if (!answeringModel()) setChoice({ provider_id: provider.id, model_id: ids[0] });
    showAlert("");
    await rereadWhileProbing();
  });
  return (
    <form class="discover-form" onSubmit={submit}>
      <fieldset>
        <legend>{t("settings.discover.offered", { name: provider.name || provider.id })}</legend>
        {fresh.map((m) => (
          <div class="check" data-model={m.id} key={m.id}>
            <label>
              <input type="checkbox" name="model" value={m.id} checked={ticked.has(m.id)}
                onChange={(e) => toggle(m.id, (e.target as HTMLInputElement).checked)} />{" "}
              {m.name || m.id}
            </label>
            <label class="default">
              <input type="radio" name={"default-choice"} value={m.id} checked={preferred === m.id}
                aria-label={t("settings.discover.make_default", { name: m.name || m.id })}
                onChange={() => {
                  setPreferred(m.id);
                  toggle(m.id, true);
                }} />{" "}
              {t("settings.default")}
            </label>
          </div>
        ))}
      </fieldset>
      <button type="submit" class="primary">{t("settings.discover.add")}</button>
    </form>
  );
}

function ProviderCard({ provider }: { provider: Provider }) {
  const pid = provider.id;
  const base = path("/api/providers", pid);
  const [offered, setOffered] = useState<Model[] | null>(null);
  const [asking, setAsking] = useState(false);
  const a = answering.value;
  const discover = async () => {
    setAsking(true);
    setOffered(null);
    try {
      const answer = await api.post<{ models?: Model[] }>(base + "/discover");
      setOffered(answer?.models || []);
    } finally {
      setAsking(false);
    }
  };
  useEffect(() => {
    if (autoDiscover.delete(pid)) guarded(discover)();
  }, []);
  const models = provider.models || [];
  return (
    <article class="card provider" data-id={pid} aria-label={provider.name || pid}>
      <h2 dir="auto">{provider.name || t("settings.unnamed")}</h2>
      <p class="muted" dir="ltr">
        {(provider.base_url || t("settings.default_address")) + " · " + (keyIsSet(provider) ? t("settings.key_set") : t("settings.no_key"))}
      </p>
      {models.length ? (
        <ul class="models">
          {models.map((model) => {
            const isDefault = !!(a && a.provider.id === pid && a.model_id === model.id);
            const mbase = base + "/models/" + encodeURIComponent(model.id);
            return (
              <li data-model={model.id} key={model.id}>
                <label>
                  <input type="radio" name="default-model" checked={isDefault} disabled={model.enabled === false}
                    onChange={() => setChoice({ provider_id: pid, model_id: model.id })} />{" "}
                  <span dir="auto">{model.name || model.id}</span>
                  {model.name && model.name !== model.id && <span class="muted"> {model.id}</span>}
                  {isDefault && <span class="badge">{t("settings.default")}</span>}
                </label>
                <ModelCaps model={model} />
                <label>
                  <input type="checkbox" checked={model.enabled !== false}
                    onChange={guarded(async (ev: Event) => {
                      await api.post(mbase + "/enabled", { enabled: (ev.target as HTMLInputElement).checked });
                      await loadProviders();
                    })} />{" "}
                  {t("settings.enabled")}
                </label>
                <button type="button" class="icon" aria-label={t("settings.remove_model", { id: model.id })} title={t("settings.remove")}
                  onClick={guarded(async () => {
                    await api.del(mbase);
                    if (isDefault) setChoice(null);
                    await loadProviders();
                  })}>
                  ×
                </button>
              </li>
            );
          })}
        </ul>
      ) : (
        <p class="muted">{t("settings.no_models")}</p>
      )}
      <div class="row">
        <button type="button" class="discover" onClick={guarded(discover)}>{t("settings.discover")}</button>
        <button type="button" onClick={guarded(async () => {
          if (!confirm(t("settings.delete_confirm", { name: provider.name || pid }))) return;
          await api.del(base);
          if (choice.value?.provider_id === pid) setChoice(null);
          await loadProviders();
        })}>
          {t("settings.delete")}
        </button>
      </div>
      <ProviderTools provider={provider} />
      <div class="discovered">
        {asking && <span role="status">{t("settings.asking")}</span>}
        {offered && <Discovered provider={provider} offered={offered} key={offered.map((m) => m.id).join()} />}
      </div>
    </article>
  );
}

function AddProvider() {
  const [name, setName] = useState("");
  const [baseUrl, setBaseUrl] = useState("");
  // Write-only: a stored key is never filled in here.
  const [key, setKey] = useState("");
  const submit = guarded(async (ev: Event) => {
    ev.preventDefault();
    if (!name.trim() && !baseUrl.trim()) throw new Error(t("settings.name_or_url"));
    const created = await api.post<Provider>("/api/providers", { name: name.trim(), base_url: baseUrl.trim(), api_key: key });
    setName("");
    setBaseUrl("");
    setKey("");
    showAlert("");
    if (created?.id) autoDiscover.add(created.id);
    await loadProviders();
  });
  return (
    <form id="provider-form" class="card" autocomplete="off" onSubmit={submit}>
      <h2>{t("settings.add_title")}</h2>
      <label>
        {t("settings.name")}{" "}
        <input id="provider-name" name="name" value={name} placeholder="openai, anthropic, ollama, …"
          onInput={(e) => setName((e.target as HTMLInputElement).value)} />
      </label>
      <label>
        {t("settings.base_url")}{" "}
        <input id="provider-base" name="base_url" dir="ltr" value={baseUrl} placeholder="https://…/v1"
          onInput={(e) => setBaseUrl((e.target as HTMLInputElement).value)} />
      </label>
      <label>
        {t("settings.api_key")}{" "}
        <input id="provider-key" name="api_key" type="password" autocomplete="off" dir="ltr" value={key}
          onInput={(e) => setKey((e.target as HTMLInputElement).value)} />
      </label>
      <button type="submit" class="primary">{t("settings.add")}</button>
    </form>
  );
}

export function ProvidersView() {
  // Read on entry and after every reconnect; capability probes finish
  // later, so the list is read again whenever the page is opened.
  const live = useLive(loadProviders, []);
  const list = providers.value;
  return (
    <main id="main" tabIndex={-1} class="page">
      <section id="settings-view" aria-labelledby="settings-title">
        <h1 id="settings-title">{t("settings.title")}</h1>
        <AddProvider />
        <div id="providers">
          {!providersLoaded.value && live.state === "loading" ? (
            <Loading />
          ) : live.state === "error" && !providersLoaded.value ? (
            <p class="state-error" role="alert">{live.error}</p>
          ) : list.length ? (
            list.map((p) => <ProviderCard provider={p} key={p.id} />)
          ) : (
            <Empty>{t("settings.empty")}</Empty>
          )}
        </div>
        <ProviderLimitsForm />
      </section>
    </main>
  );
}
