import { afterEach, describe, expect, it, vi } from 'vitest';
import { translator } from '../i18n';
import { durationLabel } from '../gate/stores';
import { buildText, byteSize, diagnosticsLines, exportName, importCounts, parseTab, systemText, tabParam, updateLine } from './model';
import { shellVersion } from './AboutTab';
import { notifyStore, shownCount } from './notifyPrefs';
import type { AppInfo, Credential, ExchangeEntry } from '../lib/commands';
import { canSendKey, keyInput, orderExchanges, passwordChangeReady, rowNotes, type KeyDraft } from './keys';

const t = (k: string, v?: Record<string, string | number>) => translator.t(k, v);
const info = (p: Partial<AppInfo>): AppInfo => ({
  version: '1.0.0', os: 'linux', arch: '', webview: null, liveBuild: true, identifier: 'app.velmora.desktop', dataDir: null, ...p,
});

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
  ])('%i idle minutes read %s', (m, text) => expect(durationLabel(t, m)).toBe(text));
  it('names the system as people read it', () => {
    expect(systemText(info({ arch: 'x86_64' }))).toBe('Linux x64');
    expect(systemText(info({ arch: 'aarch64' }))).toBe('Linux ARM64');
    expect(systemText(info({ os: 'freebsd', arch: 'riscv64' }))).toBe('freebsd riscv64');
    expect(systemText(info({ os: 'browser' }), t)).toBe('Browser preview');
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

describe('exchange key rules', () => {
  const key = (p: Partial<Credential>): Credential => ({
    exchangeId: 'binance', label: 'main', permission: 'tradeOnly', hasPassphrase: false, addedAt: 0, updatedAt: null, inUse: true,
    keyType: 'hmac', exchangeCreatedAt: null, ipRestricted: true, safety: { noIpRestriction: false, ageDays: 10, ageFrom: 'vault', rotate: false }, ...p,
  });
  const draft = (p: Partial<KeyDraft>): KeyDraft => ({ apiKey: 'k', apiSecret: 's', passphrase: '', keyType: 'hmac', pairReady: false, ...p });

  it('two Binance keys: both show their use marks, only the one in use offers Check again', () => {
    const a = key({ label: 'a', inUse: true });
    const b = key({ label: 'b', inUse: false });
    expect(rowNotes(a, [a, b])).toMatchObject({ inUse: true, canRecheck: true });
    expect(rowNotes(b, [a, b])).toMatchObject({ inUse: false, usedLabel: 'a', canRecheck: false });
    expect(rowNotes(a, [a]).inUse).toBeNull();
    expect(rowNotes(key({ exchangeId: 'okx' }), []).canRecheck).toBe(false);
  });

  it('shows the warnings that apply', () => {
    const k = key({ permission: 'withdrawEnabled', safety: { noIpRestriction: true, ageDays: 120, ageFrom: 'exchange', rotate: true } });
    expect(rowNotes(k, [k])).toMatchObject({ withdraw: true, noIp: true, age: 'exchange' });
  });

  it.each([
    ['blank key', draft({ apiKey: ' ' }), false, false],
    ['blank secret', draft({ apiSecret: '' }), false, false],
    ['required passphrase missing', draft({}), true, false],
    ['required passphrase given', draft({ passphrase: 'p' }), true, true],
    ['optional passphrase blank', draft({}), false, true],
    ['Ed25519 without a pair', draft({ keyType: 'ed25519', apiSecret: '' }), false, false],
    ['Ed25519 with a pair', draft({ keyType: 'ed25519', apiSecret: '', pairReady: true }), false, true],
  ])('%s', (_, d, passRequired, ok) => expect(canSendKey(d, passRequired, false)).toBe(ok));

  it('sends trimmed values, no blank passphrase and no secret for Ed25519', () => {
    expect(keyInput('okx', 'main', draft({ apiKey: ' k ', apiSecret: ' s ', passphrase: ' ' }))).toEqual({
      exchangeId: 'okx', label: 'main', apiKey: 'k', apiSecret: 's', keyType: 'hmac',
    });
    expect(keyInput('okx', 'main', draft({ passphrase: ' p ' })).passphrase).toBe('p');
    expect(keyInput('binance', 'main', draft({ keyType: 'ed25519', apiSecret: 'x', passphrase: 'p' }))).toMatchObject({ apiSecret: '', keyType: 'ed25519' });
    expect(keyInput('binance', 'main', draft({ keyType: 'ed25519', passphrase: 'p' }))).not.toHaveProperty('passphrase');
  });

  it('puts Binance first among the exchanges with an order path', () => {
    const orderPath = { keyFields: 'keySecret', stop: 'closesPosition', stopMove: 'inPlace', isolated: 'setMode', testnet: false } as const;
    const e = (id: string, orders: boolean): ExchangeEntry => ({
      id, name: id, supportsFutures: true, supportsSpot: true, venue: { margin: 'USDT', live: 'notVerified', orders: orders ? orderPath : null },
    });
    expect(orderExchanges([e('okx', true), e('kraken', false), e('binance', true)]).map((x) => x.id)).toEqual(['binance', 'okx']);
  });

  it('a password change needs the current one, 8 characters and a matching confirmation', () => {
    expect(passwordChangeReady('old', 'newpass1', 'newpass1', false)).toBe(true);
    expect(passwordChangeReady('', 'newpass1', 'newpass1', false)).toBe(false);
    expect(passwordChangeReady('old', 'short', 'short', false)).toBe(false);
    expect(passwordChangeReady('old', 'newpass1', 'newpass2', false)).toBe(false);
    expect(passwordChangeReady('old', 'newpass1', 'newpass1', true)).toBe(false);
  });
});

describe('backup and about texts', () => {
  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1 KB'], [1536, '1.5 KB'], [1048576 * 2.25, '2.3 MB'], [5 * 1024 ** 3, '5 GB'], [3 * 1024 ** 4, '3072 GB'],
  ])('%d bytes read %s', (b, text) => expect(byteSize(b)).toBe(text));

  it('names the export from the local time', () => {
    expect(exportName(new Date(2025, 0, 31, 9, 5))).toBe('velmora-bots-20250131-0905.json');
  });

  it('counts the applied entries of an import', () => {
    const item = (ok: boolean, kind: string, code: string | null = null) => ({ kind, name: null, symbol: null, ok, code, id: null });
    expect(importCounts({ signalBots: [item(true, 'futures'), item(false, 'spot', 'x')], strategyBots: [item(true, 'dca')] })).toEqual({ ok: 2, total: 3 });
  });

  it('writes ten diagnostics lines with dashes for what is missing', () => {
    const lines = diagnosticsLines(
      {
        version: '1.4.0', build: 'One build', system: 'Linux x64', webview: '2.44.1', shell: null, apiBase: 'https://api.example',
        relay: null, futuresBase: 'https://fapi.binance.com', production: true, updates: 'Up to date', language: 'en',
      },
      t,
    );
    expect(lines).toEqual([
      'Velmora 1.4.0', 'Build: One build', 'System: Linux x64', 'WebKitGTK: 2.44.1', 'Desktop shell: —', 'Ostrel API: https://api.example',
      'Relay: —', 'Binance orders: https://fapi.binance.com (Production)', 'Updates: Up to date', 'Language: en',
    ]);
  });

  it('reads the shell version under the shell\'s own name', () => {
    expect(shellVersion(info({ webkitgtk: '2.40.0' }))).toBe('2.40.0');
    expect(shellVersion(info({ headless: '1.0.0' }))).toBe('1.0.0');
    expect(shellVersion(null)).toBeNull();
  });
});
