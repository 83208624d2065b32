import { useState, type FormEvent } from 'react';
import { useI18n } from '../i18n';
import { Button, TextField } from '../components/controls';
import { Icon } from '../components/Icon';
import type { SessionStore, VaultStore } from './stores';

const DOTS = '\u2022'.repeat(8);
export const MIN_VAULT_PASSWORD = 8;

export function SignInForm({ session }: { session: SessionStore }) {
  const { t } = useI18n();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const ready = email !== '' && password !== '' && !session.busy;

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!ready) return;
    session.signIn(email, password).catch(() => {});
  };

  return (
    <form className="vq-login" onSubmit={submit} aria-busy={session.busy || undefined}>
      <div className="vq-login__head">
        <h1 className="vq-login__title">{t('membership.signInTitle')}</h1>
        <p className="vq-login__subtitle">{t('membership.signInSubtitle')}</p>
      </div>
      <TextField
        label={t('membership.email')}
        type="email"
        autoComplete="username"
        placeholder={t('membership.emailPlaceholder')}
        required
        value={email}
        disabled={session.busy}
        onChange={(e) => setEmail(e.target.value)}
      />
      <TextField
        label={t('membership.password')}
        type="password"
        autoComplete="current-password"
        placeholder={DOTS}
        required
        value={password}
        disabled={session.busy}
        onChange={(e) => setPassword(e.target.value)}
      />
      {session.error && (
        <p className="vq-login__error" role="alert">
          {session.error}
        </p>
      )}
      <Button type="submit" disabled={!ready} busy={session.busy}>
        {session.busy ? t('membership.signingIn') : t('membership.signIn')}
      </Button>
    </form>
  );
}

/** Whether the vault form's button is enabled. */
export function vaultFormReady(mode: 'create' | 'unlock', password: string, confirm: string, busy: boolean): boolean {
  if (busy || password.length < MIN_VAULT_PASSWORD) return false;
  return mode === 'unlock' || password === confirm;
}

export function VaultForm({ vault, mode }: { vault: VaultStore; mode: 'create' | 'unlock' }) {
  const { t } = useI18n();
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [resetOpen, setResetOpen] = useState(false);
  const ready = vaultFormReady(mode, password, confirm, vault.busy);
  const mismatch = mode === 'create' && confirm !== '' && confirm !== password;

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!ready) return;
    (mode === 'create' ? vault.create(password) : vault.unlock(password)).catch(() => {});
  };

  return (
    <form className="vq-vaultlock" onSubmit={submit} aria-busy={vault.busy || undefined}>
      <div className="vq-vaultlock__glyph" aria-hidden="true">
        <Icon name="lock" size={24} />
      </div>
      <div className="vq-vaultlock__head">
        <h1 className="vq-vaultlock__title">{t(mode === 'create' ? 'vault.createTitle' : 'vault.unlockTitle')}</h1>
        <p className="vq-vaultlock__subtitle">{t(mode === 'create' ? 'vault.createSubtitle' : 'vault.unlockSubtitle')}</p>
      </div>
      <TextField
        label={t('vault.password')}
        type="password"
        autoComplete={mode === 'create' ? 'new-password' : 'current-password'}
        placeholder={DOTS}
        hint={mode === 'create' ? t('vault.passwordHint') : undefined}
        autoFocus={mode === 'unlock'}
        value={password}
        onChange={(e) => setPassword(e.target.value)}
      />
      {mode === 'create' && (
        <TextField
          label={t('vault.confirmPassword')}
          type="password"
          autoComplete="new-password"
          placeholder={DOTS}
          value={confirm}
          onChange={(e) => setConfirm(e.target.value)}
        />
      )}
      {mismatch && <p className="vq-vaultlock__error">{t('vault.passwordMismatch')}</p>}
      {vault.error && (
        <p className="vq-vaultlock__error" role="alert">
          {vault.error}
        </p>
      )}
      {mode === 'create' && <p className="vq-vaultlock__warning">{t('vault.noRecoveryWarning')}</p>}
      <Button type="submit" disabled={!ready} busy={vault.busy}>
        {mode === 'create'
          ? vault.busy
            ? t('vault.creating')
            : t('vault.create')
          : vault.busy
            ? t('vault.unlocking')
            : t('vault.unlock')}
      </Button>
      {mode === 'unlock' && (
        <div className="vq-vaultlock__reset">
          {resetOpen ? (
            <>
              <p className="vq-vaultlock__warning">{t('vault.resetWarning')}</p>
              <div className="vq-vaultlock__reset-actions">
                <Button
                  variant="danger"
                  size="sm"
                  disabled={vault.busy}
                  onClick={() => {
                    setResetOpen(false);
                    vault.reset().catch(() => {});
                  }}
                >
                  {t('vault.resetConfirm')}
                </Button>
                <Button variant="secondary" size="sm" onClick={() => setResetOpen(false)}>
                  {t('vault.resetCancel')}
                </Button>
              </div>
            </>
          ) : (
            <button type="button" className="vq-vaultlock__reset-link" onClick={() => setResetOpen(true)}>
              {t('vault.forgotPassword')}
            </button>
          )}
        </div>
      )}
    </form>
  );
}
