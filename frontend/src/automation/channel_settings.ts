// The settings a channel's connector kind reads, so that the channel form
// can offer them as fields; the JSON stays open as an advanced view for
// anything else. The kinds' own files declare no settings, so the fields
// of the built-in kinds are known here.
export interface SettingField {
  key: string;
  // "secret": a reference "secret:<name>" to one of Settings → Secrets.
  type: "secret" | "url" | "text";
  label: string;
  placeholder?: string;
}

export function kindSettings(connector: string): SettingField[] {
  if (connector.startsWith("telegram"))
    return [
      { key: "token_ref", type: "secret", label: "automation.bot_token" },
      { key: "base_url", type: "url", label: "automation.base_url", placeholder: "https://api.telegram.org" },
    ];
  if (connector === "generic-webhook") return [{ key: "reply_url", type: "url", label: "automation.reply_url" }];
  if (connector === "secretary-webapp" || connector === "webapp-network") return [{ key: "webapp", type: "text", label: "automation.webapp" }];
  return [];
}

// A webhook channel takes posts only with its token.
export const takesPosts = (connector: string) => connector === "generic-webhook";

// 24 random bytes as hex.
export function newToken(): string {
  const bytes = new Uint8Array(24);
  crypto.getRandomValues(bytes);
  return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// The address a webhook posts to, on the manager that serves this page.
export function hookAddress(origin: string, id: string): string {
  return origin.replace(/\/+$/, "") + "/hook/" + encodeURIComponent(id);
}

// One setting changed: an emptied one leaves the settings.
export function setSetting(config: Record<string, unknown>, key: string, value: string): Record<string, unknown> {
  const next = { ...config };
  if (value.trim()) next[key] = value.trim();
  else delete next[key];
  return next;
}
