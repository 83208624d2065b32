import { describe, expect, it } from 'vitest';
import { gateView } from './AppRoot';
import { vaultFormReady } from './forms';
import { durationLabel, throttleGate } from './stores';
import { Translator, type Tree } from '../i18n/core';
import en from '../i18n/en.json';
import { wordMatches } from '../components/ConfirmDialog';
import { avatarLetter } from '../pages/pages';

describe('gate order', () => {
  it.each([
    [true, false, false, 'unlocked', 'loading'],
    [false, false, true, 'unlocked', 'loading'],
    [false, false, false, 'unlocked', 'signIn'],
    [false, true, false, 'absent', 'create'],
    [false, true, false, 'locked', 'unlock'],
    [false, true, false, 'unlocked', 'workspace'],
  ])('session init %s, signed in %s, vault init %s, %s', (si, signedIn, vi, state, view) => {
    expect(gateView({ initializing: si, signedIn }, { initializing: vi, state })).toBe(view);
  });
});

describe('vault form', () => {
  it.each([
    ['create', '1234567', '1234567', false, false],
    ['create', '12345678', '12345678', false, true],
    ['create', '12345678', '12345679', false, false],
    ['create', '12345678', '12345678', true, false],
    ['unlock', '1234567', '', false, false],
    ['unlock', '12345678', '', false, true],
  ] as const)('%s %s/%s busy %s', (mode, pw, confirm, busy, ready) => {
    expect(vaultFormReady(mode, pw, confirm, busy)).toBe(ready);
  });
});

describe('helpers', () => {
  const tr = new Translator({ en: en as Tree });
  const t = (k: string, v?: Record<string, number>) => tr.t(k, v);
  it.each([
    [5, '5 min'],
    [59, '59 min'],
    [90, '2 h'],
    [1440, '24 h'],
    [10080, '1 week'],
    [43200, '1 month (30 days)'],
  ])('duration %d', (m, label) => {
    expect(durationLabel(t, m)).toBe(label);
  });
  it('lets one activity signal through per minute', () => {
    let now = 0;
    const pass = throttleGate(60_000, () => now);
    const passed: number[] = [];
    for (now = 0; now <= 150_000; now += 1000) if (pass()) passed.push(now);
    expect(passed).toEqual([0, 60_000, 120_000]);
  });
  it('typed words match exactly after trimming', () => {
    expect(wordMatches('  LIVE ', 'LIVE')).toBe(true);
    expect(wordMatches('live', 'LIVE')).toBe(false);
    expect(wordMatches('', undefined)).toBe(true);
  });
  it('avatar letters', () => {
    expect(avatarLetter('   ')).toBe('?');
    expect(avatarLetter(' anna')).toBe('A');
  });
});
