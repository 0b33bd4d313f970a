// The model requests' limits as the providers page edits them: each typed
// as text and read as a whole number within its range before anything is
// sent, so that a mistyped value is named instead of lost or sent.

export interface ProviderLimits {
  first_byte_timeout_secs: number;
  request_timeout_secs: number;
  max_retries: number;
  retry_window_secs: number;
}

export type LimitKey = keyof ProviderLimits;

// The keys in the order the form shows them, with the largest value the
// manager keeps and the unit of each.
export const LIMITS: { key: LimitKey; max: number; unit: "seconds" | "times" }[] = [
  { key: "first_byte_timeout_secs", max: 86400, unit: "seconds" },
  { key: "request_timeout_secs", max: 86400, unit: "seconds" },
  { key: "max_retries", max: 100, unit: "times" },
  { key: "retry_window_secs", max: 86400, unit: "seconds" },
];

// A typed value as a number, or null when it is not a whole number from 0
// to `max` (spaces around it are allowed; digits of other scripts too).
export function readLimit(text: string, max: number): number | null {
  const ascii = text
    .trim()
    .replace(/[\u06F0-\u06F9]/g, (d) => String(d.charCodeAt(0) - 0x06f0))
    .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660));
  if (!/^\d+$/.test(ascii)) return null;
  const n = Number(ascii);
  return Number.isSafeInteger(n) && n <= max ? n : null;
}

// What a save sends: the keys whose typed value differs from `base`, or
// the first key that cannot be read.
export function limitsBody(
  base: ProviderLimits,
  typed: Record<LimitKey, string>,
): { body: Partial<ProviderLimits>; bad: LimitKey | null } {
  const body: Partial<ProviderLimits> = {};
  for (const { key, max } of LIMITS) {
    const n = readLimit(typed[key], max);
    if (n === null) return { body: {}, bad: key };
    if (n !== base[key]) body[key] = n;
  }
  return { body, bad: null };
}
