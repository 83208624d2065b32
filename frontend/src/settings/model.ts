// Pure helpers of the settings page: tab choice and the summary texts.
import type { UpdateStatus } from '../desk/modules';
import type { AppInfo, ImportReport } from '../lib/commands';

export const settingsTabs = ['general', 'notifications', 'tradingview', 'devices', 'keys', 'backup', 'about'] as const;
export type SettingsTab = (typeof settingsTabs)[number];

export const tabIcons: Record<SettingsTab, string> = {
  general: 'sliders', notifications: 'bell', tradingview: 'signal', devices: 'phone', keys: 'key', backup: 'archive', about: 'info',
};

export function parseTab(value: string | null): SettingsTab {
  return (settingsTabs as readonly string[]).includes(value ?? '') ? (value as SettingsTab) : 'general';
}

/** The query value for a tab: General is the page without a parameter. */
export const tabParam = (tab: SettingsTab): string | null => (tab === 'general' ? null : tab);

export const isTestnetBuild = (info: AppInfo | null) => typeof info?.identifier === 'string' && info.identifier.endsWith('.testnet');

type T = (key: string, values?: Record<string, string | number>) => string;

export function buildText(info: AppInfo | null, t: T): string {
  if (!info) return '—';
  return isTestnetBuild(info) ? `${t('settings.summary.oneBuild')} · ${t('settings.summary.testnet')}` : t('settings.summary.oneBuild');
}

export interface UpdateLine {
  text: string;
  tone?: 'warn';
}

export function updateLine(status: UpdateStatus, available: string | null, checkedAt: number | null, t: T): UpdateLine {
  switch (status) {
    case 'available':
    case 'installing':
      return { text: t('settings.summary.updateAvailable', { version: available ?? '—' }), tone: 'warn' };
    case 'upToDate': return { text: t('settings.summary.upToDate') };
    case 'checking': return { text: t('settings.summary.checking') };
    case 'error': return { text: t('settings.summary.checkFailed') };
    case 'off': return { text: t('settings.summary.updatesOff') };
    default: return { text: checkedAt === null ? t('settings.summary.notChecked') : t('settings.summary.upToDate') };
  }
}

const osNames: Record<string, string> = { linux: 'Linux', windows: 'Windows', macos: 'macOS' };
const archNames: Record<string, string> = { x86_64: 'x64', aarch64: 'ARM64', x86: 'x86' };

/** "linux" / "x86_64" as people read them: "Linux x64". */
export function systemText(info: AppInfo | null, t?: T): string {
  if (!info) return '—';
  if (info.os === 'browser' && t) return t('settings.about.browserPreview');
  const os = osNames[info.os] ?? info.os;
  const arch = typeof info.arch === 'string' ? (archNames[info.arch] ?? info.arch) : '';
  return arch ? `${os} ${arch}` : os;
}

export const autoLockChoices = [5, 15, 30, 60, 240, 480, 720, 1440, 10080, 43200] as const;


const units = ['B', 'KB', 'MB', 'GB'];
/** 1536 → "1.5 KB": whole bytes, at most one fraction digit above. */
export function byteSize(bytes: number, locale = 'en-US'): string {
  let x = bytes;
  let u = 0;
  while (x >= 1024 && u < units.length - 1) {
    x /= 1024;
    u += 1;
  }
  const text = new Intl.NumberFormat(locale, { maximumFractionDigits: u === 0 ? 0 : 1, useGrouping: false }).format(x);
  return `${text} ${units[u]}`;
}

const two = (n: number) => String(n).padStart(2, '0');
/** The bot settings file's name from the local time: velmora-bots-YYYYMMDD-HHMM.json. */
export function exportName(at: Date): string {
  return `velmora-bots-${at.getFullYear()}${two(at.getMonth() + 1)}${two(at.getDate())}-${two(at.getHours())}${two(at.getMinutes())}.json`;
}

export interface DiagnosticsInput {
  version: string | null;
  build: string;
  system: string;
  webview: string | null;
  shell: string | null;
  apiBase: string | null;
  relay: string | null;
  futuresBase: string | null;
  production: boolean | null;
  updates: string;
  language: string;
}

/** Ten lines to paste into a support message; a missing value is a dash. */
export function diagnosticsLines(x: DiagnosticsInput, t: T): string[] {
  const v = (s: string | null | undefined) => (s ? s : '—');
  const orders = x.futuresBase
    ? `${x.futuresBase}${x.production === null ? '' : ` (${t(x.production ? 'settings.summary.production' : 'settings.summary.testnetExchange')})`}`
    : '—';
  return [
    `Velmora ${v(x.version)}`,
    `${t('settings.summary.build')}: ${v(x.build)}`,
    `${t('settings.about.system')}: ${v(x.system)}`,
    `${t('settings.about.webview')}: ${v(x.webview)}`,
    `${t('settings.about.shell')}: ${v(x.shell)}`,
    `${t('settings.keys.ostrelApi')}: ${v(x.apiBase)}`,
    `${t('settings.relay')}: ${v(x.relay)}`,
    `${t('accounts.binanceOrders')}: ${orders}`,
    `${t('settings.summary.updates')}: ${v(x.updates)}`,
    `${t('settings.language')}: ${v(x.language)}`,
  ];
}

export function importCounts(r: ImportReport): { ok: number; total: number } {
  const all = [...(r.signalBots ?? []), ...(r.strategyBots ?? [])];
  return { ok: all.filter((e) => e.ok).length, total: all.length };
}
