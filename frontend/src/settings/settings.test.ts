import { afterEach, describe, expect, it, vi } from 'vitest';
import { translator } from '../i18n';
import { autoLockLabel, buildText, parseTab, systemText, tabParam, updateLine } from './model';
import { notifyStore, shownCount } from './notifyPrefs';
import type { AppInfo } from '../lib/types';

const t = (k: string, v?: Record<string, string | number>) => translator.t(k, v);
const info = (p: Partial<AppInfo>): AppInfo => ({ version: '1.0.0', os: 'linux', liveBuild: true, dataDir: null, ...p });

describe('settings tab in the query', () => {
  it.each([
    [null, 'general'], ['devices', 'devices'], ['about', 'about'], ['nope', 'general'], ['', 'general'], ['General', 'general'],
  ])('%s selects %s', (q, tab) => expect(parseTab(q)).toBe(tab));
  it('General is the page without a parameter', () => {
    expect(tabParam('general')).toBeNull();
    expect(tabParam('keys')).toBe('keys');
  });
});

describe('summary texts', () => {
  it('marks the testnet build', () => {
    expect(buildText(null, t)).toBe('—');
    expect(buildText(info({ identifier: 'app.velmora.desktop' }), t)).toBe('One build');
    expect(buildText(info({ identifier: 'app.velmora.desktop.testnet' }), t)).toBe('One build · Testnet');
  });
  it('writes the update state', () => {
    expect(updateLine('available', '1.2.0', 1, t)).toEqual({ text: '1.2.0 available', tone: 'warn' });
    expect(updateLine('installing', '1.2.0', 1, t).tone).toBe('warn');
    expect(updateLine('idle', null, null, t).text).toBe('Not checked yet');
    expect(updateLine('off', null, null, t).text).toBe('Off in the testnet build');
    expect(updateLine('error', null, 5, t).text).toBe('Check failed');
  });
  it.each([
    [45, '45 min'], [60, '1 h'], [90, '2 h'], [120, '2 h'], [1440, '24 h'], [10080, '1 week'], [43200, '1 month (30 days)'], [50000, '1 month (30 days)'],
  ])('%i idle minutes read %s', (m, text) => expect(autoLockLabel(m, t)).toBe(text));
  it('names the system as people read it', () => {
    expect(systemText(info({ arch: 'x86_64' }))).toBe('Linux x64');
    expect(systemText(info({ arch: 'aarch64' }))).toBe('Linux arm64');
    expect(systemText(null)).toBe('—');
  });
});

function fakeStorage(initial: Record<string, string>, { throwOnRead = false, throwOnWrite = false } = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => {
      if (throwOnRead) throw new Error('blocked');
      return data.get(k) ?? null;
    },
    setItem: (k: string, v: string) => {
      if (throwOnWrite) throw new Error('blocked');
      data.set(k, v);
    },
    removeItem: (k: string) => data.delete(k),
  };
}

describe('alert display preferences', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    notifyStore.reset();
  });

  it('lays the stored object over the defaults, so a missing category is on', () => {
    vi.stubGlobal('localStorage', fakeStorage({ 'velmora-notify': '{"budget":false,"regime":"no"}' }));
    const s = notifyStore.get();
    expect(s.prefs.budget).toBe(false);
    expect(s.prefs.regime).toBe(true);
    expect(s.prefs.portfolioRisk).toBe(true);
    expect(shownCount(s.prefs)).toBe(8);
    expect(s.blocked).toBe(false);
  });

  it('writes each change and Show all switches every category on', () => {
    const st = fakeStorage({});
    vi.stubGlobal('localStorage', st);
    const seen = vi.fn();
    const off = notifyStore.subscribe(seen);
    notifyStore.set('stopLoss', false);
    expect(JSON.parse(st.data.get('velmora-notify')!).stopLoss).toBe(false);
    expect(shownCount(notifyStore.get().prefs)).toBe(8);
    notifyStore.showAll();
    expect(shownCount(notifyStore.get().prefs)).toBe(9);
    expect(seen).toHaveBeenCalledTimes(2);
    off();
  });

  it.each([
    ['read', { throwOnRead: true }],
    ['write', { throwOnWrite: true }],
  ])('blocked storage (%s) keeps the switches working and says so', (_, how) => {
    vi.stubGlobal('localStorage', fakeStorage({}, how));
    notifyStore.set('dealClosed', false);
    expect(notifyStore.get().prefs.dealClosed).toBe(false);
    expect(notifyStore.get().blocked).toBe(true);
  });
});
