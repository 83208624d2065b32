// The paper book under a BTC fall of 20 %, before and after a candidate trade or strategy.
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n';
import { DASH, formatFixed, formatSigned, toneOf } from '../i18n/format';
import { Chip, FactList, Panel } from '../components/controls';
import { Link } from '../router/Link';
import { call } from '../lib/shell';
import type { Args, Reply } from '../lib/shell';

type WhatIf = Reply<'riskview_whatif'>;
type Book = NonNullable<WhatIf['before']>;

export function WhatIfCard({ candidate, tradeCandidate }: { candidate: Args<'riskview_whatif'>['candidate']; tradeCandidate?: boolean }) {
  const { t, locale, exists, errorMessage, errorText } = useI18n();
  const [reply, setReply] = useState<WhatIf | null>(null);
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);
  const key = JSON.stringify(candidate);
  useEffect(() => {
    const mine = ++seq.current;
    const timer = setTimeout(() => {
      call('riskview_whatif', { candidate }).then(
        (r) => {
          if (mine !== seq.current) return;
          setReply(r);
          setError(null);
        },
        (e) => {
          if (mine !== seq.current) return;
          setError(errorMessage(e, t('whatIf.failed')));
        },
      );
    }, 400);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  const title = t('whatIf.title');
  const side = (b: Book | null | undefined) => {
    if (!b) return t('whatIf.unavailable');
    if (b.included === 0) return t('whatIf.noExposures');
    const pct = typeof b.pctOfCapital === 'number' ? `${formatSigned(b.pctOfCapital, locale, 1)}%` : DASH;
    return `${formatSigned(b.pnl, locale, 2)}\u00a0USDT · ${pct}`;
  };
  const codeText = (c: string) => (exists(`riskview.errors.${c}`) ? t(`riskview.errors.${c}`) : errorText(c));
  const beta = reply?.candidateBeta?.beta;
  return (
    <Panel title={title} aside={reply?.sample ? <Chip tone="warn">{t('whatIf.sample')}</Chip> : undefined}>
      <div className="vq-whatif">
        {error ? (
          <p className="vq-error">{error}</p>
        ) : !reply ? (
          <p className="vq-muted">{t('whatIf.computing')}</p>
        ) : (
          <>
            <p>{t('whatIf.line', { before: side(reply.before), after: side(reply.after) })}</p>
            <FactList
              facts={[
                {
                  label: t(tradeCandidate ? 'whatIf.thisTrade' : 'whatIf.thisBot'),
                  value: reply.candidatePnl === null ? DASH : `${formatSigned(reply.candidatePnl, locale, 2)}\u00a0USDT`,
                  tone: reply.candidatePnl !== null && reply.candidatePnl < 0 ? 'down' : reply.candidatePnl === null ? undefined : toneOf(reply.candidatePnl),
                },
                { label: t('whatIf.beta'), value: formatFixed(typeof beta === 'number' ? beta : null, locale, 2) },
              ]}
            />
            {reply.error && <p className="vq-muted">{codeText(reply.error)}</p>}
            {(reply.before?.excluded ?? 0) > 0 && <p className="vq-muted">{t('whatIf.excluded', { count: reply.before!.excluded })}</p>}
          </>
        )}
        <Link to="/risk?s=portfolio" className="vq-link">{title}</Link>
      </div>
    </Panel>
  );
}
