// The setups (signal combos) a bot may trade; none ticked means all.
import { useEffect, useState } from 'react';
import { useI18n } from '../i18n';
import { formatNumber } from '../i18n/format';
import { Chip } from '../components/controls';
import { Tooltip } from '../components/Tooltip';
import * as cmd from '../lib/commands';
import { DataTable } from '../widgets/DataTable';
import { Section } from '../widgets/widgets';

type Combo = cmd.Combo;
type ComboRecord = Combo['live'];

const stateTone: Record<string, 'success' | 'neutral' | 'danger'> = { best: 'success', candidate: 'neutral', disabled: 'danger' };

export function SetupPicker({ selected, onChange, locked }: { selected: string[]; onChange: (ids: string[]) => void; locked: boolean }) {
  const { t, locale, errorMessage } = useI18n();
  const [combos, setCombos] = useState<Combo[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    cmd.combo_catalog().then(
      (v) => alive && setCombos(v),
      (e) => alive && setError(errorMessage(e, t('bots.comboLoadFailed'))),
    );
    return () => {
      alive = false;
    };
  }, []);

  const toggle = (id: string) => {
    if (locked) return;
    onChange(selected.includes(id) ? selected.filter((x) => x !== id) : [...selected, id]);
  };
  const count = selected.length === 0 ? t('bots.comboAll') : combos ? `${selected.length} / ${combos.length}` : String(selected.length);
  const record = (r: ComboRecord | undefined) =>
    !r?.n ? (
      <Tooltip content={t('bots.comboNoSample')}>
        <span>—</span>
      </Tooltip>
    ) : (
      `${formatNumber((r.winRate ?? 0) * 100, locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 })}% ${t('bots.comboOfN', { n: r.n })}`
    );

  return (
    <Section title={t('bots.comboWhitelist')} count={count} level={3}>
      {error ? (
        <p className="vq-error">{error}</p>
      ) : (
        <DataTable<Combo>
          label={t('bots.comboWhitelist')}
          compact
          loading={combos === null}
          rows={combos ?? []}
          rowKey={(c) => c.id}
          selected={(c) => selected.includes(c.id)}
          onActivate={(c) => toggle(c.id)}
          columns={[
            {
              id: 'pick', header: '', keep: true,
              cell: (c) => <input type="checkbox" aria-label={c.name} checked={selected.includes(c.id)} disabled={locked} onChange={() => toggle(c.id)} />,
            },
            { id: 'name', header: t('table.name'), keep: true, cell: (c) => <span title={c.sequenceHuman}>{c.name}</span> },
            {
              id: 'state', header: t('table.state'), priority: 2,
              cell: (c) => (c.status ? <Chip tone={stateTone[c.status] ?? 'neutral'}>{t(`bots.comboStatus.${c.status}`, { defaultValue: c.status })}</Chip> : '—'),
            },
            { id: 'live', header: t('bots.comboLive'), tip: t('bots.comboRecordCaution'), numeric: true, priority: 2, cell: (c) => record(c.live) },
            { id: 'backtest', header: t('bots.comboBacktest'), tip: t('bots.comboRecordCaution'), numeric: true, priority: 3, cell: (c) => record(c.backtest) },
          ]}
        />
      )}
    </Section>
  );
}
