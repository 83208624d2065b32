import { describe, expect, it } from 'vitest';
import { translator } from '../i18n';
import { formatWhen } from '../i18n/format';
import { briefingExplanation, briefingReasonText, bytErrorText, legacyReason, vetoBarText, type TextEnv } from './bytTexts';

const now = Date.parse('2026-12-17T12:00:00Z');
const env: TextEnv = { t: (k, v) => translator.t(k, v), exists: (k) => translator.exists(k), locale: 'en-US', now };
const unknownReason = 'The reason is not available in this app version.';
const unknownText = 'This explanation is not available in this app version.';

describe('briefingReasonText', () => {
  const when = formatWhen(Date.parse('2026-12-15T06:00:00Z'), 'en-US', now);
  const ghostStale = `The ghost track was last updated ${when}, more than 48 h ago.`;

  it.each([
    ['a code with a time and a number', { reason_code: 'ghost_stale', reason_args: { updated_at: '2026-12-15T06:00:00Z', max_age_h: 48 } }, ghostStale],
    ['the older sentence for the same state', { reason: '  ghost track last updated 2026-12-15T06:00:00Z, more than 48 h ago ' }, ghostStale],
    ['the code wins over the sentence', { reason_code: 'funding_stale', reason: 'no digest stored yet' }, 'The funding snapshot is stale.'],
    ['a code from a newer service', { reason_code: 'quantum_flux' }, unknownReason],
    ['a sentence one word off', { reason: 'ghost track file is not valid YAML' }, unknownReason],
    ['an array argument', { reason_code: 'listings_channels_never_read', reason_args: { channels: ['okx', 'bybit'] } }, 'Never read successfully, so absent here: okx, bybit.'],
    ['a number with many digits', { reason_code: 'farm_rank_days_below_min', reason_args: { days: 12.3456, min_days: 30 } }, '12.35 of 30 days since the start.'],
    ['neither member', { status: 'ok' }, null],
  ])('%s', (_name, leaf, text) => {
    expect(briefingReasonText(leaf, env)).toBe(text);
  });

  it('tests the older sentences in order, anchored only where written', () => {
    expect(legacyReason('signals service not wired')).toEqual({ code: 'not_wired', args: {} });
    expect(legacyReason('ghost track file not found at /srv/x.json')).toEqual({ code: 'ghost_file_not_found', args: {} });
    expect(legacyReason('a ghost track file not found').code).toBe('unknown');
    expect(legacyReason('farms: more than one engine fingerprint seen').code).toBe('farm_rank_mixed_engines');
    expect(legacyReason('never read successfully, so absent here: okx,  bybit,gate')).toEqual({
      code: 'listings_channels_never_read', args: { channels: ['okx', 'bybit', 'gate'] },
    });
    expect(legacyReason('farm export schema "farm/9" not understood')).toEqual({ code: 'farm_schema_unknown', args: { schema: 'farm/9' } });
    expect(legacyReason('12.5 of 30 days since T0')).toEqual({ code: 'farm_rank_days_below_min', args: { days: 12.5, min_days: 30 } });
    // the "yet" sentence is its own entry, not a prefix match of the earlier one
    expect(legacyReason('no candle yet within 15 min of the stated listing time').code).toBe('reaction_no_candle_yet');
  });
});

describe('briefingExplanation', () => {
  const order = 'Templates are listed in fixed T01..T12 order in every source and never sorted by a result.';
  it.each([
    ['a known code', 'atr14_1d_closed_v1', undefined, 'mean true range of the last 14 closed daily candles; pct of the last close'],
    ['an unknown code', 'new_rule_v9', order, unknownText],
    ['an older text with other white space', undefined, `  Templates are listed in fixed\n T01..T12 order   in every source and never sorted by a result. `, order],
    ['an older text one word off', undefined, order.replace('fixed', 'stable'), unknownText],
    ['the funding prefix', undefined, 'Futures DCA/Grid funding is NOT charged in this export', env.t('byt.text.farm_funding_not_charged_v1')],
    ['neither member', undefined, undefined, null],
    ['a blank text', undefined, '   ', null],
  ])('%s', (_name, code, text, want) => {
    expect(briefingExplanation(code, text, env)).toBe(want);
  });

  it('fills the named arguments', () => {
    expect(briefingExplanation('news_newer_run_failed_v1', undefined, env, { time: '09:00' })).toContain('at 09:00 failed');
  });
});

describe('vetoBarText', () => {
  it.each([
    ['code with figures', { code: 'veto_bar_not_met', hit_pct: 57.14, graded_n: 84, min_n: 60, needed_pct: 60, margin_pp: 5 }, 'Veto bar not met: 57.1% at n=84 (needed 60% and 5 pp over both baselines).'],
    ['not met, defaults and a fractional need', { status: 'not_met', hit_pct: 58, graded_n: 70, needed_pct: 62.5 }, 'Veto bar not met: 58.0% at n=70 (needed 62.5% and 5 pp over both baselines).'],
    ['not met without a figure', { code: 'veto_bar_not_met', min_n: 60 }, 'Veto bar not met at n=60.'],
    ['met', { code: 'veto_bar_met', hit_pct: 66.25, graded_n: 90, margin_rule_pp: 6.04, margin_persist_pp: -0.5 }, 'Veto bar met: 66.3% at n=90 (+6 pp over the rule, −0.5 pp over persistence).'],
    ['older not-met verdict', { verdict: 'Veto bar not met: 55.0% at n=70 (needed 60% and +5 pp over both)' }, 'Veto bar not met: 55.0% at n=70 (needed 60% and 5 pp over both baselines).'],
    ['older met verdict', { verdict: 'Veto bar met: 64.2% at n=88 (+3.1 pp over rules, +-1.2 pp over persistence)' }, 'Veto bar met: 64.2% at n=88 (+3.1 pp over the rule, −1.2 pp over persistence).'],
    ['older open verdict', { verdict: 'Veto bar open: 21 of 60 graded 24h reads', status: 'met' }, 'Veto bar open: 21 of 60 graded 24h reads.'],
    ['verdict matching nothing, status open', { verdict: 'Veto bar pending review', status: 'open', graded_n: 33, min_n: 60 }, 'Veto bar open: 33 of 60 graded 24h reads.'],
    ['unavailable', { status: 'unavailable' }, 'Veto bar: evaluation unavailable.'],
    ['nothing known', { status: 'weird' }, unknownText],
  ])('%s', (_name, bar, text) => {
    expect(vetoBarText(bar, env)).toBe(text);
  });
});

describe('bytErrorText', () => {
  it.each([
    ['bytUnavailable', 'Ostrel did not answer. Check the connection and refresh.'],
    ['bytSchema', 'Ostrel sent a version this app does not read. Update the app.'],
    ['bytHttp|502', 'Ostrel answered with an error (HTTP 502).'],
    ['bytWeird|x', 'Ostrel answered in a way this app version cannot read.'],
  ])('%s', (error, text) => {
    expect(bytErrorText(error, env)).toBe(text);
  });
});
