import { describe, expect, it } from 'vitest';
import { Translator, type Tree } from '../i18n/core';
import en from '../i18n/en.json';
import { errorText } from '../lib/errors';
import { emptyBotStatus, idleStream } from '../desk/DeskProvider';
import type { StreamPhase } from '../lib/contract';
import { foreignFill, strategyBot, tradeRecord } from '../lib/fixtures';
import { alertIdentity, deriveAlerts, isLiveFailure, mergePrefs, showMultiplier, streamAlertSeverity, type AlertInputs } from './alerts';

const tr = new Translator({ en: en as Tree });
const tx = { t: tr.t.bind(tr), exists: tr.exists.bind(tr), errorText: (s: string) => errorText(tr, s) };
const now = Date.UTC(2026, 5, 10, 12, 0);
const base: AlertInputs = {
  loaded: true, status: emptyBotStatus, risk: null, foreignFill: null, strategyRisk: null, deskError: null,
  feedLoaded: true, stream: { ...idleStream, connected: true, phase: 'live' }, riskView: null, trades: [], strategyPnl: null,
  strategies: [], autoLockStamp: null, now,
};

describe('deriveAlerts', () => {
  it('caps at 20 and keeps danger first', () => {
    const strategies = Array.from({ length: 25 }, (_, i) => strategyBot({ id: `s${i}`, name: `B${i}`, runState: 'dead' }));
    const list = deriveAlerts({ ...base, strategies, autoLockStamp: now }, tx);
    expect(list).toHaveLength(20);
    expect(list.every((a) => a.severity === 'danger')).toBe(true);
  });
  it('groups budget skips with a multiplier; stop-loss counts show none', () => {
    const skips = [1, 2, 3].map((i) => ({ reason: 'capitalCap', symbol: `S${i}`, atMs: now - i }));
    const trades = [1, 2, 3].map((i) => tradeRecord({ exitReason: 'sl', closedAt: now - i * 1000 }));
    const list = deriveAlerts({ ...base, status: { ...emptyBotStatus, recentSkips: skips }, trades }, tx);
    const skip = list.find((a) => a.key === 'skip:capitalCap')!;
    expect(skip).toMatchObject({ category: 'budget', severity: 'warn', count: 3, detail: 'S1' });
    expect(showMultiplier(skip)).toBe(true);
    const sl = list.find((a) => a.key === 'stopLoss')!;
    expect(sl.title).toBe('Stop-loss hits today: 3');
    expect(showMultiplier(sl)).toBe(false);
    expect(list.find((a) => a.key === 'dealClosed')?.severity).toBe('info');
  });
  it('ignores yesterday and unrelated skips', () => {
    const trades = [tradeRecord({ exitReason: 'sl', closedAt: Date.UTC(2026, 5, 9, 23, 59) })];
    const skips = [{ reason: 'belowConfidence', symbol: 'BTCUSDT', atMs: now }];
    expect(deriveAlerts({ ...base, trades, status: { ...emptyBotStatus, recentSkips: skips } }, tx)).toEqual([]);
  });
  it('raises foreign trades only in a live build', () => {
    const ff = { liveBuild: false, enabled: true, watching: true, lastCheckMs: null, lastError: null, alarms: [foreignFill({ symbol: 'BTCUSDT', detectedMs: now })] };
    expect(deriveAlerts({ ...base, foreignFill: ff }, tx)).toEqual([]);
    const list = deriveAlerts({ ...base, foreignFill: { ...ff, liveBuild: true } }, tx);
    expect(list[0]).toMatchObject({ key: 'foreignTrades', title: 'Trades this app did not make: 1', detail: 'BTCUSDT' });
  });
  it('a grown count changes the identity', () => {
    expect(alertIdentity({ key: 'stopLoss', category: 'stopLoss', severity: 'warn', title: '', count: 2 })).toBe('stopLoss:2');
    expect(alertIdentity({ key: 'btcBreak', category: 'regime', severity: 'warn', title: '' })).toBe('btcBreak:1');
  });
  it('portfolio checks, real book first', () => {
    const riskView: AlertInputs['riskView'] = {
      paper: { checks: [{ key: 'singleCoin', level: 'danger', value: 61.6, threshold: 40, sinceMs: null }] },
      real: { checks: [{ key: 'stress20', level: 'danger', value: 12.2, threshold: 10, sinceMs: now - 5 }, { key: 'sameDirection', level: 'warn', value: 1, threshold: 1, sinceMs: null }] },
    };
    const list = deriveAlerts({ ...base, riskView }, tx);
    expect(list.map((a) => a.key)).toEqual(['portfolioRisk:paper:singleCoin', 'portfolioRisk:real:stress20']);
    expect(list[0].title).toBe('One coin holds 62% of the capital in bots (threshold 40%)');
  });
});

describe('stream severity', () => {
  it.each<[StreamPhase, number, string | null]>([
    ['retrying', 61, 'danger'],
    ['retrying', 60, null],
    ['connecting', 61, 'warn'],
    ['down', 0, 'danger'],
    ['live', 100, null],
  ])('%s after %d s', (phase, secs, sev) => {
    expect(streamAlertSeverity({ ...idleStream, phase, notLiveSecs: secs })).toBe(sev);
  });
});

describe('helpers', () => {
  it('live failures', () => {
    expect(isLiveFailure('liveOrderFailed')).toBe(true);
    expect(isLiveFailure('liveUnprotected')).toBe(true);
    expect(isLiveFailure('storeReadFailed')).toBe(true);
    expect(isLiveFailure('liveVaultLocked')).toBe(false);
    expect(isLiveFailure('capitalCap')).toBe(false);
  });
  it('preferences merge over the defaults', () => {
    const p = mergePrefs({ stopLoss: false, extra: true });
    expect(p.stopLoss).toBe(false);
    expect(p.killSwitch).toBe(true);
    expect(p.extra).toBe(true);
    expect(mergePrefs('junk').regime).toBe(true);
  });
});
