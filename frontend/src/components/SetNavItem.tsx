import { Icon } from './Icon';

export interface NavStatus {
  text: string;
  attention?: boolean;
}

/** One item of a page's section navigation (settings tabs, risk sections): icon, label, hint and status line. */
export function SetNavItem({ icon, label, hint, status, current, onClick }: { icon: string; label: string; hint?: string; status: NavStatus | null; current?: boolean; onClick: () => void }) {
  return (
    <button type="button" className="vq-setnav__item" aria-current={current ? 'page' : undefined} onClick={onClick}>
      <span className="vq-setnav__icon">
        <Icon name={icon} size={16} />
      </span>
      <span className="vq-setnav__text">
        <span className="vq-setnav__label">{label}</span>
        {hint && <span className="vq-setnav__hint">{hint}</span>}
        {status && (
          <span className="vq-setnav__status" {...(status.attention ? { 'data-attention': '' } : {})}>
            {status.text}
          </span>
        )}
      </span>
    </button>
  );
}
