// The assistant page's pure rules: model filter, cost and tool lines, error texts and where a draft may lead.
import { formatNumber } from '../i18n/format';
import type { AssistantEntry, AssistantModel } from '../lib/commands';

export const MODEL_LIMIT = 200;

/** Models whose id or name contains the search text, at most 200, the chosen one first when hidden. */
export function visibleModels(models: readonly AssistantModel[], search: string, chosen: string | null): AssistantModel[] {
  const q = search.trim().toLowerCase();
  const hit = (m: AssistantModel) => q === '' || m.id.toLowerCase().includes(q) || (m.name ?? '').toLowerCase().includes(q);
  const shown = models.filter(hit).slice(0, MODEL_LIMIT);
  if (chosen && !shown.some((m) => m.id === chosen)) {
    const c = models.find((m) => m.id === chosen) ?? { id: chosen, name: '', contextLength: null, promptPerMtok: null, completionPerMtok: null };
    return [c, ...shown.slice(0, MODEL_LIMIT - 1)];
  }
  return shown;
}

/** A cost in USD: at least two decimals, at most five below a cent, else four; null when not reported. */
export function costFigure(usage: AssistantEntry['usage'], locale: string): string | null {
  const cost = usage?.costUsd;
  if (typeof cost !== 'number' || !Number.isFinite(cost)) return null;
  return formatNumber(cost, locale, { minimumFractionDigits: 2, maximumFractionDigits: Math.abs(cost) < 0.01 ? 5 : 4 });
}

/** Tools read (distinct, first-use order) and refused ("name (outcome)"). */
export function toolLists(tools: AssistantEntry['tools']): { read: string[]; refused: string[] } {
  const read: string[] = [];
  const refused: string[] = [];
  for (const tool of tools ?? []) {
    const name = typeof tool.name === 'string' && tool.name !== '' ? tool.name : '?';
    if (tool.outcome === 'ok' || tool.outcome === 'draft') {
      if (!read.includes(name)) read.push(name);
    } else refused.push(`${name} (${String(tool.outcome)})`);
  }
  return { read, refused };
}

const draftRoutes: Record<string, Record<string, RegExp>> = {
  '/bots/dca/new': { preset: /^[a-z0-9_]{1,64}$/, symbol: /^[A-Z0-9]{2,32}$/ },
  '/bots/grid/new': { preset: /^[a-z0-9_]{1,64}$/, symbol: /^[A-Z0-9]{2,32}$/ },
  '/bots/signal': { bot: /^(futures|spot)$/ },
};

/**
 * The in-app path a draft may open, rebuilt from its known parts; null for anything else (another route,
 * an unknown query key or value, a scheme or a second host), so a model's answer cannot steer the window.
 */
export function draftPath(path: unknown): string | null {
  if (typeof path !== 'string' || !path.startsWith('/') || path.startsWith('//')) return null;
  const q = path.indexOf('?');
  const base = q < 0 ? path : path.slice(0, q);
  const rules = Object.prototype.hasOwnProperty.call(draftRoutes, base) ? draftRoutes[base] : undefined;
  if (!rules) return null;
  const params = new URLSearchParams(q < 0 ? '' : path.slice(q + 1));
  const out = new URLSearchParams();
  for (const [key, value] of params) {
    const rule = Object.prototype.hasOwnProperty.call(rules, key) ? rules[key] : undefined;
    if (!rule || !rule.test(value) || out.has(key)) return null;
    out.set(key, value);
  }
  const query = out.toString();
  return query ? `${base}?${query}` : base;
}

/** An error string as the page's text: `assistant.errors.<code>` with the detail, else the string itself. */
export function assistantError(
  error: string,
  tr: { t: (k: string, v?: Record<string, string>) => string; exists: (k: string) => boolean },
): string {
  const bar = error.indexOf('|');
  const code = (bar < 0 ? error : error.slice(0, bar)).trim();
  const detail = bar < 0 ? '' : error.slice(bar + 1).trim();
  const key = `assistant.errors.${code}`;
  return /^[A-Za-z0-9_]+$/.test(code) && tr.exists(key) ? tr.t(key, { detail }) : error;
}

/** The rejection of a command as an error string, or the default code. */
export function rejectionCode(e: unknown, fallback: string): string {
  if (typeof e === 'string' && e.trim() !== '') return e;
  const m = typeof e === 'object' && e !== null ? (e as { message?: unknown }).message : undefined;
  return typeof m === 'string' && m !== '' ? m : fallback;
}
