// Pure helpers of the settings page: tab choice and the summary texts.
import type { UpdateStatus } from '../desk/modules';
import type { AppInfo } from '../lib/types';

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
const archNames: Record<string, string> = { x86_64: 'x64', aarch64: 'arm64' };

/** "linux" / "x86_64" as people read them: "Linux x64". */
export function systemText(info: AppInfo | null): string {
  if (!info) return '—';
  const os = osNames[info.os] ?? info.os;
  const arch = typeof info.arch === 'string' ? (archNames[info.arch] ?? info.arch) : '';
  return arch ? `${os} ${arch}` : os;
}

export const autoLockChoices = [5, 15, 30, 60, 240, 480, 720, 1440, 10080, 43200] as const;

