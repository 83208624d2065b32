// The DCA and grid bots table and the confirmed actions behind its row buttons.
import { useState, type ReactNode } from 'react';
import { translator, useI18n } from '../i18n';
import { strategyErrorText } from './strategyErrors';
import { DASH, formatNumber, formatSigned, formatSignedPercent, formatUsdt, toneOf } from '../i18n/format';
import { Button, Chip, IconButton, StatusPill } from '../components/controls';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Link } from '../router/Link';
import { isLiveView, liveViews, useStore } from '../desk/modules';
import { useDesk } from '../desk/DeskProvider';
import * as cmd from '../lib/commands';
import type { LiveView, StrategyBot } from '../lib/commands';
import { DataTable, type Column } from '../widgets/DataTable';

export type StrategyAction = 'start' | 'stop' | 'close' | 'archive';
const num = (x: unknown): number | null => (typeof x === 'number' && Number.isFinite(x) ? x : null);
const words: Partial<Record<StrategyAction, string>> = { close: 'CLOSE', archive: 'DELETE' };

export function useLiveSet(): { live: Set<string>; view: (id: string) => LiveView | undefined } {
  const views = useStore(liveViews);
  return { live: new Set(views.filter(isLiveView).map((v) => v.botId)), view: (id) => views.find((v) => v.botId === id) };
}

const neverStarted = (b: StrategyBot) => (num(b.cyclesDone) ?? 0) === 0 && !b.openCycle && b.runState !== 'paused';
export const strategyRunning = (b: StrategyBot) => b.acceptingNewCycles === true && b.runState !== 'dead';

/** Request → dialog → command → re-read of the strategy slice; a failure stays as the row's note. */
export function useStrategyActions(after?: (a: StrategyAction, b: StrategyBot) => void) {
  const { t, locale } = useI18n();
  const d = useDesk();
  const { live, view } = useLiveSet();
  const [asked, setAsked] = useState<{ bot: StrategyBot; action: StrategyAction } | null>(null);
  const [busy, setBusy] = useState<{ id: string; action: StrategyAction } | null>(null);
  const busyId = busy?.id ?? null;
  /** Whether this action of that bot is the one running. */
  const running = (bot: StrategyBot, action: StrategyAction) => busy?.id === bot.id && busy.action === action;
  const [errors, setErrors] = useState<Record<string, string>>({});
  const request = (bot: StrategyBot, action: StrategyAction) => {
    setErrors({});
    setAsked({ bot, action });
  };
  const confirm = async () => {
    if (!asked) return;
    const { bot, action } = asked;
    setAsked(null);
    setBusy({ id: bot.id, action });
    try {
      if (action === 'start') await cmd.strategy_start(bot.id);
      else if (action === 'stop') await cmd.strategy_stop(bot.id);
      else if (action === 'close') await cmd.strategy_close(bot.id, 'market');
      else await cmd.strategy_archive(bot.id);
      await d.strategy.refresh();
      after?.(action, bot);
    } catch (e) {
      setErrors({ [bot.id]: strategyErrorText(translator, e, 'botUnknown') });
    } finally {
      setBusy(null);
    }
  };
  let dialog: ReactNode = null;
  if (asked) {
    const { bot, action } = asked;
    const isLive = live.has(bot.id);
    const first = action === 'start' && neverStarted(bot);
    const cycle = bot.openCycle as { notional?: number; unrealizedQuote?: number } | null | undefined;
    const body =
      action === 'archive' && (cycle || bot.acceptingNewCycles)
        ? t('strategy.confirm.archive.bodyOpen')
        : action === 'close' && view(bot.id)?.halted === 'liveKeyReplacedHeld'
          ? t('strategy.confirm.close.bodyHeld')
          : isLive && action !== 'archive'
            ? t(`strategy.confirm.${action}.bodyLive`)
            : t(`strategy.confirm.${action}.body`);
    const side = t(`strategy.side.${String(bot.side ?? 'long')}`);
    const facts: [string, string][] = [
      [t('table.symbol'), `${String(bot.symbol ?? '')} · ${side}`],
      [t('strategy.field.budget'), formatUsdt(num(bot.budget), locale)],
      [t('table.mode'), isLive ? t('states.live') : t('states.paper')],
    ];
    if (cycle && action !== 'start') {
      facts.push([t('strategy.detail.notional'), formatUsdt(num(cycle.notional), locale)], [t('strategy.detail.unrealized'), formatUsdt(num(cycle.unrealizedQuote), locale)]);
      if (num(bot.markPrice) !== null) facts.push([t('strategy.detail.markPrice'), formatNumber(num(bot.markPrice), locale)]);
    }
    dialog = (
      <ConfirmDialog
        open
        live={isLive}
        danger={action === 'close' || action === 'archive' || isLive}
        word={words[action]}
        title={t(first ? 'strategy.confirm.startFirst.title' : `strategy.confirm.${action}.title`, { name: bot.name })}
        body={
          <>
            <p>{body}</p>
            <dl className="vq-facts">
              {facts.map(([k, v]) => (
                <div className="vq-facts__row" key={k}>
                  <dt>{k}</dt>
                  <dd>{v}</dd>
                </div>
              ))}
            </dl>
          </>
        }
        confirmLabel={t(first ? 'strategy.actions.startFirst' : `strategy.actions.${action}`)}
        busy={busyId === bot.id}
        onConfirm={() => void confirm()}
        onCancel={() => setAsked(null)}
      />
    );
  }
  return { request, busyId, running, errors, dialog, live, view };
}

export function StrategyTable({ bots, showType, actions }: { bots: StrategyBot[]; showType?: boolean; actions: ReturnType<typeof useStrategyActions> }) {
  const { t, locale } = useI18n();
  const { live, view } = actions;
  const pct = (x: number | null) => formatSignedPercent(x, locale);
  const total = (b: StrategyBot) => {
    const cycle = b.openCycle as { unrealizedQuote?: number } | null | undefined;
    const q = (num(b.realizedQuote) ?? 0) + (num(cycle?.unrealizedQuote) ?? 0);
    const budget = num(b.budget) ?? 0;
    return { q, pct: budget > 0 ? (q / budget) * 100 : 0 };
  };
  const columns: Column<StrategyBot>[] = [
    {
      id: 'name', header: t('table.name'), keep: true,
      cell: (b) => (
        <span className="vq-toolbar">
          <Link to={`/bots/${b.id}`} className="vq-link">{b.name}</Link>
          {live.has(b.id) ? (
            <>
              <Chip tone="live" tip={t('common.realBadgeTooltip')}>{t('states.live')}</Chip>
              {view(b.id)?.enabled && !view(b.id)?.armed && <Chip tone="warn">{t('liveMode.signal.needsLive')}</Chip>}
            </>
          ) : (
            <Chip tone="paper" tip={t('common.simulatedBadgeTooltip')}>{t('states.paper')}</Chip>
          )}
        </span>
      ),
    },
    ...(showType ? [{ id: 'type', header: t('table.type'), priority: 2 as const, cell: (b: StrategyBot) => t(`botsList.type.${b.kind}`) }] : []),
    { id: 'symbol', header: t('table.symbol'), priority: 2, cell: (b) => String(b.symbol ?? '') },
    {
      id: 'market', header: t('table.market'), priority: 2,
      cell: (b) => {
        const parts = [t(`filters.market.${String(b.market ?? 'futures')}`), t(`strategy.side.${String(b.side ?? 'long')}`)];
        if ((num(b.leverage) ?? 1) > 1) parts.push(`${b.leverage}x`);
        return parts.join(' · ');
      },
    },
    {
      id: 'state', header: t('table.state'),
      cell: (b) => {
        const st = b.runState === 'dead' ? 'dead' : strategyRunning(b) ? 'running' : b.runState === 'paused' ? 'paused' : 'stopped';
        return <StatusPill status={st} text={t(`strategy.state.${st === 'running' ? (b.openCycle ? 'inCycle' : 'armed') : st}`)} />;
      },
    },
    { id: 'budget', header: t('strategy.field.budget'), numeric: true, priority: 3, cell: (b) => formatNumber(num(b.budget), locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }) },
    {
      id: 'total', header: t('strategy.col.totalPnl'), tip: t('strategy.col.totalPnlTip'), numeric: true, keep: true,
      cell: (b) => { const x = total(b); return `${formatSigned(x.q, locale, 2)} (${pct(x.pct)})`; },
      tone: (b) => toneOf(total(b).pct),
    },
    { id: 'realized', header: t('strategy.col.realized'), numeric: true, priority: 2, cell: (b) => formatSigned(num(b.realizedQuote), locale, 2), tone: (b) => toneOf(num(b.realizedQuote)) },
    {
      id: 'drawdown', header: t('strategy.col.drawdownShort'), detailLabel: t('strategy.col.drawdown'), tip: t('strategy.col.drawdown'), numeric: true, priority: 3,
      cell: (b) => `${pct(num(b.drawdownPct))} / ${pct(num(b.maxDrawdownPct))}`,
    },
    { id: 'cycles', header: t('strategy.col.cycles'), numeric: true, priority: 3, cell: (b) => String(num(b.cyclesDone) ?? DASH) },
  ];
  return (
    <DataTable
      label={t('botsList.strategyLabel')}
      columns={columns}
      rows={bots}
      rowKey={(b) => b.id}
      rowNote={(b) => actions.errors[b.id]}
      rowTone={(b) => (actions.errors[b.id] ? 'danger' : undefined)}
      actions={(b) =>
        b.runState === 'dead' ? null : (
          <>
            {strategyRunning(b) ? (
              <Button variant="secondary" size="xs" disabled={actions.busyId === b.id} busy={actions.running(b, 'stop')} onClick={() => actions.request(b, 'stop')}>{t('strategy.actions.stop')}</Button>
            ) : (
              <Button size="xs" disabled={actions.busyId === b.id} busy={actions.running(b, 'start')} onClick={() => actions.request(b, 'start')}>
                {t(neverStarted(b) ? 'strategy.actions.startFirst' : 'strategy.actions.start')}
              </Button>
            )}
            {!live.has(b.id) && <IconButton label={t('strategy.actions.archive')} icon="trash" size="xs" disabled={actions.busyId === b.id} aria-busy={actions.running(b, 'archive') || undefined} onClick={() => actions.request(b, 'archive')} />}
          </>
        )
      }
    />
  );
}
