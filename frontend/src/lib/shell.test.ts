import { afterEach, describe, expect, it } from 'vitest';
import * as cmd from './commands';
import { NO_BROWSER_FALLBACK, call, listen, subscribe } from './shell';

const g = globalThis as { __velmora?: unknown };
afterEach(() => {
  delete g.__velmora;
});

describe('outside the shell', () => {
  it('every command rejects with the fixed text, with the listed exceptions', async () => {
    await expect(cmd.vault_status()).rejects.toBe(NO_BROWSER_FALLBACK);
    await expect(cmd.membership_login('a', 'b')).rejects.toBe(NO_BROWSER_FALLBACK);
    await expect(cmd.get_endpoints()).rejects.toBe(NO_BROWSER_FALLBACK);
    await expect(cmd.app_version()).resolves.toBe('dev');
    await expect(cmd.app_info()).resolves.toEqual({
      version: 'dev', os: 'browser', arch: '', webview: null, liveBuild: false, identifier: '', dataDir: null,
    });
    await expect(cmd.open_help_link('support')).resolves.toBeUndefined();
    await expect(cmd.open_data_dir()).resolves.toBeUndefined();
  });
  it('listen resolves to a no-op and never calls the handler', async () => {
    let called = false;
    const off = await listen('vault:auto-locked', () => (called = true));
    off();
    expect(called).toBe(false);
  });
});

describe('inside the shell', () => {
  const calls: [string, unknown][] = [];
  const handlers = new Map<string, (p: unknown) => void>();
  const install = () => {
    calls.length = 0;
    g.__velmora = {
      invoke: (c: string, a?: unknown) => {
        calls.push([c, a]);
        return c === 'vault_unlock' ? Promise.reject('vaultWrongPassword') : Promise.resolve({ ok: c });
      },
      listen: (e: string, h: (p: unknown) => void) => {
        handlers.set(e, h);
        return Promise.resolve(() => handlers.delete(e));
      },
    };
  };

  it('builds camelCase argument objects, nulls for absent optionals', async () => {
    install();
    await cmd.bot_set_live('futures', true, 'LIVE');
    await cmd.bot_set_live('futures', true, 'LIVE', 12.5);
    await cmd.trades_stats();
    await cmd.trades_stats_by_bot(true);
    await cmd.trades_list();
    await cmd.vault_rename_credential('binance', 'Main', 'New');
    await cmd.strategy_risk_set(undefined, undefined, true);
    await cmd.vault_status();
    await cmd.vault_change_password('old pass', 'new pass');
    await cmd.vault_set_idle_minutes(240);
    await cmd.vault_remove_credential('binance', 'Main');
    await cmd.vault_ed25519_pending();
    await cmd.membership_logout();
    expect(calls).toEqual([
      ['bot_set_live', { kind: 'futures', enabled: true, confirmation: 'LIVE', atRiskUsdt: null }],
      ['bot_set_live', { kind: 'futures', enabled: true, confirmation: 'LIVE', atRiskUsdt: 12.5 }],
      ['trades_stats', {}],
      ['trades_stats_by_bot', { live: true }],
      ['trades_list', { limit: null }],
      ['vault_rename_credential', { exchangeId: 'binance', label: 'Main', newLabel: 'New' }],
      ['strategy_risk_set', { portfolioDdPct: null, budgetCapPct: null, rearm: true }],
      ['vault_status', undefined],
      ['vault_change_password', { current: 'old pass', newPassword: 'new pass' }],
      ['vault_set_idle_minutes', { minutes: 240 }],
      ['vault_remove_credential', { exchangeId: 'binance', label: 'Main' }],
      ['vault_ed25519_pending', undefined],
      ['membership_logout', undefined],
    ]);
  });
  it('passes the error string through unchanged', async () => {
    install();
    await expect(cmd.vault_unlock('x')).rejects.toBe('vaultWrongPassword');
  });
  it('delivers event payloads until unsubscribed', async () => {
    install();
    const got: unknown[] = [];
    const off = subscribe('vault:auto-locked', (p) => got.push(p));
    await Promise.resolve();
    await Promise.resolve();
    handlers.get('vault:auto-locked')?.({ state: 'locked' });
    off();
    expect(got).toEqual([{ state: 'locked' }]);
    expect(handlers.has('vault:auto-locked')).toBe(false);
  });
});

// Checked by the type check, never run: each marked line must fail it, so a command map that stops holding
// arguments or replies against the back end's declarations fails `tsc`.
export function typedCommands(): void {
  // @ts-expect-error an argument the command does not take
  void call('vault_unlock', { pass: 'x' });
  // @ts-expect-error a required argument left out
  void call('strategy_orders');
  // @ts-expect-error an enum value the back end does not know
  void call('bot_start', { kind: 'futures2' });
  void call('trades_list');
  void call('strategy_orders', { id: 'b1' }).then((rows) => {
    // @ts-expect-error a member the reply does not have at the top level (it is in "order")
    void rows[0].side;
    void rows[0].order.side;
  });
}
