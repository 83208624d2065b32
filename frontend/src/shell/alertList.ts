// The current alert list, before the display preferences: the bell, the dashboard and the settings counts read it.
import { useMemo } from 'react';
import { useI18n } from '../i18n';
import { useDesk } from '../desk/DeskProvider';
import { autoLockStamp, useNow, useStore } from '../desk/modules';
import { deriveAlerts, type Alert } from './alerts';

export function useAlertList(at?: number): Alert[] {
  const { t, exists, errorText } = useI18n();
  const d = useDesk();
  const stamp = useStore(autoLockStamp);
  const ticked = useNow(30_000);
  const now = at ?? ticked;
  return useMemo(
    () =>
      deriveAlerts(
        {
          loaded: d.desk.loaded, status: d.desk.status, risk: d.risk.state, foreignFill: d.foreignFill,
          strategyRisk: d.strategy.risk, deskError: d.desk.error, feedLoaded: d.feed.loaded, stream: d.feed.health,
          riskView: d.riskView.snapshot, trades: d.pnl.trades, strategyPnl: d.strategy.pnl, strategies: d.strategy.bots,
          autoLockStamp: stamp, now,
        },
        { t, exists, errorText },
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [d, stamp, now, t],
  );
}
