import { describe, expect, it } from 'vitest';
import { translator } from '../i18n';
import type { TelegramStatus } from '../lib/commands';
import { prefsWith, telegramChip, telegramPollMs, unreadableBanner } from './telegram';

const prefs = { enabled: true, categories: { killSwitch: true, botError: true, stopLoss: false, dealClosed: true }, commandsEnabled: false };
const official: TelegramStatus['official'] = {
  bot: 'OstrelQuarven_bot', available: true, unavailable: false, signedIn: true, linked: false, chatLabel: null, linkedAt: null, linking: null,
  blocked: false, paused: false, queued: 0, checkError: null,
};
const status = (p: Partial<TelegramStatus> & { o?: Partial<TelegramStatus['official']> } = {}): TelegramStatus => {
  const { o, ...rest } = p;
  return {
    mode: 'official', tokenSet: false, botUsername: null, linked: false, chatLabel: null, linking: null, prefs, lastError: null, lastSentAt: null,
    official: { ...official, ...o }, ...rest,
  };
};
const code = { code: 'K7PQ2M', expiresAtMs: 1_766_000_000_000 };

describe('Telegram card states', () => {
  it.each<[string, TelegramStatus, string, string, number | null]>([
    ['own without a token', status({ mode: 'own', linking: code }), 'notConfigured', 'Not set up', null],
    ['own with a token, no chat', status({ mode: 'own', tokenSet: true }), 'needsSetup', 'No chat linked', 15_000],
    ['own waiting for /start', status({ mode: 'own', tokenSet: true, linking: code }), 'connecting', 'Waiting for /start', 2_000],
    ['own linked, a code still pending', status({ mode: 'own', tokenSet: true, linked: true, linking: code }), 'connected', 'Linked', 15_000],
    ['official signed out before all else', status({ o: { signedIn: false, available: false, blocked: true, linked: true } }), 'paused', 'Signed out', 15_000],
    ['official not available', status({ o: { available: false, linked: true } }), 'down', 'Official bot unavailable', 15_000],
    ['official marked unavailable', status({ o: { unavailable: true, linking: { ...code, bot: 'b' } } }), 'down', 'Official bot unavailable', 15_000],
    ['official blocked', status({ o: { blocked: true, linked: true } }), 'disconnected', 'Not connected', 15_000],
    ['official linked', status({ o: { linked: true, linking: { ...code, bot: 'b' } } }), 'connected', 'Linked', 15_000],
    ['official waiting for the code', status({ o: { linking: { ...code, bot: 'b' } } }), 'connecting', 'Waiting for the code', 3_000],
    ['official not linked', status(), 'needsSetup', 'Not connected', 15_000],
  ])('%s', (_, s, tone, label, poll) => {
    const chip = telegramChip(s);
    expect(chip.tone).toBe(tone);
    expect(translator.t(chip.key)).toBe(label);
    expect(telegramPollMs(s)).toBe(poll);
  });
});

describe('Telegram preferences', () => {
  it('sends the whole record with one switch laid over it, leaving the shown one as it was', () => {
    expect(prefsWith(prefs, { category: ['stopLoss', true] })).toEqual({ ...prefs, categories: { ...prefs.categories, stopLoss: true } });
    expect(prefsWith(prefs, { enabled: false })).toEqual({ ...prefs, enabled: false });
    expect(prefsWith(prefs, { commandsEnabled: true }).commandsEnabled).toBe(true);
    expect(prefs.categories.stopLoss).toBe(false);
  });
});

describe('unreadable Telegram settings', () => {
  it.each<[string | undefined, string | null]>([
    [undefined, null],
    ['', 'Saved Telegram settings could not be read. Nothing is sent until you set Telegram up again.'],
    ['telegram.settings.unreadable.1766000000000', 'Saved Telegram settings could not be read; a copy was kept (telegram.settings.unreadable.1766000000000). Nothing is sent until you set Telegram up again.'],
  ])('%s', (kept, text) => {
    const b = unreadableBanner(status(kept === undefined ? {} : { settingsUnreadable: kept }));
    expect(b && translator.t(b.key, b.values)).toBe(text);
  });
});
