// The risk level with its inline greedy confirmation, the balance and daily-loss commits, close-on-stop and the
// level table.
import { useEffect, useState } from 'react';
import { useI18n } from '../i18n';
import { formatNumber } from '../i18n/format';
import { Button, InfoTip, Panel } from '../components/controls';
import { useDesk } from '../desk/DeskProvider';
import * as cmd from '../lib/commands';
import { SegmentedControl } from '../widgets/fields';
import { Section } from '../widgets/widgets';
import { balanceCommit, dailyLossCommit, levelChoice, levelRow, riskLevels } from './model';

const num = (x: unknown): number | null => (typeof x === 'number' && Number.isFinite(x) ? x : null);

export function LevelName({ level }: { level: string | undefined }) {
  const { t } = useI18n();
  const known = levelRow(level) !== undefined;
  return (
    <span className="vq-risklevel" data-level={known ? level : undefined} style={known ? { ['--level' as string]: `var(--risk-${level})` } : undefined}>
      {level ? t(`risk.levels.${level}`, { defaultValue: level }) : '—'}
    </span>
  );
}

export function LevelPanel() {
  const { t, locale } = useI18n();
  const d = useDesk();
  const r = d.risk.state;
  const limits = r?.limits;
  const current = limits?.level;
  const [asking, setAsking] = useState(false);
  const [balanceText, setBalanceText] = useState('');
  const [lossText, setLossText] = useState('');
  const [lossError, setLossError] = useState<string | null>(null);
  const balance = num(r?.balance);
  const override = num(r?.dailyLossOverridePct);
  const cap = num(limits?.dailyLossLimitPct);
  const capText = cap === null ? '—' : formatNumber(cap, locale);

  // The fields follow the settings whenever a reply replaces them.
  useEffect(() => setBalanceText(balance === null ? '' : String(balance)), [balance]);
  useEffect(() => setLossText(override === null ? '' : String(override)), [override]);

  const choose = (chosen: string) => {
    const level = riskLevels.find((l) => l.level === chosen)?.level;
    if (!level) return;
    const c = levelChoice(current, level);
    if (c === 'ask') return setAsking(true);
    setAsking(false);
    if (c === 'save') void d.risk.setLevel(level);
  };
  const commitBalance = () => {
    const c = balanceCommit(balanceText, balance);
    if (c.kind === 'save') void d.risk.apply(() => cmd.risk_set_balance(c.value));
    else setBalanceText(balance === null ? '' : String(balance));
  };
  const commitLoss = () => {
    const c = dailyLossCommit(lossText, override);
    setLossError(c.kind === 'error' ? t('safety.dailyStopInvalid') : null);
    if (c.kind === 'save') void d.risk.apply(() => cmd.risk_set_daily_loss(c.value));
  };
  const greedy = levelRow('greedy')!;
  const disabled = !r || d.risk.busy;

  return (
    <Panel title={t('safety.level.title')}>
      <div className="vq-risk" aria-busy={d.risk.busy || undefined}>
        <SegmentedControl
          label={t('safety.level.title')}
          options={riskLevels.map((l) => ({ value: l.level, label: t(`risk.levels.${l.level}`), dot: `var(--risk-${l.level})` }))}
          value={current ?? ''}
          onChange={choose}
          disabled={disabled}
          fill
          wrap
        />
        <div className="vq-risk__confirm" data-open={asking ? '' : undefined} aria-hidden={!asking} inert={!asking}>
          <p className="vq-risk__confirm-text vq-warntext">
            {t('safety.greedyConfirm', { maxLeverage: greedy.maxLeverage, maxPositions: greedy.maxPositions, dailyLoss: greedy.dailyStopPct })}
          </p>
          <div className="vq-risk__confirm-actions">
            <Button
              variant="danger"
              size="sm"
              onClick={() => {
                setAsking(false);
                void d.risk.setLevel('greedy');
              }}
            >
              {t('safety.greedyAccept')}
            </Button>
            <Button variant="secondary" size="sm" onClick={() => setAsking(false)}>{t('states.cancel')}</Button>
          </div>
        </div>
        {d.risk.error ? (
          <p className="vq-risk__error vq-error" role="alert">
            {d.risk.error}{' '}
            {!r && <button type="button" className="vq-link" onClick={d.risk.retry}>{t('common.retry')}</button>}
          </p>
        ) : (
          !r && <p className="vq-muted">{t('workspace.loading')}</p>
        )}
        {limits && r && (
          <p className="vq-risk__limits vq-muted">
            {t('safety.levelLine', {
              leverage: limits.maxLeverage,
              positions: limits.maxConcurrentPositions,
              capital: formatNumber(num(r.maxCapitalQuote) ?? 0, locale, { maximumFractionDigits: 0 }),
              dailyLoss: formatNumber(num(r.effectiveDailyLossPct), locale),
            })}
          </p>
        )}
        <div className="vq-risk__controls">
          <div className="vq-field">
            <label className="vq-field__label" htmlFor="vq-risk-balance">{t('safety.balance')}</label>
            <input
              id="vq-risk-balance"
              className="vq-field__input"
              inputMode="decimal"
              value={balanceText}
              disabled={disabled}
              onChange={(e) => setBalanceText(e.target.value)}
              onBlur={commitBalance}
              onKeyDown={(e) => e.key === 'Enter' && e.currentTarget.blur()}
            />
            <div className="vq-field__hint">{t('safety.balanceHint')}</div>
          </div>
          <div className="vq-field vq-risk__loss">
            <div className="vq-field__labelrow">
              <label className="vq-field__label" htmlFor="vq-risk-loss">{t('safety.dailyStop')}</label>
              <InfoTip content={t('safety.dailyStopInfo', { cap: capText })} label={t('safety.dailyStop')} />
            </div>
            <input
              id="vq-risk-loss"
              className="vq-field__input"
              inputMode="decimal"
              placeholder={capText}
              value={lossText}
              disabled={disabled}
              aria-invalid={lossError ? true : undefined}
              onChange={(e) => setLossText(e.target.value)}
              onBlur={commitLoss}
            />
            {lossError ? (
              <div className="vq-field__error" role="alert">{lossError}</div>
            ) : (
              <div className="vq-field__hint">
                {r?.dailyLossOverrideCapped === true
                  ? t('safety.dailyStopCapped', { typed: formatNumber(override, locale), cap: capText })
                  : t('safety.dailyStopCap', { cap: capText })}
              </div>
            )}
            {override !== null && (
              <button type="button" className="vq-link" disabled={disabled} onClick={() => void d.risk.apply(() => cmd.risk_set_daily_loss(undefined))}>
                {t('safety.useLevelCap', { cap: capText })}
              </button>
            )}
          </div>
        </div>
        <label className="vq-risk__toggle vq-checkline">
          <input
            type="checkbox"
            checked={r?.closeOnStop === true}
            disabled={disabled}
            onChange={(e) => void d.risk.apply(() => cmd.risk_set_close_on_stop(e.target.checked))}
          />
          {t('safety.closeOnStop')}
        </label>
      </div>
    </Panel>
  );
}

export function LevelTable() {
  const { t, locale } = useI18n();
  const current = useDesk().risk.state?.limits?.level;
  const pct = (x: number) => `${formatNumber(x, locale, { maximumFractionDigits: 2 })}%`;
  return (
    <Section title={t('safety.section.table')} level={3}>
      <div className="vq-table-wrap">
        <table className="vq-table vq-table--compact vq-risk-table">
          <thead>
            <tr>
              <th scope="col">{t('safety.levelCol')}</th>
              <th scope="col">{t('safety.limits.leverage')}</th>
              <th scope="col" data-min="640">{t('safety.limits.positions')}</th>
              <th scope="col" data-min="640">{t('safety.limits.capital')}</th>
              <th scope="col">{t('safety.limits.dailyLoss')}</th>
              <th scope="col" data-min="900">{t('safety.limits.fr')}</th>
              <th scope="col" data-min="900">{t('safety.limits.depth')}</th>
            </tr>
          </thead>
          <tbody>
            {riskLevels.map((l) => (
              <tr key={l.level} data-level={l.level} data-selected={l.level === current ? '' : undefined}>
                <th scope="row"><LevelName level={l.level} /></th>
                <td className="tabular" data-cell="leverage">{`${l.maxLeverage}x`}</td>
                <td className="tabular" data-min="640" data-cell="positions">{l.maxPositions}</td>
                <td className="tabular" data-min="640" data-cell="capital">{pct(l.capitalPct)}</td>
                <td className="tabular" data-cell="dailyLoss">{`−${pct(l.dailyStopPct)}`}</td>
                <td className="tabular" data-min="900" data-cell="funding">{pct(l.fundingPct)}</td>
                <td className="tabular" data-min="900" data-cell="depth">{pct(l.depthPct)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </Section>
  );
}
