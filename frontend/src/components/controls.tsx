import { useId, type ButtonHTMLAttributes, type InputHTMLAttributes, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { Icon } from './Icon';
import { Tooltip, type Side } from './Tooltip';

type Variant = 'primary' | 'secondary' | 'ghost' | 'danger';
type Size = 'xs' | 'sm' | 'md';

interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: Variant;
  size?: Size;
  disabledReason?: string;
  reasonSide?: Side;
  /** Its own action is running: disabled meanwhile and marked busy, so that focus waits for it (focusKeeper). */
  busy?: boolean;
}

export function Button({ variant = 'primary', size = 'md', disabledReason, reasonSide = 'top', busy, className, type, ...rest }: ButtonProps) {
  const btn = (
    <button
      type={type ?? 'button'}
      className={`vq-btn vq-btn--${variant} vq-btn--${size}${className ? ` ${className}` : ''}`}
      {...rest}
      {...(busy ? { disabled: true, 'aria-busy': true } : {})}
    />
  );
  return rest.disabled && disabledReason ? (
    <Tooltip content={disabledReason} side={reasonSide}>
      {btn}
    </Tooltip>
  ) : (
    btn
  );
}

interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'children'> {
  label: string;
  icon: string;
  size?: Size;
  pressed?: boolean;
  side?: Side;
  children?: ReactNode;
}

export function IconButton({ label, icon, size = 'sm', pressed, side = 'bottom', className, children, ...rest }: IconButtonProps) {
  return (
    <Tooltip content={label} side={side}>
      <button
        type="button"
        aria-label={label}
        className={`vq-iconbtn vq-iconbtn--${size}${className ? ` ${className}` : ''}`}
        {...(pressed ? { 'data-pressed': '' } : {})}
        {...rest}
      >
        <Icon name={icon} />
        {children}
      </button>
    </Tooltip>
  );
}

export function InfoTip({ content, label, size = 'sm' }: { content: ReactNode; label: string; size?: 'sm' | 'md' }) {
  return (
    <Tooltip content={content}>
      <button type="button" className="vq-infotip" data-size={size} aria-label={label}>
        <Icon name="info" size={size === 'sm' ? 12 : 14} />
      </button>
    </Tooltip>
  );
}

/** `busy`: one of the card's actions is running (its controls are disabled meanwhile). */
export function Panel({ title, aside, tone, busy, children }: { title?: ReactNode; aside?: ReactNode; tone?: string; busy?: boolean; children?: ReactNode }) {
  return (
    <section className="vq-panel" data-tone={tone} aria-busy={busy || undefined}>
      {(title || aside) && (
        <div className="vq-panel__head">
          {title && <h2 className="vq-panel__title">{title}</h2>}
          {aside}
        </div>
      )}
      {children}
    </section>
  );
}

export interface Fact {
  label: ReactNode;
  value: ReactNode;
  info?: ReactNode;
  tone?: string;
}

export function FactList({ facts }: { facts: Fact[] }) {
  return (
    <dl className="vq-facts">
      {facts.map((f, i) => (
        <div className="vq-facts__row" key={i}>
          <dt>
            {f.label}
            {f.info && <InfoTip content={f.info} label={String(f.label)} />}
          </dt>
          <dd className="tabular" data-tone={f.tone}>
            {f.value}
          </dd>
        </div>
      ))}
    </dl>
  );
}

export function EmptyState({ title, detail, actions, tone }: { title: ReactNode; detail?: ReactNode; actions?: ReactNode; tone?: 'error' | 'pending' }) {
  return (
    <div className="vq-empty" data-tone={tone} role={tone === 'error' ? 'alert' : undefined}>
      <div className="vq-empty__title">{title}</div>
      {detail && <div className="vq-empty__detail">{detail}</div>}
      {actions && <div className="vq-empty__actions">{actions}</div>}
    </div>
  );
}

export type ChipTone = 'neutral' | 'paper' | 'live' | 'accent' | 'success' | 'warn' | 'danger' | 'error';

export function Chip({ tone = 'neutral', tip, children }: { tone?: ChipTone; tip?: ReactNode; children: ReactNode }) {
  const chip = (
    <span className="vq-chip" data-tone={tone}>
      {children}
    </span>
  );
  return tip ? <Tooltip content={tip}>{chip}</Tooltip> : chip;
}

export function PaperBadge() {
  const { t } = useI18n();
  return <Chip tone="paper" tip={t('common.simulatedBadgeTooltip')}>{t('states.paper')}</Chip>;
}

export function LiveBadge() {
  const { t } = useI18n();
  return <Chip tone="live" tip={t('common.realBadgeTooltip')}>{t('states.live')}</Chip>;
}

export function UntestedChip({ tip }: { tip: ReactNode }) {
  const { t } = useI18n();
  return <Chip tone="warn" tip={tip}>{t('bots.untested')}</Chip>;
}

export function RecalculatedChip({ tip }: { tip: ReactNode }) {
  const { t } = useI18n();
  return <Chip tone="warn" tip={tip}>{t('pnl.recalculated')}</Chip>;
}

/** Trade-origin badge of a signal bot's position; none for TradingView and Pine bots. */
export function OriginBadge({ signalId, botKind }: { signalId: string; botKind: string }) {
  const { t } = useI18n();
  if (botKind === 'tradingview' || botKind === 'pine') return null;
  return signalId.startsWith('manual-') ? (
    <Chip tone="accent" tip={t('bots.ownTradeBadgeTooltip')}>{t('bots.ownTradeBadge')}</Chip>
  ) : (
    <Chip tone="accent" tip={t('bots.manualBadgeTooltip')}>{t('bots.manualBadge')}</Chip>
  );
}

export const statusTones: Record<string, 'positive' | 'neutral' | 'waiting' | 'warning' | 'negative'> = {
  running: 'positive', connected: 'positive', ok: 'positive',
  stopped: 'neutral', idle: 'neutral', paused: 'neutral',
  armed: 'waiting', connecting: 'waiting',
  notConfigured: 'warning', needsSetup: 'warning', retrying: 'warning', closingOnly: 'warning', budget: 'warning', underReview: 'warning',
  error: 'negative', dead: 'negative', down: 'negative', killSwitch: 'negative', disconnected: 'negative',
};

export function StatusPill({ status, text, tip }: { status: string; text?: ReactNode; tip?: ReactNode }) {
  const { t } = useI18n();
  const pill = (
    <span className="vq-status" data-tone={statusTones[status] ?? 'neutral'}>
      <span className="vq-status__dot" aria-hidden="true" />
      {text ?? t(`status.${status}`)}
    </span>
  );
  return tip ? <Tooltip content={tip}>{pill}</Tooltip> : pill;
}

export function StatusDot({ tone, label }: { tone?: string; label?: string }) {
  return <span className="vq-statusdot" data-tone={tone} role={label ? 'img' : undefined} aria-label={label} />;
}

interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  label: ReactNode;
  info?: ReactNode;
  hint?: ReactNode;
}

export function TextField({ label, info, hint, id, ...rest }: TextFieldProps) {
  const auto = useId();
  const inputId = id ?? auto;
  return (
    <div className="vq-field">
      <div className="vq-field__labelrow">
        <label className="vq-field__label" htmlFor={inputId}>
          {label}
        </label>
        {info && <InfoTip content={info} label={String(label)} />}
      </div>
      <input id={inputId} className="vq-field__input" {...rest} />
      {hint && <div className="vq-field__hint">{hint}</div>}
    </div>
  );
}
