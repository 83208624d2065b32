// Start or Stop of a signal, TradingView or Pine bot row: a start sends the saved settings back unchanged.
import { useI18n } from '../i18n';
import { Button } from '../components/controls';
import { useRunning } from '../components/useRunning';
import { useDesk } from '../desk/DeskProvider';
import { startBlockTextKey, type BotRow } from './model';

export function BotRowActions({ row }: { row: BotRow }) {
  const { t } = useI18n();
  const d = useDesk();
  const [acting, track] = useRunning<'stop' | 'start'>();
  if (row.running)
    return (
      <Button variant="secondary" size="xs" disabled={d.desk.busy} busy={acting === 'stop'} onClick={() => void track('stop', d.desk.stop(row.kind))}>
        {t('bots.stop')}
      </Button>
    );
  const block = row.startBlockKey ? t(startBlockTextKey(row.startBlockKey)) : undefined;
  return (
    <Button
      size="xs"
      disabled={d.desk.busy || block !== undefined}
      busy={acting === 'start'}
      disabledReason={block}
      onClick={() => row.config && void track('start', d.desk.configureAndStart({ ...row.config, kind: row.kind }))}
    >
      {t('bots.start')}
    </Button>
  );
}
