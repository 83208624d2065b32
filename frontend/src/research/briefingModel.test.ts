import { describe, expect, it } from 'vitest';
import { translator } from '../i18n';
import en from '../../../tests/fakes/fixtures/before-you-trade/en.json';
import measuring from '../../../tests/fakes/fixtures/before-you-trade/measuring.json';
import minimal from '../../../tests/fakes/fixtures/before-you-trade/minimal.json';
import { briefingReasonText, type TextEnv } from './bytTexts';
import {
  briefingLanguage, chartState, knownDisclosure, leafStatus, list, listingTime, losingSplits, newsLine, provenIds, provenTopN, rankingShown,
  showsReasonLine, statusChip, templatePath,
} from './briefingModel';

const env: TextEnv = { t: (k, v) => translator.t(k, v), exists: (k) => translator.exists(k), locale: 'en-US', now: Date.parse('2026-12-17T12:00:00Z') };
const clone = <T>(x: T): T => JSON.parse(JSON.stringify(x)) as T;

describe('briefing payload fixtures', () => {
  it('reads the current document: chart shown, proven set and universe, known disclosure', () => {
    expect(chartState(en.market.chart_read)).toBe('shown');
    expect(leafStatus(en.market.chart_read)).toBe('ok');
    expect(provenIds(en.presets)).toEqual(en.presets.proven_ids);
    expect(knownDisclosure(en)).toBe(true);
    expect(rankingShown(en.presets.farm.labels.ranking)).toBe(true);
  });

  it('derives the proven set and its universe from the templates when the document does not list them', () => {
    const ids = list(minimal.presets.lab.templates).filter((t) => t.claim === 'proven').map((t) => t.preset_id);
    expect(ids.length).toBeGreaterThan(0);
    expect(provenIds(minimal.presets)).toEqual(ids);
    expect(provenTopN({ lab: { templates: [{ claim: 'proven', universe: { rule: 'topUsdtPerpsByQuoteVolume', top_n: 5 } }] } })).toBe(5);
    expect(provenTopN({ lab: { templates: [{ claim: 'proven', universe: { rule: 'btcOnly', top_n: 1 } }] } })).toBeUndefined();
  });

  it('shows a withdrawn chart read as withdrawn with its reason as tooltip, and a measuring farm without ranking', () => {
    const read = measuring.market.chart_read;
    expect(leafStatus(read)).toBe('withdrawn');
    expect(statusChip('withdrawn')).toEqual({ key: 'byt.status.withdrawn', tone: 'neutral' });
    expect(briefingReasonText(read, env)).toMatch(/^Direction calls were withdrawn on .+; the levels are still read\.$/);
    expect(rankingShown(measuring.presets.farm.labels.ranking)).toBe(false);
  });

  it.each([
    ['ok', 'byt.status.ok', 'success'],
    ['measuring', 'byt.status.measuring', 'accent'],
    ['not_started', 'byt.status.not_started', 'neutral'],
    ['unavailable', 'byt.status.unavailable', 'warn'],
    ['brand_new', 'byt.status.unknown', 'warn'],
  ])('status %s is shown as %s in tone %s', (status, key, tone) => {
    expect(statusChip(status)).toEqual({ key, tone });
  });

  it('shows an ok chart read without its bar only as the missing-record line', () => {
    const read = clone(en.market.chart_read) as Record<string, unknown>;
    delete read.bar;
    expect(chartState(read)).toBe('noRecord');
    expect(chartState({ ...en.market.chart_read, call: null })).toBe('noCall');
    expect(chartState({ status: 'unavailable' })).toBe('notOk');
  });

  it('shows a reason line except for an ok leaf without a reason', () => {
    expect(showsReasonLine({ status: 'ok' })).toBe(false);
    expect(showsReasonLine({ status: 'ok', reason_code: 'funding_partial' })).toBe(true);
    expect(showsReasonLine({ status: 'unavailable' })).toBe(true);
  });

  it('does not rank an allowed ranking that still gives reasons, nor one with nothing ranked', () => {
    expect(rankingShown({ status: 'allowed', ranked: [{ unit: 'T01', return_pct: 1 }], reasons: ['a data gap of 7 h'] })).toBe(false);
    expect(rankingShown({ status: 'allowed', ranked: [] })).toBe(false);
    expect(rankingShown({ status: 'allowed', ranked: [{ unit: 'T01', return_pct: 1 }] })).toBe(true);
  });

  it('shows a news line translated only for another interface language that has a translation', () => {
    const line = en.news.lines[0];
    const tr = newsLine(line, 'tr');
    expect(tr.lang).toBe('tr');
    expect(tr.text).toBe(line.translations.tr);
    expect(tr.original).toBe(line.text);
    expect(newsLine(line, 'en')).toEqual({ withheld: false, text: line.text, lang: 'en' });
    expect(newsLine({ text: 'x', translations: { vi: '  ' } }, 'vi').lang).toBe('en');
    expect(newsLine({ text: 'x', source_lang: 'tr', translations: { tr: 'y' } }, 'tr').text).toBe('x');
    expect(newsLine(en.news.lines[1], 'tr').withheld).toBe(true);
  });

  it('shows a cancelled listing as cancelled even with its listing time', () => {
    const cancelled = [...en.listings.recent, ...en.listings.upcoming].find((r) => 'cancelled_at' in r && r.cancelled_at);
    expect(cancelled && 'listing_time' in cancelled).toBeTruthy();
    expect(listingTime(cancelled)).toEqual({ kind: 'cancelled' });
    expect(listingTime({ listing_time: '2026-12-18T10:00:00Z', postponed: true })).toEqual({ kind: 'time', at: '2026-12-18T10:00:00Z', postponed: true });
    expect(listingTime({})).toEqual({ kind: 'none' });
  });

  it('counts missing lists as empty and losing splits by sign', () => {
    expect(list(undefined)).toEqual([]);
    expect(list([1, { a: 1 }, null])).toEqual([{ a: 1 }]);
    expect(losingSplits({ train_mean_pct: -0.2, valid_mean_pct: 0.1, test_mean_pct: -1 })).toBe(2);
  });

  it('opens a template only in the new-bot form of its kind', () => {
    expect(templatePath('dca', 'dca long/safe')).toBe('/bots/dca/new?preset=dca%20long%2Fsafe');
    expect(templatePath('signal', 'x')).toBeNull();
  });
});

describe('briefing language', () => {
  it.each([
    ['tr', 'tr'],
    ['pt-PT', 'pt-BR'],
    ['es-MX', 'es'],
    ['en', 'en'],
    ['de-DE', 'en'],
  ])('%s asks in %s', (current, lang) => {
    expect(briefingLanguage(current)).toBe(lang);
  });
});
