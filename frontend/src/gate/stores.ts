// Session and vault stores of the start gate.
import { useCallback, useEffect, useRef, useState } from 'react';
import * as cmd from '../lib/commands';
import { subscribe } from '../lib/shell';
import type { Credential, SessionView, VaultStatus } from '../lib/commands';
import { translator } from '../i18n';
import { errorMessage } from '../lib/errors';
import type { KeyInput } from '../settings/keys';

const message = (e: unknown, fallbackKey: string) => errorMessage(translator, e, translator.t(fallbackKey));

export interface SessionStore {
  view: SessionView;
  initializing: boolean;
  busy: boolean;
  error: string | null;
  signIn(email: string, password: string): Promise<void>;
  signOut(): Promise<void>;
  refresh(): Promise<void>;
}

const signedOut: SessionView = { authenticated: false, admin: false };

export function useSessionStore(): SessionStore {
  const [view, setView] = useState<SessionView>(signedOut);
  const [initializing, setInitializing] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    cmd
      .membership_restore()
      .then((v) => alive && setView(v))
      .catch(() => {})
      .finally(() => alive && setInitializing(false));
    return () => {
      alive = false;
    };
  }, []);

  const signIn = useCallback(async (email: string, password: string) => {
    setError(null);
    setBusy(true);
    try {
      setView(await cmd.membership_login(email, password));
    } catch (e) {
      setError(message(e, 'membership.loginFailed'));
      throw e;
    } finally {
      setBusy(false);
    }
  }, []);

  const signOut = useCallback(async () => {
    setBusy(true);
    try {
      setView(await cmd.membership_logout());
      setError(null);
    } catch {
      // a failed sign-out changes nothing and is not shown
    } finally {
      setBusy(false);
    }
  }, []);

  const refresh = useCallback(async () => {
    setError(null);
    setBusy(true);
    try {
      setView(await cmd.membership_refresh());
    } catch (e) {
      setError(message(e, 'membership.refreshFailed'));
    } finally {
      setBusy(false);
    }
  }, []);

  return { view, initializing, busy, error, signIn, signOut, refresh };
}

export interface VaultStore {
  status: VaultStatus;
  credentials: Credential[];
  initializing: boolean;
  busy: boolean;
  error: string | null;
  create(password: string): Promise<void>;
  unlock(password: string): Promise<void>;
  lock(): Promise<void>;
  addKey(input: KeyInput): Promise<void>;
  removeKey(exchangeId: string, label: string): Promise<void>;
  renewKey(input: KeyInput): Promise<void>;
  renameKey(exchangeId: string, label: string, newLabel: string): Promise<void>;
  recheckKey(exchangeId: string, label: string): Promise<void>;
  changePassword(current: string, newPassword: string): Promise<void>;
  setIdleMinutes(minutes: number): Promise<void>;
  reset(): Promise<void>;
}

export const absentVault: VaultStatus = { state: 'absent', credentialCount: 0, idleTimeoutMinutes: 0 };

export function useVaultStore(): VaultStore {
  const [status, setStatusState] = useState<VaultStatus>(absentVault);
  const [credentials, setCredentials] = useState<Credential[]>([]);
  const [initializing, setInitializing] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);

  const setStatus = useCallback((s: VaultStatus) => {
    setStatusState(s);
    if (s.state !== 'unlocked') setCredentials([]);
  }, []);

  useEffect(() => {
    alive.current = true;
    (async () => {
      try {
        const s = await cmd.vault_status();
        if (!alive.current) return;
        setStatus(s);
        if (s.state === 'unlocked') {
          const list = await cmd.vault_list_credentials().catch(() => [] as Credential[]);
          if (alive.current) setCredentials(list);
        }
      } catch {
        // the vault stays "absent": the create form is shown
      } finally {
        if (alive.current) setInitializing(false);
      }
    })();
    const off = subscribe<VaultStatus>('vault:auto-locked', (s) => {
      setStatusState(s);
      setCredentials([]);
    });
    return () => {
      alive.current = false;
      off();
    };
  }, [setStatus]);

  const guard = useCallback(
    async (op: () => Promise<void>, onFailure?: () => Promise<void>) => {
      setError(null);
      setBusy(true);
      try {
        await op();
      } catch (e) {
        setError(message(e, 'vault.error'));
        await onFailure?.().catch(() => {});
        try {
          setStatus(await cmd.vault_status());
        } catch {
          // keep the last status
        }
        throw e;
      } finally {
        setBusy(false);
      }
    },
    [setStatus],
  );

  const reloadList = async () => setCredentials(await cmd.vault_list_credentials());

  return {
    status,
    credentials,
    initializing,
    busy,
    error,
    create: (password) =>
      guard(async () => {
        setStatus(await cmd.vault_create(password));
        await reloadList();
      }),
    unlock: (password) =>
      guard(async () => {
        setStatus(await cmd.vault_unlock(password));
        await reloadList();
      }),
    lock: () => guard(async () => setStatus(await cmd.vault_lock())),
    addKey: (input) => guard(async () => setCredentials(await cmd.vault_add_credential(input))),
    removeKey: (ex, label) => guard(async () => setCredentials(await cmd.vault_remove_credential(ex, label))),
    renewKey: (input) => guard(async () => setCredentials(await cmd.vault_replace_credential(input))),
    renameKey: (ex, label, nl) => guard(async () => setCredentials(await cmd.vault_rename_credential(ex, label, nl))),
    recheckKey: (ex, label) =>
      guard(
        async () => setCredentials(await cmd.vault_recheck_credential(ex, label)),
        reloadList,
      ),
    changePassword: (cur, np) => guard(async () => setStatus(await cmd.vault_change_password(cur, np))),
    setIdleMinutes: (m) => guard(async () => setStatus(await cmd.vault_set_idle_minutes(m))),
    reset: () =>
      guard(async () => {
        const s = await cmd.vault_reset('RESET');
        setCredentials([]);
        setStatus(s);
      }),
  };
}

/** Label of an auto-lock duration in minutes. */
export function durationLabel(t: (k: string, v?: Record<string, number>) => string, minutes: number): string {
  if (minutes >= 43200) return t('vault.duration.month');
  if (minutes >= 10080) return t('vault.duration.week');
  if (minutes >= 60) return t('vault.duration.hour', { count: Math.round(minutes / 60) });
  return t('vault.duration.min', { count: minutes });
}

/** At most one call per period: the first event passes, later ones once the period has passed. */
export function throttleGate(periodMs: number, now: () => number = Date.now): () => boolean {
  let last: number | null = null;
  return () => {
    const t = now();
    if (last !== null && t - last < periodMs) return false;
    last = t;
    return true;
  };
}
