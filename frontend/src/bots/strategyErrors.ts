// Error strings of the strategy commands ("code|detail|…") as texts of the current language.
import type { TextSource } from '../lib/errors';
import type { StrategyRisk } from '../lib/commands';

export function strategyErrorText(tr: TextSource, rejection: unknown, defaultCode: string): string {
  const raw =
    typeof rejection === 'string' && rejection.trim() !== ''
      ? rejection
      : typeof rejection === 'object' && rejection !== null && typeof (rejection as { message?: unknown }).message === 'string' && (rejection as { message: string }).message !== ''
        ? (rejection as { message: string }).message
        : defaultCode;
  const pieces = raw.split('|');
  const code = pieces[0].trim();
  if (code === 'budgetCapReached' && pieces.length >= 4)
    return tr.t('strategy.errors.budgetCapDetail', { free: pieces[2].trim(), limit: pieces[3].trim() });
  const key = `strategy.errors.${code}`;
  return tr.exists(key) ? tr.t(key, { detail: (pieces[1] ?? '').trim() }) : raw;
}

export interface BudgetFigures {
  capAmount: number;
  free: number;
  breakerAmount: number;
  drop: number;
  meter: number | null; // drop / breaker amount, clamped; null without a breaker amount
}

const n = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);

/** The budget cap and portfolio breaker figures of the strategy risk view. */
export function budgetFigures(
  v: Pick<StrategyRisk, 'balance' | 'budgetCapPct' | 'reservedBudget' | 'breakerBudget' | 'portfolioDdPct' | 'peakPnlQuote' | 'pnlQuote'>,
): BudgetFigures {
  const capAmount = (n(v.balance) * n(v.budgetCapPct)) / 100;
  const breakerAmount = (n(v.breakerBudget) * n(v.portfolioDdPct)) / 100;
  const drop = n(v.peakPnlQuote) - n(v.pnlQuote);
  return {
    capAmount,
    free: Math.max(0, capAmount - n(v.reservedBudget)),
    breakerAmount,
    drop,
    meter: breakerAmount > 0 ? Math.min(1, Math.max(0, drop / breakerAmount)) : null,
  };
}
