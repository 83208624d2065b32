// Take profit of a signal bot: the target for every coin and per-coin overrides.
import { useEffect, useMemo, useState } from 'react';
import { useI18n } from '../i18n';
import { formatNumber } from '../i18n/format';
import { Button, IconButton } from '../components/controls';
import * as cmd from '../lib/commands';
import { parseLocaleNumber } from '../lib/numbers';
import { NumberTextField, SegmentedControl } from '../widgets/fields';
import {
  candidates, DEFAULT_TP_DATE, DEFAULT_TP_DISTANCES, latestDistances, resolveSymbol, suggestions, symbolError, TP_MAX, TP_MIN, tpInvalid,
  type FormState, type RecentSignal, type TpChoice, type TpKind,
} from './signalForm';

function useRecentSignals(): RecentSignal[] {
  const [signals, setSignals] = useState<RecentSignal[]>([]);
  useEffect(() => {
    let alive = true;
    const read = () => cmd.signal_recent().then((s) => alive && setSignals(s), () => {});
    void read();
    const id = setInterval(read, 60_000);
    return () => {
      alive = false;
      clearInterval(id);
    };
  }, []);
  return signals;
}

export function TakeProfitEditor({ form, set, locked, kind, exchangeId, whitelist }: { form: FormState; set: (p: Partial<FormState>) => void; locked: boolean; kind: string; exchangeId: string; whitelist: string[] }) {
  const { t, locale } = useI18n();
  const signals = useRecentSignals();
  const [exSymbols, setExSymbols] = useState<string[] | null>(null);
  const [text, setText] = useState('');
  const [open, setOpen] = useState(false);
  const [addError, setAddError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    setExSymbols(null);
    if (exchangeId === '') return;
    cmd.exchange_symbols(exchangeId, kind !== 'spot').then((s) => alive && setExSymbols(s), () => {});
    return () => {
      alive = false;
    };
  }, [exchangeId, kind]);

  const latest = latestDistances(signals, whitelist);
  const dist = latest?.pct ?? DEFAULT_TP_DISTANCES;
  const one = (x: number | null | undefined) =>
    typeof x === 'number' ? `+${formatNumber(x, locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 })}%` : '—';
  const customValid = !tpInvalid(form.tp, locale) && form.tp.kind === 'custom';
  const range = { min: formatNumber(TP_MIN, locale), max: formatNumber(TP_MAX, locale) };
  const rows = form.overrides.map((o) => o.symbol);
  const cands = useMemo(() => candidates(whitelist, exSymbols, signals, rows), [whitelist, exSymbols, signals, rows]);
  const signalSymbols = useMemo(() => new Set(signals.map((s) => s.symbol)), [signals]);
  const sugg = open ? suggestions(text, cands, signalSymbols) : [];

  const add = (raw: string) => {
    const symbol = resolveSymbol(raw, cands);
    const err = symbolError(symbol, rows, whitelist, exSymbols);
    if (err) return setAddError(t(err));
    set({ overrides: [...form.overrides, { symbol, kind: form.tp.kind, pct: form.tp.pct }] });
    setText('');
    setAddError(null);
    setOpen(false);
  };
  const choiceLabel = (k: TpKind, symbol: string) => {
    if (k === 'custom') return t('bots.tp.custom');
    const d = latestDistances(signals, [], symbol)?.pct ?? DEFAULT_TP_DISTANCES;
    const v = d[Number(k[2]) - 1];
    return typeof v === 'number' ? `${k.toUpperCase()} · ${one(v)}` : k.toUpperCase();
  };
  const patchRow = (i: number, patch: Partial<TpChoice>) =>
    set({ overrides: form.overrides.map((o, j) => (j === i ? { ...o, ...patch } : o)) });

  return (
    <div className="vq-tpedit">
      <SegmentedControl
        label={t('bots.tp.title')}
        fill
        wrap
        value={form.tp.kind}
        disabled={locked}
        onChange={(k) => set({ tp: { ...form.tp, kind: k as TpKind } })}
        options={[
          ...(['tp1', 'tp2', 'tp3'] as const).map((k, i) => ({ value: k, label: k.toUpperCase(), sub: one(dist[i]) })),
          { value: 'custom', label: t('bots.tp.custom'), sub: customValid ? one(parseLocaleNumber(form.tp.pct, locale)) : '%' },
        ]}
      />
      <div className="vq-field__hint">
        {latest
          ? t('bots.tp.sourceSignal', { symbol: latest.symbol })
          : t('bots.tp.sourceAverage', { date: new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeZone: 'UTC' }).format(DEFAULT_TP_DATE) })}
      </div>
      {form.tp.kind !== 'tp1' && <p className="vq-warntext">{t('bots.tp.fartherWarning')}</p>}
      {form.tp.kind === 'custom' && (
        <NumberTextField
          label={t('bots.tp.customPct')}
          unit="%"
          placeholder="40"
          value={form.tp.pct}
          disabled={locked}
          onChange={(pct) => set({ tp: { ...form.tp, pct } })}
          error={tpInvalid(form.tp, locale) ? t('bots.tp.customOutOfRange', range) : undefined}
        />
      )}
      <div className="vq-section-title">
        {t('bots.tp.overrides')} <span className="vq-muted">{form.overrides.length}</span>
      </div>
      <div className="vq-tp">
        {form.overrides.map((o, i) => (
          <div key={o.symbol} className="vq-tp__row">
            <span className="mono">{o.symbol}</span>
            <select className="vq-field__input" aria-label={o.symbol} value={o.kind} disabled={locked} onChange={(e) => patchRow(i, { kind: e.target.value as TpKind })}>
              {(['tp1', 'tp2', 'tp3', 'custom'] as const).map((k) => (
                <option key={k} value={k}>
                  {choiceLabel(k, o.symbol)}
                </option>
              ))}
            </select>
            {o.kind === 'custom' && (
              <input className="vq-field__input" inputMode="decimal" aria-label={t('bots.tp.customPct')} value={o.pct} disabled={locked} onChange={(e) => patchRow(i, { pct: e.target.value })} />
            )}
            <IconButton label={t('bots.tp.remove', { symbol: o.symbol })} icon="close" disabled={locked} onClick={() => set({ overrides: form.overrides.filter((_, j) => j !== i) })} />
            {tpInvalid(o, locale) && <span className="vq-error">{t('bots.tp.customOutOfRange', range)}</span>}
          </div>
        ))}
      </div>
      <div className="vq-tp__add">
        <input
          className="vq-field__input"
          role="combobox"
          aria-expanded={sugg.length > 0}
          aria-label={t('bots.tp.symbol')}
          placeholder={t('bots.tp.searchPlaceholder')}
          value={text}
          disabled={locked}
          onFocus={() => setOpen(true)}
          onChange={(e) => {
            setText(e.target.value.toUpperCase());
            setAddError(null);
            setOpen(true);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              add(text);
            } else if (e.key === 'Escape') setOpen(false);
          }}
        />
        <Button variant="secondary" size="sm" disabled={locked || text.trim() === ''} onClick={() => add(text)}>
          {t('bots.tp.add')}
        </Button>
        {sugg.length > 0 && (
          <ul className="vq-tp__suggest" role="listbox">
            {sugg.map((s) => (
              <li key={s} role="option" aria-selected={false}>
                <button type="button" onMouseDown={(e) => e.preventDefault()} onClick={() => add(s)}>
                  <span>{s}</span>
                  {signalSymbols.has(s) && <span className="vq-muted">{t('bots.tp.hasSignal')}</span>}
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
      {addError && <p className="vq-error" role="alert">{addError}</p>}
    </div>
  );
}
