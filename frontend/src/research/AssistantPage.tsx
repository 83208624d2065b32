// The assistant: key, model, tools and master prompt on the sides, the conversation in the middle.
import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatNumber } from '../i18n/format';
import { Button, Chip, EmptyState, Panel } from '../components/controls';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { PageShell } from '../components/PageShell';
import { navigate } from '../router/router';
import * as cmd from '../lib/commands';
import type { AssistantEntry, AssistantModel, AssistantState } from '../lib/commands';
import { assistantError, costFigure, draftPath, rejectionCode, toolLists, visibleModels } from './assistantModel';
import { presetIdName } from '../strategy/presets';
import './assistant.css';

const KEY_PREFIX = 'sk-or-';
const draftTypes = new Set(['dca', 'grid', 'signal_futures', 'signal_spot']);

function useAssistantText() {
  const { t, exists, locale } = useI18n();
  return { t, exists, locale, err: (e: string) => assistantError(e, { t, exists }) };
}

function Draft({ draft }: { draft: AssistantEntry['drafts'][number] }) {
  const { t, exists } = useAssistantText();
  const path = draftPath(draft.path);
  const preset = draft.presetId ? presetIdName(draft.presetId, t, exists) : DASH;
  return (
    <div className="vq-assist__draft">
      <div className="vq-assist__drafthead">
        <Chip tone="accent">{t('assistant.draft.badge')}</Chip>{' '}
        <strong>{draftTypes.has(draft.botType) ? t(`assistant.draft.types.${draft.botType}`) : draft.botType}</strong>
      </div>
      <dl className="vq-facts">
        <div className="vq-facts__row"><dt>{t('assistant.draft.template')}</dt><dd>{preset}</dd></div>
        <div className="vq-facts__row"><dt>{t('assistant.draft.symbol')}</dt><dd>{draft.symbol || DASH}</dd></div>
        {draft.note && <div className="vq-facts__row"><dt>{t('assistant.draft.note')}</dt><dd className="vq-assist__text">{draft.note}</dd></div>}
      </dl>
      <p className="vq-muted">{t('assistant.draft.confirmThere')}</p>
      {path && (
        <Button size="sm" variant="secondary" onClick={() => navigate(path)}>
          {t('assistant.draft.open')}
        </Button>
      )}
    </div>
  );
}

function Entry({ entry }: { entry: AssistantEntry }) {
  const { t, locale, err } = useAssistantText();
  const mine = entry.role === 'user';
  const meta: string[] = [];
  if (!mine && !entry.error) {
    meta.push(entry.model || DASH);
    if (entry.usage)
      meta.push(t('assistant.tokens', { input: formatNumber(entry.usage.promptTokens, locale), output: formatNumber(entry.usage.completionTokens, locale) }));
    const cost = costFigure(entry.usage, locale);
    meta.push(cost === null ? t('assistant.costNotReported') : t('assistant.cost', { cost }));
    const { read, refused } = toolLists(entry.tools);
    if (read.length) meta.push(t('assistant.toolsRead', { list: read.join(', ') }));
    if (refused.length) meta.push(t('assistant.toolsRefused', { list: refused.join(', ') }));
    if (entry.truncated) meta.push(t('assistant.truncated'));
  }
  return (
    <li className="vq-assist__msg" data-role={entry.role}>
      <div className="vq-assist__msghead">
        <strong>{mine ? t('assistant.you') : t('assistant.assistant')}</strong>
        <span className="vq-muted">{new Date(entry.atMs).toLocaleString(locale)}</span>
      </div>
      {entry.error ? (
        <p className="vq-assist__error" role="alert">{err(entry.error)}</p>
      ) : (
        <p className="vq-assist__text">{entry.text || (mine ? '' : t('assistant.emptyAnswer'))}</p>
      )}
      {(entry.drafts ?? []).map((d, i) => <Draft key={i} draft={d} />)}
      {meta.length > 0 && <p className="vq-assist__meta vq-muted">{meta.join(' · ')}</p>}
    </li>
  );
}

export function AssistantPage() {
  const { t, locale, err } = useAssistantText();
  const ids = { key: useId(), search: useId(), model: useId(), prompt: useId(), msg: useId() };
  const [state, setState] = useState<AssistantState | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [models, setModels] = useState<AssistantModel[] | null>(null);
  const [modelError, setModelError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [key, setKey] = useState('');
  const [keyError, setKeyError] = useState<string | null>(null);
  const [promptText, setPromptText] = useState('');
  const [promptError, setPromptError] = useState<string | null>(null);
  const [message, setMessage] = useState('');
  const [sendError, setSendError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [confirmClear, setConfirmClear] = useState(false);
  const sendingRef = useRef(false);
  const listEnd = useRef<HTMLDivElement>(null);
  const alive = useRef(true);

  const apply = (s: AssistantState) => {
    if (!alive.current) return;
    setState(s);
    setPromptText(s.prompt);
  };

  useEffect(() => {
    alive.current = true;
    cmd.assistant_status().then(apply, (e: unknown) => alive.current && setLoadError(err(rejectionCode(e, t('assistant.errors.loadFailed')))));
    cmd.assistant_models(false).then(
      (m) => alive.current && setModels(Array.isArray(m) ? m : []),
      (e: unknown) => {
        if (!alive.current) return;
        setModels([]);
        setModelError(err(rejectionCode(e, 'orUnavailable')));
      },
    );
    return () => {
      alive.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const count = state?.conversation.length ?? 0;
  useLayoutEffect(() => {
    listEnd.current?.scrollIntoView?.({ block: 'end' });
  }, [count]);

  const shown = useMemo(() => visibleModels(models ?? [], search, state?.model ?? null), [models, search, state?.model]);

  const title = t('nav.assistant');
  if (!state)
    return (
      <PageShell title={title} single>
        {loadError ? (
          <EmptyState tone="error" title={t('assistant.errors.loadFailed')} detail={loadError} />
        ) : (
          <EmptyState tone="pending" title={t('assistant.loading')} />
        )}
      </PageShell>
    );

  const quiet = (p: Promise<AssistantState>) => p.then(apply, () => {});
  const saveKey = () => {
    setKeyError(null);
    cmd.assistant_set_key(key.trim()).then(
      (s) => {
        apply(s);
        setKey('');
      },
      (e: unknown) => setKeyError(err(rejectionCode(e, 'assistantKeyFormat'))),
    );
  };
  const chooseModel = (id: string) => {
    if (!id) return;
    setModelError(null);
    cmd.assistant_set_model(id).then(apply, (e: unknown) => setModelError(err(rejectionCode(e, 'assistantModelInvalid'))));
  };
  const savePrompt = () => {
    setPromptError(null);
    cmd.assistant_save_prompt(promptText).then(apply, (e: unknown) => setPromptError(err(rejectionCode(e, 'assistantPromptEmpty'))));
  };
  const send = () => {
    const text = message.trim();
    if (sendingRef.current || text === '' || !state.model) return;
    sendingRef.current = true;
    setSending(true);
    setSendError(null);
    cmd
      .assistant_send(text)
      .then(
        (s) => {
          apply(s);
          if (alive.current) setMessage('');
        },
        (e: unknown) => alive.current && setSendError(err(rejectionCode(e, 'orUnavailable'))),
      )
      .finally(() => {
        sendingRef.current = false;
        if (alive.current) setSending(false);
      });
  };
  const onComposerKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      send();
    }
  };

  const chosen = models?.find((m) => m.id === state.model);
  const price = (x: number | null | undefined) => formatNumber(x ?? NaN, locale, { maximumFractionDigits: 3 });
  const modelBusy = models === null || sending;
  const promptChanged = promptText.trim() !== state.prompt;

  const left = (
    <div className="vq-setcol">
      <Panel title={t('assistant.key.title')} aside={state.keyPresent ? <Chip tone="success">{t('assistant.key.saved')}</Chip> : <Chip tone="warn">{t('assistant.key.none')}</Chip>}>
        <p className="vq-muted">{t('assistant.key.where')}</p>
        <div className="vq-field">
          <label className="vq-field__label" htmlFor={ids.key}>{state.keyPresent ? t('assistant.key.replace') : t('assistant.key.label')}</label>
          <input
            id={ids.key}
            className="vq-field__input"
            type="password"
            autoComplete="off"
            spellCheck={false}
            autoCapitalize="off"
            autoCorrect="off"
            placeholder={`${KEY_PREFIX}…`}
            value={key}
            onChange={(e) => setKey(e.target.value)}
          />
        </div>
        <div className="vq-assist__actions">
          <Button size="sm" disabled={key.trim() === ''} onClick={saveKey}>{t('assistant.key.save')}</Button>
          {state.keyPresent && (
            <Button size="sm" variant="ghost" onClick={() => void quiet(cmd.assistant_remove_key())}>{t('assistant.key.remove')}</Button>
          )}
        </div>
        {keyError && <p className="vq-assist__error" role="alert">{keyError}</p>}
        <p className="vq-muted">{t('assistant.key.billing')}</p>
      </Panel>
      <Panel title={t('assistant.model.title')}>
        <div className="vq-assist__models">
          <div className="vq-field">
            <label className="vq-field__label" htmlFor={ids.search}>{t('assistant.model.search')}</label>
            <input id={ids.search} className="vq-field__input" type="search" value={search} disabled={modelBusy} onChange={(e) => setSearch(e.target.value)} />
          </div>
          <div className="vq-field">
            <label className="vq-field__label" htmlFor={ids.model}>{t('assistant.model.label')}</label>
            <select id={ids.model} className="vq-field__input" value={state.model ?? ''} disabled={modelBusy} onChange={(e) => chooseModel(e.target.value)}>
              <option value="">{models === null ? t('assistant.model.loading') : t('assistant.model.choose', { count: models.length })}</option>
              {shown.map((m) => (
                <option key={m.id} value={m.id}>{m.name || m.id}</option>
              ))}
            </select>
          </div>
          {state.model && (
            <p className="vq-muted">
              {t('assistant.model.price', { input: price(chosen?.promptPerMtok), output: price(chosen?.completionPerMtok) })}
            </p>
          )}
          {modelError && <p className="vq-assist__error" role="alert">{modelError}</p>}
        </div>
      </Panel>
      <Panel title={t('assistant.tools.title')}>
        <div className="vq-assist__tools">
          <p className="vq-muted">{t('assistant.tools.line')}</p>
          <ul className="vq-assist__rules">
            {state.toolNames.map((n) => (
              <li key={n}>
                <code>{n}</code> {/^[a-z_]+$/.test(n) ? t(`assistant.tools.names.${n}`, { defaultValue: '' }) : ''}
              </li>
            ))}
          </ul>
        </div>
      </Panel>
    </div>
  );

  const right = (
    <Panel title={t('assistant.prompt.title')} aside={<Chip tone={state.promptIsDefault ? 'neutral' : 'accent'}>{state.promptIsDefault ? t('assistant.prompt.default') : t('assistant.prompt.edited')}</Chip>}>
      <div className="vq-assist__prompt">
        <details className="vq-assist__guard">
          <summary>{t('assistant.prompt.guard')}</summary>
          <ol className="vq-assist__rules">
            {(['r1', 'r2', 'r3', 'r4', 'r5'] as const).map((r) => <li key={r}>{t(`assistant.prompt.guardRules.${r}`)}</li>)}
          </ol>
          <details>
            <summary>{t('assistant.prompt.guardExact')}</summary>
            <pre className="vq-assist__guardexact" lang="en">{state.guard}</pre>
          </details>
        </details>
        <div className="vq-field">
          <label className="vq-field__label" htmlFor={ids.prompt}>{t('assistant.prompt.label')}</label>
          <textarea id={ids.prompt} className="vq-field__input" rows={12} spellCheck={false} value={promptText} onChange={(e) => setPromptText(e.target.value)} />
        </div>
        {state.promptIsDefault && <p className="vq-muted">{t('assistant.prompt.defaultLanguageNote')}</p>}
        <div className="vq-assist__actions">
          <Button size="sm" disabled={!promptChanged || promptText.trim() === ''} onClick={savePrompt}>{t('assistant.prompt.save')}</Button>
          <Button size="sm" variant="secondary" disabled={state.promptIsDefault && !promptChanged} onClick={() => void quiet(cmd.assistant_reset_prompt())}>
            {t('assistant.prompt.reset')}
          </Button>
        </div>
        {promptError && <p className="vq-assist__error" role="alert">{promptError}</p>}
        <p className="vq-muted">{t('assistant.prompt.cannotUnlock')}</p>
        <h3 className="vq-assist__h3">{t('assistant.prompt.history', { count: state.history.length })}</h3>
        {state.history.length === 0 ? (
          <p className="vq-muted">{t('assistant.prompt.noHistory')}</p>
        ) : (
          <ul className="vq-assist__rules">
            {state.history.map((v) => (
              <li key={v.savedAtMs} title={v.text}>
                {new Date(v.savedAtMs).toLocaleString(locale)}{' '}
                <Button size="xs" variant="ghost" disabled={v.text === state.prompt} onClick={() => void quiet(cmd.assistant_restore_prompt(v.savedAtMs))}>
                  {t('assistant.prompt.restore')}
                </Button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </Panel>
  );

  const main = !state.keyPresent ? (
    <EmptyState
      title={t('assistant.empty.title')}
      detail={t('assistant.empty.detail')}
      actions={<Button size="sm" onClick={() => void cmd.assistant_open_keys_page().catch(() => {})}>{t('assistant.empty.getKey')}</Button>}
    />
  ) : (
    <div className="vq-assist">
      <p className="vq-muted">{t('assistant.scopeLine')}</p>
      {count === 0 ? (
        <EmptyState title={t('assistant.noMessages')} detail={t('assistant.noMessagesDetail')} />
      ) : (
        <ol className="vq-assist__list" aria-live="polite">
          {state.conversation.map((e, i) => <Entry key={`${e.atMs}-${i}`} entry={e} />)}
        </ol>
      )}
      <div ref={listEnd} />
      <div className="vq-assist__composer" aria-busy={sending || undefined}>
        <div className="vq-field">
          <label className="vq-field__label" htmlFor={ids.msg}>{t('assistant.messageLabel')}</label>
          <textarea
            id={ids.msg}
            className="vq-field__input"
            rows={3}
            placeholder={t('assistant.placeholder')}
            disabled={sending}
            value={message}
            onChange={(e) => setMessage(e.target.value)}
            onKeyDown={onComposerKey}
          />
        </div>
        <div className="vq-assist__actions">
          <span className="vq-muted">{state.model ? t('assistant.sendsTo', { model: chosen?.name || state.model }) : t('assistant.errors.assistantNoModel')}</span>
          <Button size="sm" disabled={message.trim() === '' || !state.model} busy={sending} onClick={send}>
            {sending ? t('assistant.sending') : t('assistant.send')}
          </Button>
        </div>
        {sendError && <p className="vq-assist__error" role="alert">{sendError}</p>}
      </div>
    </div>
  );

  return (
    <PageShell
      title={title}
      secondary={
        <Button variant="secondary" size="sm" disabled={count === 0 || sending} onClick={() => setConfirmClear(true)}>
          {t('assistant.clear')}
        </Button>
      }
      left={left}
      leftLabel={t('assistant.model.title')}
      right={right}
    >
      {main}
      <ConfirmDialog
        open={confirmClear}
        danger
        title={t('assistant.clearTitle')}
        body={t('assistant.clearBody', { count })}
        confirmLabel={t('assistant.clear')}
        onCancel={() => setConfirmClear(false)}
        onConfirm={() => {
          setConfirmClear(false);
          void quiet(cmd.assistant_clear_conversation());
        }}
      />
    </PageShell>
  );
}

export default AssistantPage;
