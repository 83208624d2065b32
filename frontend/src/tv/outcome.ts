// Texts of the outcome strings of alert-driven bots ("code" or "code|detail…"), shared by the
// TradingView tab and the Pine bot page.

export interface OutcomeTexts {
  t: (key: string, values?: Record<string, string | number>) => string;
  exists: (key: string) => boolean;
  errorText: (s: string) => string;
}

// Outcomes whose detail is itself an outcome string.
const chained = new Set(['livePending', 'tvFlipCloseFailed', 'tvFlipOpenRefused']);
// Outcomes whose detail names the bot holding the pair.
const holderCodes = new Set(['tvCloseNotOwn', 'tvSymbolHeldBy']);
// Outcomes read as a success in the results tables.
const fine = new Set(['received', 'opened', 'closed', 'flipped', 'tvTestOnly']);

export function splitOutcome(outcome: string): { code: string; detail: string; parts: string[] } {
  const parts = outcome.split('|');
  return { code: parts[0].trim(), detail: parts.slice(1).join('|'), parts: parts.slice(1) };
}

/** "strategy" is the DCA and grid bots; a bot kind reads as its name. */
export function holderName(detail: string, tx: OutcomeTexts): string {
  if (detail === 'strategy') return tx.t('settings.tv.holderStrategy');
  const kind = `bots.kind.${detail}`;
  return tx.exists(kind) ? tx.t(kind) : detail;
}

/** The refusal, skip and error texts every alert-driven outcome falls back on. */
export function refusalText(outcome: string, tx: OutcomeTexts): string {
  const { code, detail } = splitOutcome(outcome);
  for (const prefix of ['positions.newTrade.refusal.', 'signalsPage.take.refusal.']) {
    const key = prefix + code;
    if (tx.exists(key)) return tx.t(key, { detail });
  }
  const skip = `bots.skipReasons.${code}`;
  if (tx.exists(skip)) {
    const vetoId = detail.includes('|') ? detail.slice(detail.lastIndexOf('|') + 1) : detail;
    const veto = tx.exists(`bots.vetoReason.${vetoId}`) ? tx.t(`bots.vetoReason.${vetoId}`) : tx.errorText(vetoId);
    const count = detail.includes('|') ? detail.slice(0, detail.indexOf('|')) : '';
    return tx.t(skip, { detail, veto, count });
  }
  return tx.errorText(outcome);
}

/** The text of a TradingView alert's outcome. */
export function tvOutcomeText(outcome: string, tx: OutcomeTexts): string {
  const { code, detail, parts } = splitOutcome(outcome);
  const key = `settings.tv.outcome.${code}`;
  if (code === 'tvBelowSymbolMinimum') {
    const [symbol = '', min = '', size = '', max = ''] = parts;
    return tx.t(key, { symbol, min, size, max });
  }
  if (tx.exists(key)) {
    if (chained.has(code) && detail !== '') return `${tx.t(key)} · ${tvOutcomeText(detail, tx)}`;
    return tx.t(key, { detail: holderCodes.has(code) ? holderName(detail, tx) : detail });
  }
  return refusalText(outcome, tx);
}

/** Whether an outcome is shown in the falling tone. */
export function outcomeFalls(outcome: string): boolean {
  return !fine.has(splitOutcome(outcome).code);
}
