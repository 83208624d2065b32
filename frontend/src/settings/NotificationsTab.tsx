import { useMemo } from 'react';
import { useI18n } from '../i18n';
import { Button, Panel } from '../components/controls';
import type { Category } from '../shell/alerts';
import { notifyStore, shownCount, useNotifyPrefs } from './notifyPrefs';
import { useAlertList } from '../shell/alertList';
import { TelegramCard } from './TelegramCard';

const cards: { id: string; rows: [Category, 'danger' | 'warn' | 'info'][] }[] = [
  { id: 'safety', rows: [['killSwitch', 'danger'], ['portfolioRisk', 'danger'], ['stopLoss', 'warn'], ['vaultAutoLock', 'info']] },
  { id: 'bots', rows: [['botError', 'danger'], ['budget', 'warn'], ['dealClosed', 'info']] },
  { id: 'market', rows: [['streamDown', 'warn'], ['regime', 'warn']] },
];

export function NotificationsTab() {
  const { t } = useI18n();
  const { prefs, blocked } = useNotifyPrefs();
  const alerts = useAlertList();
  const counts = useMemo(() => {
    const m = new Map<string, number>();
    for (const a of alerts) m.set(a.category, (m.get(a.category) ?? 0) + 1);
    return m;
  }, [alerts]);
  const allOn = shownCount(prefs) === 9;

  return (
    <div className="vq-setcol">
      <Panel
        title={t('settings.notify.title')}
        aside={
          <Button variant="secondary" size="sm" disabled={allOn} onClick={() => notifyStore.showAll()}>
            {t('settings.notify.showAll')}
          </Button>
        }
      >
        <p className="vq-muted">{t('settings.notify.intro')}</p>
        {blocked && <p className="vq-error">{t('settings.notify.blocked')}</p>}
      </Panel>
      {cards.map((card) => (
        <Panel key={card.id} title={t(`settings.notify.cards.${card.id}`)}>
          <div className="vq-notify">
            {card.rows.map(([cat, sev]) => {
              const on = prefs[cat] !== false;
              const count = counts.get(cat) ?? 0;
              const nameId = `vq-notify-${cat}`;
              return (
                <div key={cat} className="vq-notify__row" {...(on ? {} : { 'data-off': '' })}>
                  <span className="vq-notify__sev" data-severity={sev}>{t(`settings.notify.severity.${sev}`)}</span>
                  <span className="vq-notify__text">
                    <span className="vq-notify__name" id={nameId}>{t(`settings.notify.cat.${cat}.name`)}</span>
                    <span className="vq-notify__desc">{t(`settings.notify.cat.${cat}.desc`)}</span>
                    {!on && <span className="vq-notify__off">{t('settings.notify.offNote')}</span>}
                  </span>
                  <span className="vq-notify__count" {...(count > 0 ? { 'data-active': '' } : {})}>
                    {t('settings.notify.now', { count })}
                  </span>
                  <input
                    type="checkbox"
                    role="switch"
                    className="vq-switch"
                    aria-labelledby={nameId}
                    checked={on}
                    onChange={(e) => notifyStore.set(cat, e.target.checked)}
                  />
                </div>
              );
            })}
          </div>
        </Panel>
      ))}
      <TelegramCard />
    </div>
  );
}
