import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n';
import { localeFor } from '../i18n/languages';
import { Button, Chip, FactList, Panel } from '../components/controls';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { useRunning } from '../components/useRunning';
import { Section } from '../widgets/widgets';
import { SegmentedField } from '../widgets/fields';
import { useDesk } from '../desk/DeskProvider';
import { catalog, loadCatalog, useStore } from '../desk/modules';
import { durationLabel } from '../gate/stores';
import * as cmd from '../lib/commands';
import type { Credential, ExchangeEntry, ProbeResult } from '../lib/commands';
import { autoLockChoices } from './model';
import { canSendKey, keyInput, needsPassphrase, orderExchanges, passwordChangeReady, rowNotes, venueOf, type KeyDraft, type KeyType } from './keys';

const emptyDraft: KeyDraft = { apiKey: '', apiSecret: '', passphrase: '', keyType: 'hmac', pairReady: false };

// Secret inputs: never filled in, remembered or spell-checked by the web view.
const secretProps = { type: 'password', autoComplete: 'off', spellCheck: false, autoCorrect: 'off', autoCapitalize: 'off' } as const;

function Field({ label, id, children, hint }: { label: string; id: string; children: React.ReactNode; hint?: React.ReactNode }) {
  return (
    <div className="vq-field">
      <label className="vq-field__label" htmlFor={id}>{label}</label>
      {children}
      {hint && <span className="vq-field__hint">{hint}</span>}
    </div>
  );
}

/** Key pair made here for Binance: the public key to register, the private key stays in the vault. */
function Ed25519Setup({ onReady }: { onReady: (ready: boolean) => void }) {
  const { t, errorMessage } = useI18n();
  const [pub, setPub] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState<'ok' | 'failed' | null>(null);
  useEffect(() => {
    let live = true;
    cmd.vault_ed25519_pending().then((k) => live && setPub(k ?? null), () => {});
    return () => {
      live = false;
    };
  }, []);
  // The parent's callback changes every render; only a change of the pair is reported.
  const report = useRef(onReady);
  report.current = onReady;
  useEffect(() => report.current(pub !== null), [pub]);
  const generate = async () => {
    setBusy(true);
    setError(null);
    try {
      setPub(await cmd.vault_ed25519_generate());
      setCopied(null);
    } catch (e) {
      setError(errorMessage(e, t('vault.error')));
    } finally {
      setBusy(false);
    }
  };
  const copy = () =>
    navigator.clipboard.writeText(pub ?? '').then(
      () => setCopied('ok'),
      () => setCopied('failed'),
    );
  return (
    <div className="vq-edsetup">
      {pub === null ? (
        <>
          <p className="vq-muted">{t('settings.keys.ed.intro')}</p>
          <div className="vq-edsetup__actions">
            <Button variant="secondary" size="sm" busy={busy} onClick={generate}>
              {busy ? t('settings.keys.ed.creating') : t('settings.keys.ed.create')}
            </Button>
          </div>
        </>
      ) : (
        <>
          <Field label={t('settings.keys.ed.publicKey')} id="vq-ed-pub">
            <textarea id="vq-ed-pub" className="vq-edsetup__pem vq-field__input" readOnly rows={4} value={pub} onFocus={(e) => e.currentTarget.select()} />
          </Field>
          <div className="vq-edsetup__actions">
            <Button variant="secondary" size="sm" onClick={copy}>
              {copied === 'ok' ? t('settings.keys.ed.copied') : t('settings.keys.ed.copy')}
            </Button>
            <Button variant="ghost" size="sm" busy={busy} onClick={generate}>
              {t('settings.keys.ed.newPair')}
            </Button>
          </div>
          {copied === 'failed' && <p className="vq-error">{t('settings.keys.ed.copyFailed')}</p>}
          <ol className="vq-edsetup__steps">
            {(['step1', 'step2', 'step3', 'step4'] as const).map((s) => (
              <li key={s}>{t(`settings.keys.ed.${s}`)}</li>
            ))}
          </ol>
          <p className="vq-muted">{t('settings.keys.ed.privateNote')}</p>
        </>
      )}
      {error && <p className="vq-error">{error}</p>}
    </div>
  );
}

function KeyTypeChoice({ value, onChange }: { value: KeyType; onChange: (k: KeyType) => void }) {
  const { t } = useI18n();
  return (
    <SegmentedField
      label={t('settings.keys.keyType')}
      value={value}
      options={[
        { value: 'hmac', label: t('settings.keys.typeHmac') },
        { value: 'ed25519', label: t('settings.keys.typeEd') },
      ]}
      onChange={(v) => onChange(v as KeyType)}
    />
  );
}

/** The key, secret and passphrase fields shared by the add and renew forms. */
function KeyFields({ prefix, draft, set, ed, passphrase }: { prefix: string; draft: KeyDraft; set: (d: Partial<KeyDraft>) => void; ed: boolean; passphrase: 'required' | 'optional' | 'none' }) {
  const { t } = useI18n();
  const req = (k: string) => `${t(k)} *`;
  return (
    <>
      {ed && <Ed25519Setup onReady={(pairReady) => set({ pairReady })} />}
      <Field label={req('settings.keys.apiKey')} id={`${prefix}-key`}>
        <input id={`${prefix}-key`} className="vq-field__input" value={draft.apiKey} disabled={ed && !draft.pairReady} autoComplete="off" spellCheck={false} onChange={(e) => set({ apiKey: e.target.value })} />
      </Field>
      {!ed && (
        <Field label={req('settings.keys.apiSecret')} id={`${prefix}-secret`}>
          <input id={`${prefix}-secret`} className="vq-field__input" {...secretProps} value={draft.apiSecret} onChange={(e) => set({ apiSecret: e.target.value })} />
        </Field>
      )}
      {!ed && passphrase !== 'none' && (
        <Field label={passphrase === 'required' ? req('settings.keys.passphrase') : `${t('settings.keys.passphrase')} ${t('settings.keys.optional')}`} id={`${prefix}-pass`}>
          <input id={`${prefix}-pass`} className="vq-field__input" {...secretProps} value={draft.passphrase} onChange={(e) => set({ passphrase: e.target.value })} />
        </Field>
      )}
    </>
  );
}

function RenewForm({ c, onDone }: { c: Credential; onDone: () => void }) {
  const { t, errorMessage } = useI18n();
  const d = useDesk();
  const [draft, setDraft] = useState<KeyDraft>({ ...emptyDraft, keyType: c.keyType });
  const [error, setError] = useState<string | null>(null);
  const set = (p: Partial<KeyDraft>) => setDraft((x) => ({ ...x, ...p }));
  const ed = draft.keyType === 'ed25519';
  const passRequired = c.hasPassphrase && !ed;
  const [acting, track] = useRunning<'save'>();
  const save = () =>
    track('save', d.vault.renewKey(keyInput(c.exchangeId, c.label, draft))).then(onDone, (e) => setError(errorMessage(e, t('vault.error'))));
  return (
    <div className="vq-keylist__form">
      <p className="vq-muted">{ed ? t('settings.keys.renewIntroEd') : t('settings.keys.renewIntro')}</p>
      {c.exchangeId === 'binance' && <KeyTypeChoice value={draft.keyType} onChange={(keyType) => set({ keyType, pairReady: false })} />}
      <KeyFields prefix={`vq-renew-${c.exchangeId}-${c.label}`} draft={draft} set={set} ed={ed} passphrase={passRequired ? 'required' : 'none'} />
      {error && <p className="vq-error">{error}</p>}
      <div className="vq-keylist__formactions">
        <Button variant="ghost" size="sm" onClick={onDone}>{t('states.cancel')}</Button>
        <Button size="sm" disabled={!canSendKey(draft, passRequired, d.vault.busy)} busy={acting === 'save'} onClick={save}>
          {d.vault.busy ? t('settings.keys.saving') : t('settings.keys.saveNew')}
        </Button>
      </div>
    </div>
  );
}

function RenameForm({ c, onDone }: { c: Credential; onDone: () => void }) {
  const { t, errorMessage } = useI18n();
  const d = useDesk();
  const [label, setLabel] = useState(c.label);
  const [error, setError] = useState<string | null>(null);
  const next = label.trim();
  const id = `vq-rename-${c.exchangeId}-${c.label}`;
  const [acting, track] = useRunning<'save'>();
  return (
    <div className="vq-keylist__form">
      <Field label={t('settings.keys.label')} id={id}>
        <input id={id} className="vq-field__input" maxLength={40} autoFocus value={label} onChange={(e) => setLabel(e.target.value)} />
      </Field>
      {error && <p className="vq-error">{error}</p>}
      <div className="vq-keylist__formactions">
        <Button variant="ghost" size="sm" onClick={onDone}>{t('states.cancel')}</Button>
        <Button
          size="sm"
          disabled={!next || next === c.label || d.vault.busy}
          busy={acting === 'save'}
          onClick={() => track('save', d.vault.renameKey(c.exchangeId, c.label, next)).then(onDone, (e) => setError(errorMessage(e, t('vault.error'))))}
        >
          {t('settings.keys.saveLabel')}
        </Button>
      </div>
    </div>
  );
}

function KeyRow({ c, all, names }: { c: Credential; all: Credential[]; names: (id: string) => string }) {
  const { t, resolved, errorMessage } = useI18n();
  const d = useDesk();
  const [form, setForm] = useState<'renew' | 'rename' | null>(null);
  const [confirmRemove, setConfirmRemove] = useState(false);
  const [check, setCheck] = useState<{ ok: boolean; text: string } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const n = rowNotes(c, all);
  const date = new Date(c.updatedAt ?? c.addedAt).toLocaleDateString(localeFor(resolved));
  const toggle = (f: 'renew' | 'rename') => setForm((x) => (x === f ? null : f));
  const [acting, track] = useRunning<'recheck' | 'remove'>();
  const remove = () => {
    if (!confirmRemove) {
      setConfirmRemove(true);
      timer.current = setTimeout(() => setConfirmRemove(false), 4000);
      return;
    }
    clearTimeout(timer.current);
    setConfirmRemove(false);
    void track('remove', d.vault.removeKey(c.exchangeId, c.label)).catch(() => {});
  };
  const recheck = () =>
    track('recheck', d.vault.recheckKey(c.exchangeId, c.label)).then(
      () => setCheck({ ok: true, text: t('settings.keys.checked') }),
      (e) => setCheck({ ok: false, text: errorMessage(e, t('vault.error')) }),
    );
  const permKey = c.permission === 'tradeOnly' ? 'tradeOnly' : c.permission === 'withdrawEnabled' ? 'withdrawEnabled' : 'unknown';
  return (
    <li className="vq-keylist__row" data-exchange={c.exchangeId}>
      <div className="vq-keylist__head">
        <span className="vq-keylist__exchange">{names(c.exchangeId)}</span>
        <span className="vq-keylist__label">{c.label}</span>
        <span className="vq-keylist__perm" data-perm={permKey}>{t(`settings.keys.perm.${permKey}`)}</span>
        {c.keyType === 'ed25519' && <span className="vq-keylist__type">Ed25519</span>}
        <span className="vq-keylist__date">{t(c.updatedAt ? 'settings.keys.renewed' : 'settings.keys.added', { date })}</span>
        {n.inUse === true && <span className="vq-keylist__use">{t('settings.keys.inUse')}</span>}
      </div>
      {n.withdraw && <p className="vq-keylist__warn">{t('settings.keys.withdrawWarn')}</p>}
      {n.noIp && (
        <p className="vq-keylist__safety">
          <strong>{t('settings.keys.noIp')}</strong> {c.exchangeId === 'binance' ? t('settings.keys.noIpBinance') : t('settings.keys.noIpOther')}
        </p>
      )}
      {n.age && <p className="vq-keylist__safety">{t(n.age === 'exchange' ? 'settings.keys.ageExchange' : 'settings.keys.ageVault', { days: c.safety.ageDays })}</p>}
      {check && <p className={check.ok ? 'vq-muted' : 'vq-error'}>{check.text}</p>}
      {n.inUse === false && <p className="vq-keylist__warn">{t('settings.keys.notUsed', { label: n.usedLabel ?? '—' })}</p>}
      <div className="vq-keylist__actions">
        {n.canRecheck && (
          <Button variant="secondary" size="xs" disabled={d.vault.busy} busy={acting === 'recheck'} onClick={recheck}>{t('settings.keys.checkAgain')}</Button>
        )}
        <Button variant="secondary" size="xs" aria-expanded={form === 'renew'} onClick={() => toggle('renew')}>{t('settings.keys.renew')}</Button>
        <Button variant="secondary" size="xs" aria-expanded={form === 'rename'} onClick={() => toggle('rename')}>{t('settings.keys.rename')}</Button>
        <Button variant={confirmRemove ? 'danger' : 'ghost'} size="xs" disabled={d.vault.busy} busy={acting === 'remove'} onClick={remove}>
          {confirmRemove ? t('settings.keys.confirmRemove') : t('settings.keys.remove')}
        </Button>
      </div>
      {form === 'renew' && <RenewForm c={c} onDone={() => setForm(null)} />}
      {form === 'rename' && <RenameForm c={c} onDone={() => setForm(null)} />}
    </li>
  );
}

function AddKeyForm({ exchanges, canCancel, onCancel }: { exchanges: ExchangeEntry[] | null; canCancel: boolean; onCancel: () => void }) {
  const { t, errorMessage } = useI18n();
  const d = useDesk();
  const cat = useStore(catalog);
  const list = orderExchanges(exchanges ?? []);
  const [exchangeId, setExchangeId] = useState('binance');
  const [label, setLabel] = useState('');
  const [draft, setDraft] = useState<KeyDraft>(emptyDraft);
  const [error, setError] = useState<string | null>(null);
  const set = (p: Partial<KeyDraft>) => setDraft((x) => ({ ...x, ...p }));
  const entry = list.find((e) => e.id === exchangeId) ?? list[0];
  const id = entry?.id ?? exchangeId;
  const ed = id === 'binance' && draft.keyType === 'ed25519';
  const passRequired = needsPassphrase(entry);
  const effective = ed ? draft : { ...draft, keyType: 'hmac' as const };
  const [acting, track] = useRunning<'add'>();
  const add = () =>
    track('add', d.vault.addKey(keyInput(id, label.trim() || entry?.name || id, effective))).then(
      () => {
        setDraft(emptyDraft);
        setLabel('');
        setError(null);
      },
      (e) => setError(errorMessage(e, t('vault.error'))),
    );
  return (
    <div className="vq-addkey">
      <div className="vq-panel__head">
        <h3 className="vq-section-title">{t('settings.keys.addTitle')}</h3>
        {canCancel && <Button variant="ghost" size="sm" onClick={onCancel}>{t('states.cancel')}</Button>}
      </div>
      <div className="vq-addkey__row">
        <Field label={t('settings.keys.exchange')} id="vq-add-exchange">
          <select id="vq-add-exchange" className="vq-field__input" value={id} onChange={(e) => setExchangeId(e.target.value)}>
            {list.map((e) => (
              <option key={e.id} value={e.id}>{e.name}</option>
            ))}
          </select>
        </Field>
        <Field label={t('settings.keys.label')} id="vq-add-label">
          <input id="vq-add-label" className="vq-field__input" maxLength={40} placeholder={t('settings.keys.labelPlaceholder')} value={label} onChange={(e) => setLabel(e.target.value)} />
        </Field>
      </div>
      {id === 'binance' && <KeyTypeChoice value={draft.keyType} onChange={(keyType) => set({ keyType, pairReady: false })} />}
      <KeyFields prefix="vq-add" draft={draft} set={set} ed={ed} passphrase={passRequired ? 'required' : 'optional'} />
      <p className="vq-muted">{t('settings.keys.tradeOnlyNote')}</p>
      {entry && entry.id !== 'binance' && venueOf(entry)?.live !== 'verified' && (
        <p className="vq-muted">{t('settings.keys.venueNote', { exchange: entry.name })}</p>
      )}
      {cat.error && (
        <p className="vq-error">
          {cat.error}{' '}
          <Button variant="ghost" size="xs" onClick={() => void loadCatalog()}>{t('common.retry')}</Button>
        </p>
      )}
      {error && <p className="vq-error">{error}</p>}
      <div className="vq-addkey__actions">
        <Button size="sm" disabled={!exchanges || !canSendKey(effective, passRequired, d.vault.busy)} busy={acting === 'add'} onClick={add}>
          {d.vault.busy ? t('settings.keys.adding') : t('settings.keys.add')}
        </Button>
      </div>
    </div>
  );
}

function StoredKeys() {
  const { t } = useI18n();
  const d = useDesk();
  const keys = d.vault.credentials;
  const [open, setOpen] = useState(keys.length === 0);
  const count = useRef(keys.length);
  useEffect(() => {
    if (keys.length === 0) setOpen(true);
    else if (keys.length > count.current) setOpen(false);
    count.current = keys.length;
  }, [keys.length]);
  const names = (id: string) => d.catalog.exchanges?.find((e) => e.id === id)?.name ?? id;
  return (
    <Panel
      title={t('settings.keys.stored')}
      aside={keys.length > 0 && !open ? <Button size="sm" variant="secondary" onClick={() => setOpen(true)}>{t('settings.keys.add')}</Button> : undefined}
    >
      {keys.length === 0 ? (
        <p className="vq-muted"><strong>{t('settings.keys.none')}</strong> · {t('settings.keys.noneHint')}</p>
      ) : (
        <ul className="vq-keylist">
          {keys.map((c) => (
            <KeyRow key={`${c.exchangeId}/${c.label}`} c={c} all={keys} names={names} />
          ))}
        </ul>
      )}
      {open && <AddKeyForm exchanges={d.catalog.exchanges} canCancel={keys.length > 0} onCancel={() => setOpen(false)} />}
    </Panel>
  );
}

function VenueTable() {
  const { t } = useI18n();
  const d = useDesk();
  const rows = (d.catalog.exchanges ?? []).filter((e) => venueOf(e));
  const yes = (on: boolean | undefined, tipKey?: string, yesKey = 'settings.keys.venues.yes') =>
    on ? t(yesKey) : <span className="vq-muted" title={tipKey ? t(tipKey) : undefined}>{t('settings.keys.venues.no')}</span>;
  return (
    <Section title={t('settings.keys.venues.title')} level={3}>
      <div className="vq-table-wrap">
        <table className="vq-table vq-table--compact vq-venues">
          <thead>
            <tr>
              {(['exchange', 'margin', 'prices', 'account', 'orders', 'testnet', 'live'] as const).map((c) => (
                <th key={c} scope="col">{t(`settings.keys.venues.${c}`)}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((e) => {
              const v = venueOf(e)!;
              return (
                <tr key={e.id}>
                  <td>{e.name}</td>
                  <td>{v.margin ?? '—'}</td>
                  <td>{yes(e.supportsFutures === true)}</td>
                  <td>{yes(Boolean(v.orders), 'settings.keys.venues.accountTip')}</td>
                  <td>{yes(Boolean(v.orders), 'settings.keys.venues.ordersTip', 'settings.keys.venues.built')}</td>
                  <td>{yes(v.orders?.testnet === true)}</td>
                  <td>
                    {v.live === 'verified' ? (
                      <span className="vq-up">{t('settings.keys.venues.verified')}</span>
                    ) : v.live === 'notVerified' ? (
                      t('settings.keys.venues.notVerified')
                    ) : (
                      <span className="vq-muted">{t('settings.keys.venues.paperOnly')}</span>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <p className="vq-venues__note vq-muted">{t('settings.keys.venues.note')}</p>
    </Section>
  );
}

function ProbeRow({ name, address, probe }: { name: string; address?: string; probe: () => Promise<ProbeResult> }) {
  const { t, errorText, resolved } = useI18n();
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ r: ProbeResult; at: number } | null>(null);
  const run = async () => {
    setBusy(true);
    let r: ProbeResult;
    try {
      r = await probe();
    } catch (e) {
      r = { ok: false, latencyMs: null, detail: typeof e === 'string' ? e : t('settings.keys.conn.checkFailed') };
    }
    setResult({ r, at: Date.now() });
    setBusy(false);
  };
  return (
    <li className="vq-proberow">
      <span className="vq-proberow__name">{name}</span>
      {address && <span className="vq-proberow__endpoint">{address}</span>}
      {result && (
        <Chip tone={result.r.ok ? 'success' : 'danger'}>
          {t(result.r.ok ? 'settings.keys.conn.ok' : 'settings.keys.conn.failed')}
          {result.r.latencyMs !== null ? ` · ${result.r.latencyMs} ms` : ''}
        </Chip>
      )}
      <Button variant="secondary" size="xs" busy={busy} onClick={run}>
        {busy ? t('settings.keys.conn.checking') : t('settings.keys.conn.test')}
      </Button>
      {result && !result.r.ok && (
        <span className="vq-proberow__detail vq-error">
          {errorText(result.r.detail)} · {new Date(result.at).toLocaleTimeString(localeFor(resolved))}
        </span>
      )}
    </li>
  );
}

function Connections() {
  const { t } = useI18n();
  const d = useDesk();
  const ids = [...new Set(d.vault.credentials.map((c) => c.exchangeId))];
  const ep = d.endpoints;
  return (
    <Panel title={t('settings.keys.conn.title')}>
      <ul className="vq-probelist">
        <ProbeRow name={t('settings.keys.ostrelApi')} address={ep?.apiBase} probe={cmd.cockpit_ostrel} />
        {ids.map((id) => (
          <ProbeRow key={id} name={d.catalog.exchanges?.find((e) => e.id === id)?.name ?? id} probe={() => cmd.cockpit_exchange(id)} />
        ))}
      </ul>
      {ids.length === 0 && <p className="vq-muted">{t('settings.keys.conn.addKey')}</p>}
      <div className="vq-keystab__endpoint">
        <span>{t('settings.summary.binanceOrders')}</span>{' '}
        {ep?.binanceIsProduction !== undefined && (
          <Chip tone={ep.binanceIsProduction ? 'neutral' : 'warn'}>
            {ep.binanceIsProduction ? t('settings.summary.production') : t('settings.summary.testnetExchange')}
          </Chip>
        )}{' '}
        <code>{ep?.binanceFuturesBase ?? '—'}</code>
      </div>
    </Panel>
  );
}

function VaultCard() {
  const { t } = useI18n();
  const d = useDesk();
  const idle = d.vault.status.idleTimeoutMinutes;
  const chosen = (autoLockChoices as readonly number[]).includes(idle) ? String(idle) : '';
  const [acting, track] = useRunning<'lock' | 'idle'>();
  return (
    <Panel
      title={t('settings.keys.vault.title')}
      aside={
        <Button variant="secondary" size="sm" disabled={d.vault.busy} busy={acting === 'lock'} onClick={() => void track('lock', d.vault.lock()).catch(() => {})}>
          {d.vault.busy ? t('settings.keys.vault.locking') : t('settings.keys.vault.lock')}
        </Button>
      }
    >
      <FactList
        facts={[
          { label: t('settings.keys.vault.keys'), value: String(d.vault.credentials.length) },
          { label: t('settings.keys.vault.storage'), value: t('settings.keys.vault.local') },
        ]}
      />
      <Field label={t('settings.keys.vault.autoLock')} id="vq-autolock" hint={t('settings.keys.vault.autoLockHint', { duration: durationLabel(t, idle) })}>
        <select
          id="vq-autolock"
          className="vq-field__input vq-keystab__idle"
          value={chosen}
          disabled={d.vault.busy}
          aria-busy={acting === 'idle' || undefined}
          onChange={(e) => void track('idle', d.vault.setIdleMinutes(Number(e.target.value))).catch(() => {})}
        >
          {chosen === '' && <option value="" disabled />}
          {autoLockChoices.map((m) => (
            <option key={m} value={m}>{durationLabel(t, m)}</option>
          ))}
        </select>
      </Field>
    </Panel>
  );
}

function PasswordCard() {
  const { t, errorMessage } = useI18n();
  const d = useDesk();
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirm, setConfirm] = useState('');
  const [outcome, setOutcome] = useState<'ok' | { error: string } | null>(null);
  const [acting, track] = useRunning<'change'>();
  const change = () =>
    track('change', d.vault.changePassword(current, next)).then(
      () => {
        setCurrent('');
        setNext('');
        setConfirm('');
        setOutcome('ok');
      },
      (e) => setOutcome({ error: errorMessage(e, t('vault.error')) }),
    );
  const pw = { type: 'password', spellCheck: false, className: 'vq-field__input' } as const;
  return (
    <Panel title={t('settings.keys.pw.title')}>
      <div className="vq-keystab__pw">
        <Field label={t('settings.keys.pw.current')} id="vq-pw-current">
          <input id="vq-pw-current" {...pw} autoComplete="current-password" value={current} onChange={(e) => setCurrent(e.target.value)} />
        </Field>
        <Field label={t('settings.keys.pw.new')} id="vq-pw-new" hint={next.length > 0 && next.length < 8 ? <span className="vq-warntext">{t('vault.passwordHint')}</span> : t('vault.passwordHint')}>
          <input id="vq-pw-new" {...pw} autoComplete="new-password" value={next} onChange={(e) => setNext(e.target.value)} />
        </Field>
        <Field label={t('vault.confirmPassword')} id="vq-pw-confirm" hint={confirm && confirm !== next ? <span className="vq-warntext">{t('vault.passwordMismatch')}</span> : undefined}>
          <input id="vq-pw-confirm" {...pw} autoComplete="new-password" value={confirm} onChange={(e) => setConfirm(e.target.value)} />
        </Field>
        <p className="vq-muted">{t('vault.noRecoveryWarning')}</p>
        {outcome !== null && outcome !== 'ok' && <p className="vq-error">{outcome.error}</p>}
        {outcome === 'ok' && <p className="vq-muted">{t('settings.keys.pw.changed')}</p>}
        <div className="vq-keystab__pwactions">
          <Button size="sm" disabled={!passwordChangeReady(current, next, confirm, d.vault.busy)} busy={acting === 'change'} onClick={change}>
            {d.vault.busy ? t('settings.keys.pw.changing') : t('settings.keys.pw.change')}
          </Button>
        </div>
      </div>
    </Panel>
  );
}

export function KeysTab() {
  const { t } = useI18n();
  const d = useDesk();
  const [resetOpen, setResetOpen] = useState(false);
  useEffect(() => void loadCatalog(), []);
  return (
    <div className="vq-keystab">
      <div className="vq-setgrid vq-setgrid--keys">
        <div className="vq-setcol">
          <StoredKeys />
          <VenueTable />
          <Connections />
        </div>
        <div className="vq-setcol">
          <Panel title={t('settings.keys.which.title')}>
            <ul className="vq-setnotes">
              {(['trade', 'refuse', 'local', 'paper'] as const).map((k) => (
                <li key={k}>{t(`settings.keys.which.${k}`)}</li>
              ))}
            </ul>
          </Panel>
          <VaultCard />
          <PasswordCard />
        </div>
      </div>
      <Panel title={t('settings.keys.danger')} tone="danger">
        <p className="vq-muted">{t('vault.resetWarning')}</p>
        <div>
          <Button variant="danger" size="sm" onClick={() => setResetOpen(true)}>{t('vault.resetConfirm')}</Button>
        </div>
      </Panel>
      <ConfirmDialog
        open={resetOpen}
        title={t('vault.resetConfirm')}
        body={t('vault.resetWarning')}
        word="RESET"
        danger
        busy={d.vault.busy}
        confirmLabel={t('vault.resetConfirm')}
        onCancel={() => setResetOpen(false)}
        onConfirm={() => {
          setResetOpen(false);
          void d.vault.reset().catch(() => {});
        }}
      />
    </div>
  );
}
