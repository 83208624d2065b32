// The desk of the three signal bots: their rows, positions, skips, stream and the settings of one of them.
import { useState, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatFixed, formatMinutes, formatNumber, formatPrice, formatUsdt } from '../i18n/format';
import { Button, Chip, FactList, Panel, UntestedChip } from '../components/controls';
import { Tooltip } from '../components/Tooltip';
import { PageShell } from '../components/PageShell';
import { StreamRows } from '../dashboard/DashboardPage';
import { Link } from '../router/Link';
import { navigate, useLocation } from '../router/router';
import { useDesk } from '../desk/DeskProvider';
import type { OpenPosition, RecentSkip } from '../lib/commands';
import { DataTable, type Column } from '../widgets/DataTable';
import { FilterGroup, Section, useTick } from '../widgets/widgets';
import { BotsSummary, ModeBadge, pnlColumns, RowStatus, useRowPnl } from '../bots/BotWidgets';
import { CloseButton, markColumns, posKey, SymbolCell, useCloseFlow, useMarks } from '../bots/BotPositionsTable';
import { SignalBotForm } from '../bots/SignalBotForm';
import { useLiveControl } from '../bots/LiveMode';
import { heldAfterReset } from '../bots/live';
import { kindLabelKey, minimumOrderNote, signalRows, skipSummary, skipWindow, startBlockTextKey, type BotRow } from '../bots/model';
import { EXCHANGE_MINIMUM_USDT, SCORE_AUC } from '../bots/signalForm';
import { MarketTrendPanel } from '../bots/MarketTrendPanel';
import { BotRowActions } from '../bots/BotRowActions';

const kinds = ['futures', 'spot', 'pump'] as const;
type SignalKind = (typeof kinds)[number];
const num = (x: unknown): number | null => (typeof x === 'number' && Number.isFinite(x) ? x : null);
const csv = (v: string | null) => (v ?? '').split(',').map((s) => s.trim()).filter((s) => s !== '');

/** Writes the page's query in place: `bot` left out for futures, empty lists dropped. */
function writeQuery(q: { kind: string[]; reason: string[]; bot: SignalKind }) {
  const s = new URLSearchParams();
  if (q.kind.length) s.set('kind', q.kind.join(','));
  if (q.reason.length) s.set('reason', q.reason.join(','));
  if (q.bot !== 'futures') s.set('bot', q.bot);
  const text = s.toString();
  navigate(text ? `/bots/signal?${text}` : '/bots/signal', true);
}

export function skipText(t: (k: string, v?: Record<string, string | number>) => string, exists: (k: string) => boolean, errorText: (s: string) => string, s: RecentSkip): string {
  const key = `bots.skipReasons.${s.reason}`;
  const detail = s.detail ?? '';
  if (s.reason === 'vetoClosed' && detail.includes('|')) {
    const [count, id] = detail.split('|');
    const veto = exists(`bots.vetoReason.${id}`) ? t(`bots.vetoReason.${id}`) : errorText(id);
    return t(key, { count, veto, detail });
  }
  return exists(key) ? t(key, { detail }) : detail ? `${s.reason}: ${detail}` : s.reason;
}

export function SignalBotsPage() {
  const { t, locale, exists, errorText } = useI18n();
  const d = useDesk();
  const { route } = useLocation();
  const now = useTick(5000);
  const markOf = useMarks();
  const pnlOf = useRowPnl();
  const flow = useCloseFlow();
  const s = d.desk.status;
  const loaded = d.desk.loaded;
  const botParam = route.query.get('bot');
  const bot: SignalKind = (kinds as readonly string[]).includes(botParam ?? '') ? (botParam as SignalKind) : 'futures';
  const kindFilter = csv(route.query.get('kind'));
  const reasonFilter = csv(route.query.get('reason'));
  const setQuery = (p: Partial<{ kind: string[]; reason: string[]; bot: SignalKind }>) =>
    writeQuery({ kind: kindFilter, reason: reasonFilter, bot, ...p });
  const cap = d.risk.state?.maxCapitalQuote ?? null;
  const rows = loaded ? signalRows(s, cap) : [];
  const live = useLiveControl('futures');
  const [howOpen, setHowOpen] = useState(false);

  const kindLabel = (k: string) => t(kindLabelKey(k));
  const skips = s.recentSkips;
  const groups = skipSummary(skips);
  const minNote = minimumOrderNote(skips);
  const text = (sk: RecentSkip) => skipText(t, exists, errorText, sk);
  const positions = s.openPositions.filter((p) => (kinds as readonly string[]).includes(p.botKind) && (kindFilter.length === 0 || kindFilter.includes(p.botKind)));
  const shownSkips = skipWindow(skips.filter((sk) => reasonFilter.length === 0 || reasonFilter.includes(sk.reason)));
  const resetAt = num(s.vaultResetLiveAt) ?? 0;
  const stream = d.feed.health;
  const limits = d.risk.state?.limits;
  const dayStart = Math.floor(Date.now() / 86_400_000) * 86_400_000;

  // left panel
  const streamChip = (() => {
    if (!d.feed.loaded) return <Chip>{t('signalBots.stream.connecting')}</Chip>;
    switch (stream.phase) {
      case 'live': return <Chip tone="success">{t('signalBots.stream.connected')}</Chip>;
      case 'connecting': return <Chip tone="warn">{t('signalBots.stream.connecting')}</Chip>;
      case 'retrying': return <Chip tone={(stream.notLiveSecs ?? 0) > 60 ? 'danger' : 'warn'}>{t('signalBots.stream.reconnecting')}</Chip>;
      case 'down': return <Chip tone="danger">{t('signalBots.stream.down')}</Chip>;
      default: return <Chip>{t('signalBots.stream.notConnected')}</Chip>;
    }
  })();
  const regime = loaded ? s.btcRegime : 'unknown';
  const left = (
    <>
      <Panel title={t('risk.title')} aside={<Link to="/risk" className="vq-link">{t('nav.risk')}</Link>}>
        {limits ? (
          <FactList
            facts={[
              { label: t('risk.title'), value: t(`risk.levels.${limits.level}`, { defaultValue: limits.level }) },
              { label: t('signalBots.risk.maxLeverage'), value: `${limits.maxLeverage}x` },
              { label: t('signalBots.risk.maxPositions'), value: String(limits.maxConcurrentPositions) },
              { label: t('signalBots.risk.dailyStop'), value: `${formatNumber(d.risk.state?.effectiveDailyLossPct ?? null, locale)}%` },
              ...(d.strategy.risk
                ? [
                    { label: t('signalBots.risk.budgetCap'), value: `${formatNumber(num(d.strategy.risk.budgetCapPct), locale)}%` },
                    { label: t('signalBots.risk.breaker'), value: `${formatNumber(num(d.strategy.risk.portfolioDdPct), locale)}%` },
                  ]
                : []),
            ]}
          />
        ) : (
          <p className="vq-muted">{d.risk.error ?? t('workspace.loading')}</p>
        )}
      </Panel>
      <Panel title={t('signalBots.regime.title')} aside={<Chip tone={regime === 'normal' ? 'success' : regime === 'break' ? 'danger' : 'warn'}>{t(`signalBots.regime.${regime}`)}</Chip>}>
        <p className="vq-muted">{t(`signalBots.regime.${regime}Line`)}</p>
      </Panel>
      <Panel title={t('signalBots.stream.title')} aside={streamChip}>
        <StreamRows />
        {d.feed.loaded && !stream.connected && (
          <button type="button" className="vq-link" onClick={() => void d.feed.reconnect().catch(() => {})}>
            {t('signalBots.stream.reconnect')}
          </button>
        )}
      </Panel>
      <FilterGroup
        label={t('signalBots.feedKind')}
        options={kinds.map((k) => ({ value: k, label: kindLabel(k), count: s.openPositions.filter((p) => p.botKind === k).length }))}
        selected={kindFilter}
        onChange={(v) => setQuery({ kind: v })}
      />
      {groups.length > 0 && (
        <FilterGroup
          label={t('signalBots.feedReason')}
          options={groups.map((g) => ({ value: g.reason, label: text(g.newest), count: g.count }))}
          selected={reasonFilter}
          onChange={(v) => setQuery({ reason: v })}
        />
      )}
    </>
  );

  // right panel
  const closedToday = (k: string) => d.pnl.trades.filter((tr) => tr.botKind === k && (tr.closedAt ?? 0) >= dayStart).length;
  const principles = ['evidence', 'noSilentSkips', 'honestFills', 'veto', 'riskFirst', 'localFirst'];
  const right = (
    <>
      <MarketTrendPanel />
      <Panel title={t('signalBots.todayTitle')}>
        <FactList
          facts={kinds.flatMap((k) => [
            { label: t('signalBots.openOf', { kind: kindLabel(k) }), value: String(s.openPositions.filter((p) => p.botKind === k).length) },
            { label: t('signalBots.closedTodayOf', { kind: kindLabel(k) }), value: String(closedToday(k)) },
          ])}
        />
      </Panel>
      <Panel title={<>{t('signalBots.skipSummary')} <span className="vq-muted">{skips.length}</span></>}>
        {groups.length === 0 ? (
          <p className="vq-muted">{t('bots.noSkips')}</p>
        ) : (
          <ul className="vq-list">
            {groups.map((g) => (
              <li key={g.reason}>
                <Tooltip content={`${g.newest.symbol ?? ''}: ${text(g.newest)}`}>
                  <span>{text(g.newest)}</span>
                </Tooltip>
                <span className="tabular">{g.count}</span>
              </li>
            ))}
          </ul>
        )}
      </Panel>
      <Panel title={t('bots.principles.title')} aside={<button type="button" className="vq-iconbtn vq-iconbtn--xs" aria-label={t('bots.principles.title')} aria-expanded={howOpen} onClick={() => setHowOpen(!howOpen)}>{howOpen ? '−' : '+'}</button>}>
        {howOpen && (
          <>
            <p className="vq-muted">{t('bots.principles.intro')}</p>
            <div className="vq-principles__list">
              {principles.map((k) => (
                <div key={k}>
                  <div className="vq-section-title">{t(`bots.principles.items.${k}.title`)}</div>
                  <p className="vq-muted">{t(`bots.principles.items.${k}.body`, { auc: formatFixed(SCORE_AUC, locale, 3) })}</p>
                </div>
              ))}
            </div>
          </>
        )}
      </Panel>
    </>
  );

  // main column
  const banners: ReactNode[] = [];
  if (minNote)
    banners.push(
      <div key="min" className="vq-banner" data-tone="warn">
        <span>
          {t('bots.minimumOrder.line', { count: minNote.count, order: minNote.order, symbol: minNote.symbol, min: EXCHANGE_MINIMUM_USDT })} {t('bots.minimumOrder.fix')}
        </span>
      </div>,
    );
  if (d.feed.loaded && !stream.connected)
    banners.push(
      <div key="stream" className="vq-banner" data-tone="warn">
        <span>{t('signalBots.streamDown')}</span>
        <Button variant="secondary" size="sm" onClick={() => void d.feed.reconnect().catch(() => {})}>
          {t('signalBots.stream.reconnect')}
        </Button>
      </div>,
    );
  if (rows.some((r) => r.running && r.armed)) banners.push(<div key="live" className="vq-banner" data-tone="live">{t('signalBots.liveActive')}</div>);
  if (loaded && s.killSwitchTripped) banners.push(<div key="kill" className="vq-banner" data-tone="danger" role="alert">{t('bots.killSwitch')}</div>);
  if (loaded && s.btcRegime === 'break') banners.push(<div key="regime" className="vq-banner" data-tone="warn">{t('bots.btcBreak')}</div>);

  const botColumns: Column<BotRow>[] = [
    {
      id: 'name', header: t('table.name'), keep: true,
      cell: (r) => (
        <span className="vq-toolbar">
          <Link to={`/bots/signal-${r.kind}`} className="vq-link">{kindLabel(r.kind)}</Link>
          {r.untested && <UntestedChip tip={t('bots.pumpNote')} />}
          <ModeBadge row={r} />
          {r.live && !r.armed && <Chip tone="warn">{t('liveMode.signal.needsLive')}</Chip>}
        </span>
      ),
    },
    { id: 'market', header: t('table.market'), priority: 2, cell: (r) => t(`filters.market.${r.market}`) },
    { id: 'exchange', header: t('table.exchange'), priority: 3, cell: (r) => (r.exchangeId ? (d.catalog.exchanges?.find((e) => e.id === r.exchangeId)?.name ?? r.exchangeId) : DASH) },
    { id: 'state', header: t('table.state'), cell: (r) => <RowStatus row={r} /> },
    { id: 'open', header: t('table.openPositions'), numeric: true, priority: 2, cell: (r) => String(r.openPositions) },
    ...pnlColumns<BotRow>(pnlOf, t, locale),
    { id: 'capital', header: t('table.capital'), numeric: true, priority: 2, cell: (r) => (r.capital === null ? DASH : formatUsdt(r.capital, locale)) },
    { id: 'maxPositions', header: t('table.maxPositions'), numeric: true, priority: 3, cell: (r) => (r.maxPositions === null ? DASH : String(r.maxPositions)) },
  ];

  const horizonLeft = (p: OpenPosition) => (num(p.openedAt) ?? now) + (num(p.horizonMs) ?? 0) - now;
  const posColumns: Column<OpenPosition>[] = [
    { id: 'symbol', header: t('table.symbol'), keep: true, cell: (p) => <SymbolCell p={p} arrow held={heldAfterReset(p, resetAt)} /> },
    { id: 'bot', header: t('table.bot'), priority: 2, cell: (p) => kindLabel(p.botKind) },
    { id: 'entry', header: t('table.entry'), numeric: true, cell: (p) => formatPrice(num(p.entry), locale) },
    { id: 'tp', header: t('table.tp'), numeric: true, cell: (p) => formatPrice(num(p.tp), locale) },
    { id: 'sl', header: t('table.sl'), numeric: true, cell: (p) => formatPrice(num(p.sl), locale) },
    ...markColumns(markOf, now, t, locale),
    { id: 'leverage', header: t('table.leverage'), numeric: true, priority: 3, cell: (p) => `${formatNumber(num(p.leverage), locale)}x` },
    {
      id: 'target', header: t('bots.position.target'), priority: 2,
      cell: (p) => {
        const target = String(p.tpTarget ?? 'tp1');
        const label = target.startsWith('custom:') ? `${t('bots.tp.custom')} +${target.slice(7)}%` : target.toUpperCase();
        return p.tpFallbackFrom ? (
          <Tooltip content={t('bots.position.fallbackTooltip', { from: String(p.tpFallbackFrom).toUpperCase() })}>
            <span>{t('bots.position.fallback', { from: String(p.tpFallbackFrom).toUpperCase(), to: label })}</span>
          </Tooltip>
        ) : (
          label
        );
      },
    },
    {
      id: 'notional', header: t('table.notional'), numeric: true, priority: 3,
      cell: (p) => {
        const n = num(p.notionalUsdt) ?? 0;
        if (n === 0) return DASH;
        const amount = formatNumber(n, locale, { maximumFractionDigits: 0 });
        const leverage = formatNumber(num(p.effectiveLeverage), locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
        const tip = p.sizingMode === 'risk' && num(p.riskPct) !== null ? t('bots.position.sizingLineRisk', { pct: formatNumber(num(p.riskPct), locale), amount, leverage }) : t('bots.position.sizingLineFixed', { amount, leverage });
        return <Tooltip content={tip}><span>{amount}</span></Tooltip>;
      },
    },
    {
      id: 'state', header: t('table.state'), priority: 2,
      cell: (p) => {
        const chips: ReactNode[] = [];
        if (p.riskCapped) chips.push(<Chip key="cap" tone="warn" tip={t('bots.position.riskCappedTooltip')}>{t('bots.position.riskCappedBadge')}</Chip>);
        if (p.breakevenArmed) chips.push(<Chip key="be" tip={t('bots.position.breakevenTooltip')}>{t('bots.position.breakevenBadge')}</Chip>);
        if (p.stopAtBreakeven) chips.push(<Chip key="xbe" tip={t('bots.position.stopAtBreakevenTooltip')}>{t('bots.position.stopAtBreakevenBadge')}</Chip>);
        if ((num(p.horizonMs) ?? 0) > 0)
          chips.push(
            <Chip key="h" tip={String(p.tpTarget ?? 'tp1') !== 'tp1' ? t('bots.position.horizonExit') : t('bots.position.horizonTooltip')}>
              {t('bots.position.horizonLeft', { time: formatMinutes(Math.max(0, horizonLeft(p)), locale) })}
            </Chip>,
          );
        if (num(p.partialPrice) !== null)
          chips.push(<Chip key="p">{t('bots.position.partial', { pct: formatNumber((num(p.partialFraction) ?? 0) * 100, locale, { maximumFractionDigits: 0 }), price: formatPrice(num(p.partialPrice), locale) })}</Chip>);
        return chips.length ? <span className="vq-toolbar">{chips}</span> : DASH;
      },
    },
  ];

  const chosenRow = rows.find((r) => r.kind === bot) ?? null;
  const realHeld = s.openPositions.some((p) => p.botKind === bot && p.live === true);
  const catalogReady = d.catalog.exchanges !== null;
  const levelLeverage = limits?.maxLeverage ?? null;

  return (
    <PageShell title={t('nav.signalBots')} crumbs={[{ label: t('nav.groups.bots'), path: '/bots' }]} left={left} right={right}>
      <div className="vq-botpage">
        {banners}
        <BotsSummary scope="signal" />
        {typeof cap === 'number' &&
          rows
            .filter((r) => r.running && r.capitalAboveCap)
            .map((r) => (
              <div key={r.kind} className="vq-banner" data-tone="warn">
                {t('signalBots.capitalAboveCap', { kind: kindLabel(r.kind), capital: formatUsdt(r.capital, locale), cap: formatUsdt(cap, locale) })}
              </div>
            ))}
        {d.desk.error && <div className="vq-banner" data-tone="danger" role="alert">{d.desk.error}</div>}
        {d.catalog.error && (
          <div className="vq-banner" data-tone="danger" role="alert">
            <span>{d.catalog.error}</span>
            <Button variant="secondary" size="sm" onClick={d.catalog.retry}>{t('common.retry')}</Button>
          </div>
        )}
        <DataTable
          label={t('nav.signalBots')}
          columns={botColumns}
          rows={rows}
          rowKey={(r) => r.id}
          loading={!loaded}
          selected={(r) => r.kind === bot}
          actions={(r) => (
            <>
              <BotRowActions row={r} />
              <Button
                variant="ghost"
                size="xs"
                onClick={() => {
                  setQuery({ bot: r.kind as SignalKind });
                  requestAnimationFrame(() => document.getElementById('signal-settings')?.scrollIntoView({ behavior: 'smooth' }));
                }}
              >
                {t('bots.settings')}
              </Button>
            </>
          )}
        />
        {loaded && (
          <>
            <Section title={t('bots.openPositions')} count={positions.length}>
              {flow.error && <p className="vq-error" role="alert">{flow.error}</p>}
              <DataTable
                label={t('bots.openPositions')}
                compact
                columns={posColumns}
                rows={positions}
                rowKey={posKey}
                empty={t('bots.noPositions')}
                actions={(p) => <CloseButton p={p} flow={flow} />}
              />
              {flow.dialog}
            </Section>
            <Section title={t('bots.skips')} count={shownSkips.count}>
              <SkipsTable skips={shownSkips.shown} label={t('bots.skips')} />
            </Section>
          </>
        )}
        <Section title={t('bots.settings')} count={kindLabel(bot)} id="signal-settings">
          {loaded && levelLeverage !== null && catalogReady && chosenRow ? (
            <SignalBotForm
              key={bot}
              kind={bot}
              saved={chosenRow.config}
              running={chosenRow.running}
              busy={d.desk.busy}
              disabled={s.killSwitchTripped}
              exchangeLocked={chosenRow.live || realHeld}
              startBlockText={chosenRow.startBlockKey ? t(startBlockTextKey(chosenRow.startBlockKey)) : null}
              maxLeverage={bot === 'spot' ? 1 : levelLeverage}
              cap={cap}
              levelMaxPositions={limits?.maxConcurrentPositions ?? null}
              exchanges={d.catalog.exchanges ?? []}
              live={live}
              onStart={(c) => d.desk.configureAndStart(c)}
              onStop={() => d.desk.stop(bot)}
            />
          ) : d.catalog.error ? null : (
            <p className="vq-muted">{t('workspace.loading')}</p>
          )}
          {live.dialog}
        </Section>
      </div>
    </PageShell>
  );
}

/** Recent skips, newest first: time, symbol and the skip's text. */
export function SkipsTable({ skips, label }: { skips: RecentSkip[]; label: string }) {
  const { t, locale, exists, errorText } = useI18n();
  return (
    <DataTable<RecentSkip>
      label={label}
      compact
      rows={skips}
      rowKey={(sk) => `${sk.atMs}:${sk.symbol}:${sk.reason}`}
      empty={t('bots.noSkips')}
      columns={[
        { id: 'time', header: t('table.time'), cell: (sk) => new Intl.DateTimeFormat(locale, { dateStyle: 'short', timeStyle: 'short' }).format(sk.atMs) },
        { id: 'symbol', header: t('table.symbol'), cell: (sk) => sk.symbol ?? DASH },
        { id: 'reason', header: t('table.reason'), keep: true, wrap: true, cell: (sk) => skipText(t, exists, errorText, sk) },
      ]}
    />
  );
}
