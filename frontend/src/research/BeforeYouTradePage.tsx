// The pre-trade briefing: the maker's document as four blocks, read in the interface language.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { formatAge, formatNumber, formatPercent, formatPrice, formatSignedPercent, formatWhen, toneOf, DASH } from '../i18n/format';
import { Button, Chip, EmptyState, FactList, InfoTip, Panel, type Fact } from '../components/controls';
import { PageShell } from '../components/PageShell';
import { DataTable, type Column } from '../widgets/DataTable';
import { useTick } from '../widgets/widgets';
import { navigate } from '../router/router';
import * as cmd from '../lib/commands';
import type { BytReply } from '../lib/commands';
import { briefingExplanation, briefingReasonText, bytErrorText, parseTime, reasonCodeText, legacyReason, vetoBarText, type TextEnv } from './bytTexts';
import {
  briefingLanguage, chartState, has, knownDisclosure, leafStatus, list, listingTime, losingSplits, newsLine, num, obj, pick, provenIds,
  provenTopN, rankingShown, showsReasonLine, statusChip, strings, templatePath, text, type Json,
} from './briefingModel';
import './byt.css';

type Env = TextEnv & { lang: string };

function useEnv(now: number): Env {
  const { t, exists, locale, language } = useI18n();
  return { t, exists, locale, now, lang: briefingLanguage(language) };
}

const sig = (x: unknown, env: Env, n = 2) => formatSignedPercent(num(x), env.locale, n);
const pct = (x: unknown, env: Env, n = 2) => formatPercent(num(x), env.locale, n);
const upTo = (x: unknown, env: Env, n = 2) => formatNumber(num(x), env.locale, { maximumFractionDigits: n });
const when = (x: unknown, env: Env) => formatWhen(parseTime(x), env.locale, env.now);
const explain = (holder: unknown, member: string, env: Env, args?: Record<string, string | number>) =>
  briefingExplanation(obj(holder)[`${member}_code`], obj(holder)[member], env, args);

/** A link of the briefing: opening goes through the back end, which only opens links of the document. */
function BriefingLink({ url, hint, children }: { url: unknown; hint?: string; children: ReactNode }) {
  const { t } = useI18n();
  const [failed, setFailed] = useState(false);
  const u = text(url);
  if (!u) return <>{children}</>;
  return (
    <button
      type="button"
      className="vq-link vq-byt__linkbtn"
      title={failed ? t('byt.linkFailed') : (hint ?? u)}
      onClick={() => void cmd.byt_open_link(u).catch(() => setFailed(true))}
    >
      {children}
    </button>
  );
}

function LeafHead({ leaf, env }: { leaf: unknown; env: Env }) {
  const l = obj(leaf);
  const status = leafStatus(l);
  const chip = statusChip(status);
  const at = parseTime(l.as_of);
  const asOf = text(l.as_of);
  return (
    <span className="vq-byt__head">
      {asOf && (
        <span className="vq-muted" title={asOf}>
          {env.t('byt.asOf', {
            time: formatWhen(at, env.locale, env.now),
            age: at === null ? DASH : formatAge((env.now - at) / 1000, env.locale),
          })}
        </span>
      )}
      <Chip tone={chip.tone} tip={status === 'withdrawn' ? (briefingReasonText(l, env) ?? undefined) : undefined}>
        {env.t(chip.key)}
      </Chip>
    </span>
  );
}

function Reason({ leaf, env, force }: { leaf: unknown; env: Env; force?: boolean }) {
  if (!force && !showsReasonLine(leaf)) return null;
  const status = obj(leaf).status;
  return (
    <p className="vq-byt__reason" data-tone={status === 'ok' || status === 'measuring' ? undefined : 'warn'}>
      {briefingReasonText(leaf, env) ?? env.t('byt.noData')}
    </p>
  );
}

function Sub({ title, leaf, env, children }: { title: ReactNode; leaf?: unknown; env: Env; children?: ReactNode }) {
  return (
    <div className="vq-byt__row">
      <div className="vq-byt__subhead">
        <h3 className="vq-byt__h3">{title}</h3>
        {leaf !== undefined && <LeafHead leaf={leaf} env={env} />}
      </div>
      {children}
    </div>
  );
}

function Muted({ children }: { children: ReactNode }) {
  return children ? <p className="vq-muted">{children}</p> : null;
}

function MarketBlock({ market, env }: { market: Json; env: Env }) {
  const { t } = env;
  const regime = obj(market.btc_regime);
  const read = obj(market.chart_read);
  const vol = obj(market.volatility);
  const range = obj(vol.range_24h);
  const atr = obj(vol.atr14_1d);
  const funding = obj(market.funding);
  const knife = market.falling_knife;

  const regimeFacts = (): Fact[] => {
    const guard = regime.scanner_guard;
    const g = obj(guard);
    const blocked = g.new_alt_longs_blocked === true;
    const state = regime.trend_state;
    const domKey =
      regime.dominance_kind === 'spot_volume_share' ? 'btcSpotShare' : regime.dominance_kind === 'market_cap' ? 'btcMarketCapDominance' : 'btcDominanceUnknown';
    return [
      { label: t('byt.market.price'), value: formatPrice(num(regime.price), env.locale) },
      { label: t('byt.market.change24h'), value: sig(regime.change_24h_pct, env), tone: toneOf(num(regime.change_24h_pct)) },
      { label: t('byt.market.change1h'), value: sig(regime.change_1h_pct, env), tone: toneOf(num(regime.change_1h_pct)) },
      {
        label: t('byt.market.trend'),
        value: t('byt.market.trendValue', {
          state: state === 'up' || state === 'down' || state === 'flat' ? t(`byt.market.trendStates.${state}`) : DASH,
          strength: upTo(regime.trend_strength, env),
        }),
        info: explain(regime, 'trend_rule', env) ?? undefined,
      },
      {
        label: t('byt.market.volatility'),
        value: regime.volatility_regime === 'high' || regime.volatility_regime === 'low' ? t(`byt.market.volStates.${regime.volatility_regime}`) : DASH,
        info: explain(regime, 'volatility_rule', env) ?? undefined,
      },
      {
        label: t(`byt.market.${domKey}`),
        value: pct(regime.btc_dominance_pct, env),
        info: t('byt.market.dominanceSource', { source: text(regime.dominance_source) ?? DASH }),
      },
      { label: t('byt.market.altLongRisk'), value: upTo(regime.alt_long_risk, env) },
      { label: t('byt.market.downDays'), value: upTo(regime.down_day_streak, env, 0) },
      {
        label: t('byt.market.downDayHalt'),
        value: typeof regime.down_day_halt_active === 'boolean' ? t(regime.down_day_halt_active ? 'byt.market.active' : 'byt.market.inactive') : DASH,
      },
      {
        label: t('byt.market.newAltLongs'),
        value: !has(guard)
          ? DASH
          : !blocked
            ? t('byt.market.published')
            : text(g.sticky_until)
              ? t('byt.market.blockedUntil', { time: when(g.sticky_until, env) })
              : t('byt.market.blocked'),
        info: has(guard) ? (briefingExplanation(g.rule_code, g.rule, env) ?? undefined) : undefined,
        tone: blocked ? 'warn' : undefined,
      },
    ];
  };

  const chart = (): ReactNode => {
    const state = chartState(read);
    if (state !== 'shown')
      return <p className="vq-byt__reason" data-tone="warn">{briefingReasonText(read, env) ?? t(`byt.chart.${state}`)}</p>;
    const use = explain(read, 'use', env);
    const hv = obj(read.horizon_view);
    const call = (c: unknown) => (c === 'higher' || c === 'lower' || c === 'range' ? t(`byt.chart.calls.${c}`) : DASH);
    const conf = typeof read.confidence === 'string' ? read.confidence.trim().toLowerCase() : '';
    const prices = (v: unknown) =>
      Array.isArray(v) && v.length > 0
        ? v.map((p, i) => <span key={i} className="vq-byt__nowrap">{i > 0 ? ', ' : ''}{formatPrice(num(p), env.locale)}</span>)
        : DASH;
    const model = (text(read.model) ?? DASH).split('/');
    const facts: Fact[] = [
      { label: t('byt.chart.call'), value: call(read.call), info: use ?? undefined },
      { label: t('byt.chart.confidence'), value: t(`byt.chart.confidenceLevels.${['low', 'medium', 'high'].includes(conf) ? conf : 'unknown'}`) },
      { label: t('byt.chart.horizons'), value: t('byt.chart.horizonLine', { h4: call(hv.h4), h12: call(hv.h12), h24: call(hv.h24) }) },
      { label: t('byt.chart.priceAtRead'), value: formatPrice(num(read.price_at_read), env.locale) },
      { label: t('byt.chart.support'), value: prices(read.support) },
      { label: t('byt.chart.resistance'), value: prices(read.resistance) },
      { label: t('byt.chart.invalidation'), value: formatPrice(num(read.invalidation_level), env.locale) },
      {
        label: t('byt.chart.model'),
        value: (
          <span className="vq-muted">
            {model.map((part, i) => (
              <span key={i}>{part}{i < model.length - 1 && <>/<wbr /></>}</span>
            ))}
            {' · '}
            {text(read.prompt_version) ?? DASH}
          </span>
        ),
      },
    ];
    const rec = obj(read.hit_record_24h);
    const bar = obj(read.bar);
    const barText = vetoBarText(bar, env);
    const attempt = text(read.latest_attempt_status);
    const attemptKey = { error: 'error', timeout: 'timeout', skipped: 'skipped', invalid: 'invalid' }[attempt ?? ''] ?? 'other';
    return (
      <>
        <div className="vq-byt__facts"><FactList facts={facts} /></div>
        <p className="vq-byt__record">
          {t('byt.chart.record', {
            hit: pct(rec.hit_pct, env, 1), hits: upTo(rec.hits, env, 0), n: upTo(rec.n, env, 0), days: upTo(rec.days, env, 0),
            range: pct(rec.always_range_pct, env, 1), persistence: pct(rec.persistence_pct, env, 1),
          })}{' '}
          {t('byt.chart.directional', { pct: pct(rec.directional_pct, env, 1), n: upTo(rec.directional_n, env, 0) })}
        </p>
        <p className="vq-byt__reason" data-tone={bar.status === 'met' ? undefined : 'warn'}>
          {barText}
          {use && use !== barText ? ` ${use}` : ''}
        </p>
        {attempt && attempt !== 'ok' && text(read.latest_attempt_at) && (
          <p className="vq-muted">
            {t('byt.chart.latestAttempt', { time: when(read.latest_attempt_at, env), status: t(`byt.chart.attemptStatus.${attemptKey}`) })}
          </p>
        )}
      </>
    );
  };

  const fundingCols: Column<Json>[] = [
    { id: 'symbol', header: t('table.symbol'), keep: true, cell: (r) => text(r.symbol) ?? DASH },
    { id: 'rate', header: t('byt.funding.rate'), numeric: true, cell: (r) => t('byt.funding.perInterval', { rate: sig(r.rate_pct, env, 4), hours: upTo(r.interval_hours, env) }) },
    { id: 'annual', header: t('byt.funding.annualized'), numeric: true, priority: 2, cell: (r) => sig(r.annualized_pct, env) },
    { id: 'next', header: t('byt.funding.next'), priority: 2, cell: (r) => when(r.next_funding, env) },
  ];

  const knifeBlock = (): ReactNode => {
    const k = obj(knife);
    if (k.status !== 'ok') return <Reason leaf={k} env={env} force />;
    const coins = list(k.coins).map((c) => text(c.symbol) ?? DASH);
    const total = num(k.total) ?? coins.length;
    return (
      <>
        <p>
          {coins.length === 0
            ? t('byt.knife.none', { hours: upTo(k.window_hours, env) })
            : coins.join(' · ') + (total > coins.length ? ` · ${t('byt.knife.more', { n: total - coins.length })}` : '')}
        </p>
        <Muted>{explain(k, 'rule', env)}</Muted>
      </>
    );
  };

  return (
    <Panel title={t('byt.market.title')} aside={<LeafHead leaf={regime} env={env} />}>
      <div className="vq-byt__block">
        <Sub title={t('byt.market.regime')} env={env}>
          {regime.status === 'ok' ? <div className="vq-byt__facts"><FactList facts={regimeFacts()} /></div> : <Reason leaf={regime} env={env} force />}
        </Sub>
        <Sub title={t('byt.chart.title')} leaf={read} env={env}>{chart()}</Sub>
        <Sub title={t('byt.vol.title')} leaf={atr} env={env}>
          <div className="vq-byt__facts">
            <FactList
              facts={[
                {
                  label: t('byt.vol.range24h'),
                  value: range.status === 'ok'
                    ? t('byt.vol.rangeValue', { low: formatPrice(num(range.low), env.locale), high: formatPrice(num(range.high), env.locale), pct: pct(range.range_pct, env) })
                    : <span className="vq-muted">{briefingReasonText(range, env) ?? t('byt.noData')}</span>,
                },
                {
                  label: t('byt.vol.atr'),
                  value: atr.status === 'ok'
                    ? t('byt.vol.atrValue', { usd: formatNumber(num(atr.atr_usd), env.locale, { maximumFractionDigits: 0 }), pct: pct(atr.atr_pct, env), n: upTo(atr.bars_used, env, 0) })
                    : <span className="vq-muted">{briefingReasonText(atr, env) ?? t('byt.noData')}</span>,
                  info: atr.status === 'ok' ? (explain(atr, 'method', env) ?? undefined) : undefined,
                },
              ]}
            />
          </div>
        </Sub>
        <Sub title={t('byt.funding.title')} leaf={funding} env={env}>
          {funding.status === 'ok' && (
            <>
              <DataTable label={t('byt.funding.title')} columns={fundingCols} rows={list(funding.rows)} rowKey={(r) => String(r.symbol)} empty={t('byt.noData')} bare compact />
              {funding.tessary_stale === true && <p className="vq-byt__reason" data-tone="warn">{t('byt.funding.stale')}</p>}
            </>
          )}
          <Reason leaf={funding} env={env} />
        </Sub>
        {has(knife) && (
          <Sub title={t('byt.knife.title')} leaf={knife} env={env}>{knifeBlock()}</Sub>
        )}
      </div>
    </Panel>
  );
}

function ModelsBlock({ presets, env }: { presets: Json; env: Env }) {
  const { t } = env;
  const lab = obj(presets.lab);
  const ghost = obj(presets.ghost);
  const farm = obj(presets.farm);
  const ids = provenIds(presets);
  const top = provenTopN(presets);
  const farmNames = new Map(list(farm.templates).map((f) => [String(f.template_id), text(f.name)]));
  const presetName = (tpl: Json) => {
    const id = text(tpl.preset_id) ?? '';
    return env.exists(`strategy.preset.names.${id}`) ? t(`strategy.preset.names.${id}`) : (farmNames.get(String(tpl.template_id)) ?? id);
  };
  const nameOfId = (id: string) => (env.exists(`strategy.preset.names.${id}`) ? t(`strategy.preset.names.${id}`) : id);
  const joinNames = (names: string[]) =>
    names.length <= 1 ? (names[0] ?? '') : t('byt.text.listJoin', { first: names.slice(0, -1).join(', '), last: names[names.length - 1] });
  const claimCode = text(presets.claim_rule_code) ?? (typeof presets.claim_rule === 'string' && presets.claim_rule.startsWith('proven = ') ? 'proven_majors_v1' : 'unknown');
  const lead = claimCode === 'proven_majors_v1' && top !== undefined && ids.length > 0
    ? t('byt.text.proven_majors_v1', { names: joinNames(ids.map(nameOfId)), top })
    : t('byt.text.unknown');
  const ghostOf = new Map(list(ghost.templates).map((g) => [String(g.template_id), g]));
  const farmOf = new Map(list(farm.templates).map((f) => [String(f.template_id), f]));
  const ghostOk = ghost.status === 'ok' || ghost.status === 'measuring';
  const farmOk = farm.status === 'ok' || farm.status === 'measuring';
  const caveat = obj(lab.majors_caveat);
  const split = (tpl: Json) => list(tpl.splits).find((s) => s.split === 'test');

  const cols: Column<Json>[] = [
    {
      id: 'template', header: t('byt.models.template'), keep: true, wrap: true,
      cell: (tpl) => {
        const path = templatePath(tpl.kind, tpl.preset_id);
        const name = presetName(tpl);
        return (
          <span className="vq-byt__tcell">
            <span className="vq-byt__tid vq-muted">{text(tpl.template_id) ?? ''}</span>{' '}
            {path ? (
              <button type="button" className="vq-link vq-byt__tname" title={t('byt.models.open')} onClick={() => navigate(path)}>{name}</button>
            ) : (
              <span className="vq-byt__tname">{name}</span>
            )}{' '}
            {tpl.claim === 'proven' ? <Chip tone="success">{t('byt.models.proven')}</Chip> : <Chip tone="warn">{t('byt.models.experimental')}</Chip>}
          </span>
        );
      },
    },
    {
      id: 'test', header: t('byt.models.test'), tip: t('byt.models.testTip'), keep: true, numeric: true,
      cell: (tpl) => {
        const s = split(tpl);
        if (!s) return DASH;
        const ci = Array.isArray(s.ci95_pct) ? s.ci95_pct : [];
        return t('byt.models.testValue', { mean: sig(s.mean_per_bot_month_pct, env), lo: sig(ci[0], env), hi: sig(ci[1], env) });
      },
    },
    { id: 'months', header: t('byt.models.months'), priority: 2, numeric: true, cell: (tpl) => { const s = split(tpl); return s ? t('byt.models.monthsValue', { pos: upTo(s.months_positive, env, 0), n: upTo(s.months, env, 0) }) : DASH; } },
    { id: 'bots', header: t('byt.models.testBots'), priority: 2, numeric: true, cell: (tpl) => upTo(tpl.test_bots, env, 0) },
    {
      id: 'pairs', header: t('byt.models.universe'), priority: 3,
      cell: (tpl) => {
        const u = obj(tpl.universe);
        if (u.rule === 'btcOnly') return t('byt.models.btcOnly');
        const from = num(u.rank_from);
        const n = num(u.top_n);
        return from !== undefined && n !== undefined ? t('byt.models.topN', { from, to: from + n - 1 }) : DASH;
      },
    },
    { id: 'dd', header: t('byt.models.worstDd'), priority: 3, numeric: true, cell: (tpl) => sig(tpl.test_worst_bot_drawdown_pct, env, 1) },
    {
      id: 'ghost', header: t('byt.models.ghost'), tip: t('byt.models.ghostTip'), priority: 3, numeric: true,
      cell: (tpl) => {
        const g = ghostOk ? ghostOf.get(String(tpl.template_id)) : undefined;
        return g ? t('byt.models.ghostValue', { ret: sig(g.return_pct, env), bots: upTo(g.bots, env, 0), cycles: upTo(g.cycles, env, 0) }) : DASH;
      },
    },
    {
      id: 'farm', header: t('byt.models.farm'), tip: t('byt.models.farmTip'), priority: 3, numeric: true,
      cell: (tpl) => {
        const f = farmOk ? farmOf.get(String(tpl.template_id)) : undefined;
        return f ? t('byt.models.farmValue', { ret: sig(f.return_pct, env), closed: upTo(f.cycles_closed, env, 0), open: upTo(f.cycles_open, env, 0) }) : DASH;
      },
    },
  ];
  const caveatNote = (tpl: Json): ReactNode => {
    if (!text(caveat.template_id) || tpl.template_id !== caveat.template_id) return null;
    const code = text(caveat.code) ?? (text(caveat.text) ? 'top30_worst_bot_v1' : 'unknown');
    if (code !== 'top30_worst_bot_v1') return t('byt.text.unknown');
    return t('byt.text.top30_worst_bot_v1', {
      name: presetName(tpl), top: upTo(caveat.top_n, env, 0), train: sig(caveat.train_mean_pct, env), valid: sig(caveat.valid_mean_pct, env),
      test: sig(caveat.test_mean_pct, env), dd: pct(Math.abs(num(caveat.worst_bot_drawdown_pct) ?? NaN), env, 1),
    });
  };
  const recheck = obj(lab.recheck);
  const ranking = obj(obj(farm.labels).ranking);
  const labels = obj(farm.labels);
  const labelLine = [explain(labels, 'text', env), explain(labels, 'funding', env)].filter(Boolean).join(' ');
  const rankReasons = (): string[] => {
    if (Array.isArray(ranking.reason_codes))
      return list(ranking.reason_codes).map((r) => reasonCodeText(String(r.code ?? ''), r.args, env));
    return strings(ranking.reasons).map((s) => {
      const l = legacyReason(s);
      return reasonCodeText(l.code, l.args, env);
    });
  };

  return (
    <Panel title={t('byt.models.title')} aside={<LeafHead leaf={lab} env={env} />}>
      <div className="vq-byt__block">
        <div className="vq-byt__row">
          <p className="vq-byt__lead">{lead}</p>
          <p className="vq-muted">{t('byt.models.openHint')}</p>
          {lab.status === 'ok' ? (
            <DataTable
              label={t('byt.models.title')}
              columns={cols}
              rows={list(lab.templates)}
              rowKey={(r) => String(r.template_id)}
              rowNote={caveatNote}
              empty={t('byt.noData')}
            />
          ) : (
            <Reason leaf={lab} env={env} force />
          )}
          <Muted>
            {[explain(presets, 'order', env), briefingExplanation(recheck.code, recheck.text, env, {
              month: text(recheck.partial_month) ?? DASH, days: upTo(recheck.partial_month_days, env, 1), next: text(recheck.next_read) ?? DASH,
            })].filter(Boolean).join(' ')}
          </Muted>
        </div>
        <Sub title={t('byt.ghost.title')} leaf={ghost} env={env}>
          <p>
            {num(ghost.days_running) === undefined
              ? t('byt.noData')
              : t('byt.ghost.measuring', { days: upTo(ghost.days_running, env, 1), min: upTo(ghost.min_days_for_ranking, env, 0) })}
          </p>
          <Reason leaf={ghost} env={env} />
          <Muted>{[t('byt.ghost.notRanked'), explain(ghost, 'method', env)].filter(Boolean).join(' ')}</Muted>
        </Sub>
        <Sub title={t('byt.farm.title')} leaf={farm} env={env}>
          {farm.status === 'not_started' || farm.status === 'unavailable' ? (
            <Reason leaf={farm} env={env} force />
          ) : (
            <>
              <div className="vq-byt__facts">
                <FactList
                  facts={[
                    {
                      label: t('byt.farm.days'),
                      value: num(farm.days_running) === undefined ? DASH : t('byt.farm.daysValue', { days: upTo(farm.days_running, env), min: upTo(num(ranking.min_days) ?? 30, env) }),
                    },
                    { label: t('byt.farm.mode'), value: t('byt.farm.paperSimulated') },
                    { label: t('byt.farm.bots'), value: upTo(farm.bot_count, env, 0) },
                    { label: t('byt.farm.refused'), value: upTo(farm.refused_count, env, 0) },
                  ]}
                />
              </div>
              <Muted>{labelLine}</Muted>
              {Array.isArray(farm.signal_bots) && <SignalBots farm={farm} env={env} />}
              {rankingShown(ranking) ? (
                <ol className="vq-byt__ranked">
                  {list(ranking.ranked).map((r, i) => (
                    <li key={i}>{text(r.unit) ?? DASH} {sig(r.return_pct, env)}</li>
                  ))}
                </ol>
              ) : (
                <>
                  <p className="vq-byt__reason" data-tone="warn">{t('byt.farm.noRanking')}</p>
                  <ul className="vq-byt__impact">{rankReasons().map((r, i) => <li key={i}>{r}</li>)}</ul>
                </>
              )}
              <Reason leaf={farm} env={env} />
            </>
          )}
        </Sub>
        <Sub title={t('byt.similar.title')} leaf={presets.similar_days} env={env}>
          <Reason leaf={presets.similar_days} env={env} />
        </Sub>
      </div>
    </Panel>
  );
}

function SignalBots({ farm, env }: { farm: Json; env: Env }) {
  const { t } = env;
  const markets: Record<string, string> = { spot: 'spot', futures: 'futures' };
  const states: Record<string, string> = { running: 'running', dailyStop: 'dailyStop', stopped: 'stopped', dead: 'dead' };
  const toned = (x: unknown) => toneOf(num(x));
  const refusal = (r: Json) => {
    const code = typeof r.code === 'string' ? r.code : '';
    const n = upTo(r.n, env, 0);
    const key = `bots.skipReasons.${code}`;
    if (!/^[A-Za-z][A-Za-z0-9_]*$/.test(code) || !env.exists(key)) return t('byt.farm.signal.refusalUnknown', { n });
    // The skip texts carry a detail slot for the bot pages; the farm reports counts only.
    const reason = t(key).replace(/\s*[([]?\{\{\w+\}\}[)\]]?\s*[·:]?\s*/g, ' ').replace(/\s*[·:(]\s*$/, '').trim();
    return t('byt.farm.signal.refusal', { reason, n });
  };
  const cols: Column<Json>[] = [
    {
      id: 'market', header: t('byt.farm.signal.market'), keep: true,
      cell: (b) => (
        <>
          {t(`byt.farm.signal.markets.${markets[String(b.market)] ?? 'other'}`)}{' '}
          <span className="vq-muted">{t(`byt.farm.signal.states.${states[String(b.state)] ?? 'other'}`)}</span>
        </>
      ),
    },
    { id: 'days', header: t('byt.farm.days'), priority: 3, numeric: true, cell: (b) => upTo(b.days_running, env) },
    { id: 'trades', header: t('byt.farm.signal.trades'), tip: t('byt.farm.signal.tradesTip'), keep: true, cell: (b) => t('byt.farm.signal.tradesValue', { closed: upTo(b.trades_closed, env, 0), open: upTo(b.trades_open, env, 0) }) },
    { id: 'pnl', header: t('byt.farm.signal.pnl'), tip: t('byt.farm.signal.pnlTip'), priority: 2, numeric: true, tone: (b) => toned(b.realized_net_pnl_usdt), cell: (b) => formatNumber(num(b.realized_net_pnl_usdt), env.locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }) },
    { id: 'ret', header: t('byt.farm.signal.ret'), tip: t('byt.farm.signal.retTip'), keep: true, numeric: true, tone: (b) => toned(b.return_pct), cell: (b) => sig(b.return_pct, env, 3) },
    { id: 'capital', header: t('byt.farm.signal.capital'), priority: 3, numeric: true, cell: (b) => formatNumber(num(b.allocated_usdt), env.locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }) },
    { id: 'dd', header: t('byt.farm.signal.dd'), priority: 2, numeric: true, cell: (b) => sig(b.max_drawdown_pct, env, 3) },
    { id: 'worst', header: t('byt.farm.signal.worst'), tip: t('byt.farm.signal.worstTip'), priority: 3, numeric: true, cell: (b) => sig(b.worst_trade_pct, env, 3) },
    {
      id: 'refusals', header: t('byt.farm.signal.refusals'), priority: 3, wrap: true,
      cell: (b) => {
        if (b.refusals_reported === false) return t('byt.farm.signal.refusalsNotReported');
        const rs = list(b.refusals);
        return rs.length === 0 ? t('byt.farm.signal.refusalsNone') : rs.map(refusal).reduce((a, b) => t('byt.text.listJoin', { first: a, last: b }));
      },
    },
  ];
  return (
    <div className="vq-byt__row">
      <div className="vq-byt__subhead">
        <h3 className="vq-byt__h3">{t('byt.farm.signal.title')}</h3>
        <Chip>{t('byt.farm.paperSimulated')}</Chip>
      </div>
      <DataTable label={t('byt.farm.signal.title')} columns={cols} rows={list(farm.signal_bots)} rowKey={(b) => String(b.id)} empty={t('byt.noData')} />
      <Muted>{explain(farm, 'signal_bots', env)}</Muted>
    </div>
  );
}

function NewsBlock({ news, env }: { news: Json; env: Env }) {
  const { t } = env;
  const lines = list(news.lines);
  const views = lines.map((l) => newsLine(l, env.lang));
  const anyTranslated = views.some((v) => v.original !== undefined);
  const anyUntranslated = views.some((v) => !v.withheld && v.original === undefined) || !anyTranslated;
  const translation = anyTranslated ? briefingExplanation(text(news.translation_code) ?? 'news_machine_translated_v1', undefined, env) : null;
  const rows = lines.map((l, i) => ({ l, v: views[i], i }));
  const cols: Column<(typeof rows)[number]>[] = [
    {
      id: 'line', header: t('byt.news.line'), tip: translation ?? t('byt.news.sourceLanguage'), keep: true, wrap: true,
      cell: ({ v }) =>
        v.withheld ? (
          <span className="vq-muted">{t('byt.news.withheldText')}</span>
        ) : (
          <span lang={v.lang}>
            {v.text}
            {v.original !== undefined && <Original text={v.original} env={env} />}
          </span>
        ),
    },
    {
      id: 'source', header: t('byt.news.source'), priority: 2,
      cell: ({ l }) => <BriefingLink url={l.url}>{text(l.source_name) ?? t('byt.news.sourceLink')}</BriefingLink>,
    },
    { id: 'time', header: t('table.time'), priority: 3, numeric: true, cell: ({ l }) => when(l.published_at, env) },
  ];
  const impact = obj(news.impact);
  const types = list(impact.types);
  const impactLine = (ty: Json): string => {
    const label = env.exists(`byt.impactTypes.${String(ty.type)}`) && ty.type !== 'unknown' ? t(`byt.impactTypes.${String(ty.type)}`) : t('byt.impactTypes.unknown');
    if (ty.status === 'unavailable') return t('byt.news.impactUnavailable', { label, reason: briefingReasonText(ty, env) ?? t('byt.noData') });
    const h = obj(obj(ty.horizons)['24h']);
    if (h.status === 'measuring') return t('byt.news.impactMeasuring', { label, n: upTo(h.n, env, 0), needed: upTo(num(h.needed) ?? 30, env, 0) });
    if (num(h.median) === undefined || num(h.share_up) === undefined || num(h.base_share_up) === undefined) return t('byt.news.impactNone', { label });
    const ci = Array.isArray(h.diff_ci) ? h.diff_ci : null;
    return `${t('byt.news.impactMeasured', { label, median: sig(h.median, env), up: pct(h.share_up, env, 1), n: upTo(h.n, env, 0), base: pct(h.base_share_up, env, 1) })} ${
      h.differs === true && ci ? t('byt.news.differs', { lo: sig(ci[0], env), hi: sig(ci[1], env) }) : t('byt.news.noDifference')
    }`;
  };
  const withheld = num(news.withheld_lines) ?? 0;
  return (
    <Panel title={t('byt.news.title')} aside={<LeafHead leaf={news} env={env} />}>
      <div className="vq-byt__block">
        <div className="vq-byt__row">
          {text(news.newer_run_code) && (
            <p className="vq-byt__reason" data-tone="warn">{briefingExplanation(news.newer_run_code, undefined, env, { time: text(news.newer_run_at) ? when(news.newer_run_at, env) : DASH })}</p>
          )}
          {news.status === 'ok' || lines.length > 0 ? (
            <DataTable label={t('byt.news.title')} columns={cols} rows={rows} rowKey={(r) => text(r.l.url) ?? `${r.i}:${String(r.l.text)}`} empty={t('byt.noData')} />
          ) : (
            <Reason leaf={news} env={env} force />
          )}
          <Muted>
            {[
              t('byt.news.count', { shown: lines.length, total: upTo(num(news.lines_total) ?? lines.length, env, 0) }),
              withheld > 0 ? t('byt.news.withheld', { count: withheld }) : null,
              translation,
              anyUntranslated ? t('byt.news.sourceLanguage') : null,
              explain(news, 'disclosure', env),
            ].filter(Boolean).join(' ')}
          </Muted>
        </div>
        <Sub title={t('byt.news.impactTitle', { days: upTo(impact.window_days, env, 0) })} leaf={impact} env={env}>
          {(impact.status === 'ok' || types.length > 0) && (
            <ul className="vq-byt__impact">{types.map((ty, i) => <li key={i}>{impactLine(ty)}</li>)}</ul>
          )}
          <Reason leaf={impact} env={env} />
          <Muted>{explain(impact, 'disclosure', env)}</Muted>
        </Sub>
      </div>
    </Panel>
  );
}

/** The "translation" label: it expands to the English line. */
function Original({ text: english, env }: { text: string; env: Env }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      {' '}
      <button type="button" className="vq-byt__trlabel" title={english} aria-label={env.t('byt.news.showOriginal')} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {env.t('byt.news.translated')}
      </button>
      {open && <span className="vq-byt__orig" lang="en">{english}</span>}
    </>
  );
}

function ListingsBlock({ listings, env }: { listings: Json; env: Env }) {
  const { t } = env;
  const upcoming = list(listings.upcoming);
  const recent = list(listings.recent);
  const method = explain(listings, 'reaction_method', env);
  const market = (m: unknown) => (m === 'spot' || m === 'perp' || m === 'futures' ? t(`byt.listings.markets.${m}`) : (text(m) ?? DASH));
  const cols: Column<Json>[] = [
    { id: 'symbol', header: t('table.symbol'), keep: true, cell: (r) => (strings(r.pairs).length > 0 ? strings(r.pairs).join(', ') : (text(r.symbol) ?? DASH)) },
    { id: 'exchange', header: t('table.exchange'), cell: (r) => text(r.exchange) ?? DASH },
    { id: 'market', header: t('table.market'), priority: 2, cell: (r) => market(r.market) },
    {
      id: 'time', header: t('table.time'), priority: 2,
      cell: (r) => {
        const lt = listingTime(r);
        if (lt.kind === 'cancelled') return t('byt.listings.cancelled');
        if (lt.kind === 'none') return DASH;
        return when(lt.at, env) + (lt.postponed ? ` · ${t('byt.listings.postponed')}` : '');
      },
    },
    {
      id: 'source', header: t('byt.news.source'), priority: 3,
      cell: (r) => {
        const a = obj(r.announcement);
        return (
          <BriefingLink url={a.url} hint={text(a.title)}>
            {t('byt.listings.announcement', { exchange: text(r.exchange) ?? text(a.source) ?? DASH })}
          </BriefingLink>
        );
      },
    },
    {
      id: 'reaction', header: t('byt.listings.reaction'), tip: method ?? undefined, wrap: true,
      cell: (r) => {
        const re = obj(r.reaction);
        if (!has(r.reaction) || re.status === 'no_data') {
          const why = has(r.reaction) ? briefingReasonText(re, env) : null;
          return t('byt.noData') + (why ? ` · ${why}` : '');
        }
        if (re.status === 'pending') return t('byt.listings.pending');
        const hs = [['5m', re.ret_5m_pct], ['1h', re.ret_1h_pct], ['24h', re.ret_24h_pct]] as const;
        if (hs.every(([, v]) => num(v) === undefined)) return t('byt.noData');
        return hs.map(([h, v]) => `${h} ${sig(v, env)}`).join(' · ');
      },
    },
  ];
  const key = (r: Json) => [r.exchange, r.market, r.symbol, r.listing_time].map((x) => String(x ?? '')).join(':');
  const showTables = !(listings.status === 'unavailable' && upcoming.length === 0 && recent.length === 0);
  const summary = list(listings.reaction_summary);
  const feedState = (s: unknown) =>
    s === 'ok' ? '' : ` (${t(`byt.listings.feedStatus.${['baseline', 'http_error', 'never_run', 'parse_error'].includes(String(s)) ? String(s) : 'other'}`)})`;
  return (
    <Panel title={t('byt.listings.title')} aside={<LeafHead leaf={listings} env={env} />}>
      <div className="vq-byt__block">
        {(text(listings.reason) || text(listings.reason_code)) && <div className="vq-byt__row"><Reason leaf={listings} env={env} force /></div>}
        {showTables && (
          <>
            <Sub title={t('byt.listings.upcoming', { shown: upcoming.length, total: upTo(num(listings.upcoming_total) ?? upcoming.length, env, 0) })} env={env}>
              <DataTable label={t('byt.listings.upcomingLabel')} columns={cols} rows={upcoming} rowKey={key} empty={t('byt.listings.none')} />
            </Sub>
            <Sub title={t('byt.listings.recent', { shown: recent.length, total: upTo(num(listings.recent_total) ?? recent.length, env, 0) })} env={env}>
              <DataTable label={t('byt.listings.recentLabel')} columns={cols} rows={recent} rowKey={key} empty={t('byt.listings.none')} />
            </Sub>
          </>
        )}
        {summary.length > 0 && (
          <Sub title={t('byt.listings.summary')} env={env}>
            <ul className="vq-byt__impact">
              {summary.map((s, i) => {
                const hs = list(s.horizons).filter((h) => (num(h.n) ?? 0) > 0);
                return (
                  <li key={i}>
                    {t('byt.listings.summaryLine', {
                      exchange: text(s.exchange) ?? DASH, market: market(s.market), listings: upTo(s.listings, env, 0),
                      noData: upTo(s.no_data, env, 0), pending: upTo(s.pending, env, 0),
                    })}{' '}
                    {hs.length === 0
                      ? t('byt.noData')
                      : hs.map((h) => t('byt.listings.horizon', { h: text(h.horizon) ?? DASH, median: sig(h.median_pct, env), up: pct(h.positive_rate_pct, env, 0), n: upTo(h.n, env, 0) })).join(' · ')}
                  </li>
                );
              })}
            </ul>
          </Sub>
        )}
        <div className="vq-byt__row">
          <Muted>
            {[
              t('byt.listings.sources', { list: list(listings.sources).map((s) => `${String(s.id ?? '?')}${feedState(s.status)}`).join(', ') }),
              explain(listings, 'disclosure', env),
            ].filter(Boolean).join(' ')}
          </Muted>
        </div>
      </div>
    </Panel>
  );
}

function About({ payload, env }: { payload: Json; env: Env }) {
  const { t } = env;
  if (!knownDisclosure(payload)) return <ul className="vq-byt__impact"><li>{t('byt.text.unknown')}</li></ul>;
  const presets = obj(payload.presets);
  const ids = provenIds(presets);
  const top = provenTopN(presets);
  const caveat = obj(pick(presets, 'lab', 'majors_caveat'));
  const names = ids.map((id) => (env.exists(`strategy.preset.names.${id}`) ? t(`strategy.preset.names.${id}`) : id));
  const joined = names.length <= 1 ? (names[0] ?? '') : t('byt.text.listJoin', { first: names.slice(0, -1).join(', '), last: names[names.length - 1] });
  const dd = num(caveat.worst_bot_drawdown_pct);
  return (
    <ul className="vq-byt__impact">
      <li>{`${t('byt.about.notAdvice')} ${t('byt.about.simulations')}`}</li>
      {ids.length > 0 && top !== undefined && <li>{t('byt.about.proven', { names: joined, top })}</li>}
      <li>
        {t('byt.about.wide', {
          top: upTo(caveat.top_n, env, 0), losing: losingSplits(caveat), splits: 3,
          dd: dd === undefined ? DASH : formatNumber(Math.abs(dd), env.locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 }),
        })}
      </li>
      <li>{t('byt.about.noSuggestion')}</li>
    </ul>
  );
}

export function BeforeYouTradePage() {
  const { t, errorMessage } = useI18n();
  const now = useTick(30_000);
  const env = useEnv(now);
  const lang = env.lang;
  const [data, setData] = useState<BytReply | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const seq = useRef(0);

  const load = useCallback(
    (refresh: boolean) => {
      const mine = ++seq.current;
      setLoading(true);
      cmd
        .before_you_trade(refresh, lang)
        .then((r) => {
          if (mine !== seq.current) return;
          setData(r);
          setError(null);
        })
        .catch((e: unknown) => {
          if (mine === seq.current) setError(errorMessage(e, 'bytUnavailable'));
        })
        .finally(() => {
          if (mine === seq.current) setLoading(false);
        });
    },
    // errorMessage is rebuilt each render; the language is what matters here
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [lang],
  );

  useEffect(() => {
    load(false);
    return () => {
      seq.current += 1;
    };
  }, [load]);

  const refreshBtn = (
    <Button variant="secondary" size="sm" busy={loading} onClick={() => load(true)}>
      {loading ? t('byt.refreshing') : t('byt.refresh')}
    </Button>
  );
  const title = t('nav.beforeYouTrade');

  if (!data)
    return (
      <PageShell title={title} single secondary={refreshBtn}>
        {error ? (
          <EmptyState tone="error" title={t('byt.unavailableTitle')} detail={bytErrorText(error, env)} actions={refreshBtn} />
        ) : (
          <EmptyState tone="pending" title={t('byt.loading')} />
        )}
      </PageShell>
    );

  const payload = obj(data.payload);
  const market = obj(payload.market);
  const presets = obj(payload.presets);
  const age = formatAge(Math.max(0, (now - data.fetchedAtMs) / 1000), env.locale);
  const leaves: [string, unknown][] = [
    ['byt.market.title', market.btc_regime],
    ['byt.chart.title', market.chart_read],
    ['byt.models.title', presets.lab],
    ['byt.ghost.title', presets.ghost],
    ['byt.farm.title', presets.farm],
    ['byt.news.title', payload.news],
    ['byt.listings.title', payload.listings],
  ];
  const left = (
    <Panel title={t('byt.sources')}>
      <ul className="vq-byt__blocks">
        {leaves.map(([key, leaf]) => (
          <li key={key} className="vq-byt__blockname">
            <span>{t(key)}</span>
            <LeafHead leaf={leaf} env={env} />
          </li>
        ))}
      </ul>
      <p className="vq-muted">
        {t('byt.received', { age })}{' '}
        <InfoTip content={`${text(payload.schema) ?? DASH} · ${text(payload.generated_at) ?? DASH}`} label={t('byt.received', { age })} />
      </p>
    </Panel>
  );
  const right = (
    <Panel title={t('byt.aboutTitle')}>
      <About payload={payload} env={env} />
    </Panel>
  );

  return (
    <PageShell title={title} secondary={refreshBtn} left={left} leftLabel={t('byt.sources')} right={right}>
      <div className="vq-byt vq-setcol">
        {data.stale ? (
          <div className="vq-banner" data-tone="warn" role="status">
            <span>
              {t('byt.staleLine', { age })}
              {data.error ? ` ${bytErrorText(data.error, env)}` : ''}
            </span>
          </div>
        ) : (
          error && (
            <div className="vq-banner" data-tone="warn" role="status">
              <span>{bytErrorText(error, env)}</span>
            </div>
          )
        )}
        <MarketBlock market={market} env={env} />
        <ModelsBlock presets={presets} env={env} />
        <NewsBlock news={obj(payload.news)} env={env} />
        <ListingsBlock listings={obj(payload.listings)} env={env} />
      </div>
    </PageShell>
  );
}

export default BeforeYouTradePage;
