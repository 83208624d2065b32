// Real exchange accounts: one card per keyed exchange, read every 15 s, with real reduce-only closes.
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n';
import { formatNumber, formatPrice, formatSigned, toneOf } from '../i18n/format';
import { Button, Chip, FactList, Panel } from '../components/controls';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Section, useTick } from '../widgets/widgets';
import { useDesk, exchangeName } from '../desk/DeskProvider';
import { call } from '../lib/shell';
import { closesWait } from './model';

import type { Account, AccountRow } from '../lib/commands';

type Ask = { kind: 'one'; row: AccountRow } | { kind: 'all'; count: number };

/** The account read at mount and 15 s after each answer; a failed read keeps the last figures. */
export function useAccount(exchangeId: string) {
  const [account, setAccount] = useState<Account | null>(null);
  const [lastOkAt, setLastOkAt] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const { t, errorMessage } = useI18n();
  const alive = useRef(true);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const read = (): Promise<void> => {
    clearTimeout(timer.current);
    return call('exchange_account', { exchangeId }).then(
      (a) => {
        if (!alive.current) return;
        setAccount(a);
        setLastOkAt(Date.now());
        setError(null);
        timer.current = setTimeout(read, 15_000);
      },
      (e) => {
        if (!alive.current) return;
        setError(errorMessage(e, t('positions.exchange.readFailed')));
        timer.current = setTimeout(read, 15_000);
      },
    );
  };
  useEffect(() => {
    alive.current = true;
    void read();
    return () => {
      alive.current = false;
      clearTimeout(timer.current);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [exchangeId]);
  return { account, lastOkAt, error, read };
}

export function AccountCard({ exchangeId }: { exchangeId: string }) {
  const { t, locale, errorMessage } = useI18n();
  const d = useDesk();
  const acct = useAccount(exchangeId);
  const now = useTick(5000);
  const [ask, setAsk] = useState<Ask | null>(null);
  const [closing, setClosing] = useState<string | null>(null);
  const [closeError, setCloseError] = useState<string | null>(null);
  const name = exchangeName(d.catalog.exchanges, exchangeId);
  const a = acct.account;
  const waiting = a !== null && closesWait(acct.lastOkAt, now);
  const usdt = (x: number | null) => `${formatNumber(x, locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 })}\u00a0USDT`;

  const close = async (what: Ask) => {
    setAsk(null);
    setClosing(what.kind === 'all' ? '*' : what.row.symbol);
    setCloseError(null);
    try {
      if (what.kind === 'all') await call('exchange_close_all', { exchangeId, confirmation: 'CLOSE' });
      else await call('exchange_close_position', { exchangeId, symbol: what.row.symbol, confirmation: 'CLOSE' });
    } catch (e) {
      setCloseError(errorMessage(e, t('positions.closeFailed')));
    }
    await acct.read();
    setClosing(null);
  };

  let body;
  if (!a) body = acct.error ? <p className="vq-error">{acct.error}</p> : <p className="vq-muted">{t('dashboard.loading')}</p>;
  else {
    const rows = a.positions ?? [];
    const busy = closing !== null || waiting;
    body = (
      <>
        {acct.error && (
          <p className="vq-error" role="status">
            {t('positions.exchange.stale')} · {acct.error}
          </p>
        )}
        {acct.lastOkAt !== null && <p className="vq-muted">{t('positions.exchange.updated', { time: new Date(acct.lastOkAt).toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit', second: '2-digit' }) })}</p>}
        <FactList
          facts={[
            { label: t('positions.exchange.wallet'), value: usdt(a.totalWalletBalance) },
            { label: t('positions.exchange.available'), value: usdt(a.availableBalance) },
            {
              label: t('positions.exchange.unrealized'),
              value: `${(a.totalUnrealizedPnl ?? 0) >= 0 ? '+' : ''}${usdt(a.totalUnrealizedPnl)}`,
              tone: (a.totalUnrealizedPnl ?? 0) >= 0 ? 'up' : 'down',
            },
          ]}
        />
        <Section
          title={t('positions.exchange.openPositions')}
          count={rows.length}
          level={3}
          aside={
            rows.length > 0 && (
              <Button variant="danger" size="xs" disabled={busy} busy={closing === '*'} onClick={() => setAsk({ kind: 'all', count: rows.length })}>
                {closing === '*' ? t('positions.closing') : t('positions.exchange.closeAll')}
              </Button>
            )
          }
        >
          {rows.length === 0 ? (
            <p className="vq-muted">{t('positions.exchange.noOpen')}</p>
          ) : (
            <ul className="vq-acctpanel__rows">
              {rows.map((r) => (
                <li key={r.symbol} className="vq-acctpanel__row tabular">
                  <span aria-hidden="true">{r.positionAmt > 0 ? '▲' : '▼'}</span>
                  <span>{r.symbol}</span>
                  <span>{formatNumber(Math.abs(r.positionAmt), locale, { maximumFractionDigits: 8 })}</span>
                  <span>@ {formatPrice(r.entryPrice, locale)}</span>
                  <span data-tone={toneOf(r.unrealizedPnl)}>{formatSigned(r.unrealizedPnl, locale, 2)}</span>
                  <Button variant="danger" size="xs" disabled={busy} busy={closing === r.symbol} onClick={() => setAsk({ kind: 'one', row: r })}>
                    {closing === r.symbol ? t('positions.closing') : t('positions.close')}
                  </Button>
                </li>
              ))}
            </ul>
          )}
          <p className="vq-muted">{t('positions.exchange.closeNote')}</p>
        </Section>
        {waiting && <p className="vq-warntext" role="status">{t('positions.snapshotOld')}</p>}
        {closeError && <p className="vq-error" role="alert">{closeError}</p>}
      </>
    );
  }
  return (
    <Panel title={t('positions.exchange.account')} aside={<Chip>{name}</Chip>}>
      <div className="vq-acctpanel" data-exchange={exchangeId}>{body}</div>
      <ConfirmDialog
        open={ask !== null}
        live
        danger
        word="CLOSE"
        title={ask?.kind === 'one' ? `${t('positions.close')} ${ask.row.symbol}` : t('positions.exchange.closeAllTitle', { exchange: name })}
        body={
          ask?.kind === 'one'
            ? t('positions.closeOneBody', { size: formatNumber(Math.abs(ask.row.positionAmt), locale, { maximumFractionDigits: 8 }), symbol: ask.row.symbol })
            : t('positions.closeAllBody', { count: ask?.kind === 'all' ? ask.count : 0 })
        }
        confirmLabel={t('positions.close')}
        onConfirm={() => ask && void close(ask)}
        onCancel={() => setAsk(null)}
      />
    </Panel>
  );
}
