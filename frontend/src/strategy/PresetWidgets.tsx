// Shared preset pieces: evidence chip, verdict badge, reason list, the launch flow, the meta line and the reads.
import { Fragment, useEffect, useState, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { formatSignedPercent } from '../i18n/format';
import { StatusPill } from '../components/controls';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { navigate } from '../router/router';
import { pathWithQuery } from '../router/routes';
import { strategyErrorText } from '../bots/strategyErrors';
import * as cmd from '../lib/commands';
import {
  codeText, formatDay, presetEvidence, presetKind, presetName, testSplit, type PresetsStatus, type StrategyPreset,
} from './presets';

export function PresetEvidenceChip({ preset, bare }: { preset: StrategyPreset; bare?: boolean }) {
  const { t, locale } = useI18n();
  const split = testSplit(preset);
  const pill =
    presetEvidence(preset) === 'proven' ? (
      <StatusPill status="ok" text={t('strategy.preset.evidence.proven')} tip={t('strategy.preset.evidence.provenTip')} />
    ) : (
      <StatusPill
        status="underReview"
        text={
          !bare && split
            ? t('strategy.preset.evidence.experimentalResult', { mean: formatSignedPercent(split.meanPerBotMonthPct, locale) })
            : t('strategy.preset.evidence.experimental')
        }
        tip={t('strategy.preset.evidence.experimentalTip')}
      />
    );
  return <span className="vq-evidence">{pill}</span>;
}

export function PresetVerdictBadge({ preset }: { preset: StrategyPreset }) {
  const { t, locale } = useI18n();
  if (preset.verdict !== 'presetReady') return <StatusPill status="error" text={t('strategy.preset.verdicts.failed')} />;
  const r = preset.history?.recheck;
  if (r)
    return (
      <StatusPill
        status="underReview"
        text={t('strategy.preset.verdicts.underReview', { end: formatDay(r.testWindowEnd, locale), date: formatDay(r.nextRead, locale) })}
      />
    );
  return <StatusPill status="ok" text={t('strategy.preset.verdicts.presetReady')} />;
}

export function PresetReasonList({ preset }: { preset: StrategyPreset }) {
  const { t, exists } = useI18n();
  return (
    <ul className="vq-reasons">
      {preset.failReasons.map((r) => (
        <li key={r}>{codeText(`strategy.preset.reason.${r}`, t, exists)}</li>
      ))}
    </ul>
  );
}
export const presetReasonList = (preset: StrategyPreset) => <PresetReasonList preset={preset} />;

export function usePresetLaunch(before?: () => void, symbol?: string): { launch: (p: StrategyPreset) => void; dialog: ReactNode; held: boolean } {
  const { t, exists } = useI18n();
  const [held, setHeld] = useState<StrategyPreset | null>(null);
  const go = (p: StrategyPreset) => {
    before?.();
    navigate(pathWithQuery(`/bots/${presetKind(p)}/new`, { preset: p.id, symbol }));
  };
  const launch = (p: StrategyPreset) => (p.verdict === 'presetReady' ? go(p) : setHeld(p));
  const dialog = (
    <ConfirmDialog
      open={held !== null}
      danger
      title={held ? t('strategy.preset.failedConfirm.title', { name: presetName(held, t, exists) }) : ''}
      body={
        held && (
          <>
            <p>{t('strategy.preset.failedConfirm.body')}</p>
            <PresetReasonList preset={held} />
            <p className="vq-muted">{t('strategy.preset.failedConfirm.hint')}</p>
          </>
        )
      }
      confirmLabel={t('strategy.preset.failedConfirm.confirm')}
      onCancel={() => setHeld(null)}
      onConfirm={() => {
        const p = held;
        setHeld(null);
        if (p) go(p);
      }}
    />
  );
  return { launch, dialog, held: held !== null };
}

export interface MetaItem {
  key?: string;
  text: ReactNode;
  warn?: boolean;
}

export function MetaLine({ items, aside, className }: { items: MetaItem[]; aside?: ReactNode; className?: string }) {
  return (
    <p className={`vq-metaline${className ? ` ${className}` : ''}`}>
      {items.map((it, i) => (
        <Fragment key={it.key ?? (typeof it.text === 'string' ? it.text : i)}>
          {i > 0 && <span aria-hidden="true"> · </span>}
          <span data-tone={it.warn ? 'warn' : undefined}>{it.text}</span>
        </Fragment>
      ))}
      {aside}
    </p>
  );
}

/** The built-in presets, read once per visit and again when the language changes. */
export function usePresets(): { presets: StrategyPreset[] | null; error: string | null } {
  const i18n = useI18n();
  const [state, setState] = useState<{ presets: StrategyPreset[] | null; error: string | null }>({ presets: null, error: null });
  useEffect(() => {
    let live = true;
    cmd.strategy_presets().then(
      (list) => live && setState({ presets: list, error: null }),
      (e: unknown) => live && setState({ presets: null, error: strategyErrorText(i18n, e, 'storeReadFailed') }),
    );
    return () => {
      live = false;
    };
  }, [i18n.language]);
  return state;
}

/** The ghost track; a failure only sets the flag. */
export function usePresetsLive(): { status: PresetsStatus | null; failed: boolean } {
  const [state, setState] = useState<{ status: PresetsStatus | null; failed: boolean }>({ status: null, failed: false });
  useEffect(() => {
    let live = true;
    cmd.presets_live().then(
      (s) => live && setState({ status: s as PresetsStatus, failed: false }),
      () => live && setState({ status: null, failed: true }),
    );
    return () => {
      live = false;
    };
  }, []);
  return state;
}
