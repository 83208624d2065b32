import { cloneElement, useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type ReactElement, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

export type Side = 'top' | 'bottom' | 'left' | 'right';
export type Align = 'start' | 'center' | 'end';

// Shared across tooltips: an open one, or one closed less than 400 ms ago, makes the next instant.
let openCount = 0;
let lastClosed = 0;

interface Props {
  content: ReactNode;
  side?: Side;
  align?: Align;
  children: ReactElement<Record<string, unknown>>;
  disabled?: boolean;
}

export function Tooltip({ content, side = 'top', align = 'center', children, disabled }: Props) {
  const id = useId();
  const anchor = useRef<HTMLElement | null>(null);
  const tip = useRef<HTMLDivElement | null>(null);
  const timer = useRef<number | undefined>(undefined);
  const [shown, setShown] = useState(false);
  const [instant, setInstant] = useState(false);
  const [pos, setPos] = useState<{ left: number; top: number; side: Side }>({ left: -9999, top: -9999, side });

  const show = useCallback(() => {
    window.clearTimeout(timer.current);
    // a trigger whose own popover is open keeps its tip away: the tip would cover the popover
    if (anchor.current?.getAttribute('aria-expanded') === 'true') return;
    const now = openCount > 0 || Date.now() - lastClosed < 400;
    setInstant(now);
    if (now) setShown(true);
    else timer.current = window.setTimeout(() => setShown(true), 300);
  }, []);
  const hide = useCallback(() => {
    window.clearTimeout(timer.current);
    setShown((s) => {
      if (s) lastClosed = Date.now();
      return false;
    });
  }, []);

  useEffect(() => {
    if (!shown) return;
    openCount += 1;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && hide();
    document.addEventListener('keydown', onKey);
    return () => {
      openCount -= 1;
      document.removeEventListener('keydown', onKey);
    };
  }, [shown, hide]);

  const expanded = children.props['aria-expanded'] === true || children.props['aria-expanded'] === 'true';
  useEffect(() => {
    if (expanded) hide();
  }, [expanded, hide]);

  useLayoutEffect(() => {
    if (!shown || !anchor.current || !tip.current) return;
    const a = anchor.current.getBoundingClientRect();
    const t = tip.current.getBoundingClientRect();
    const gap = 6;
    const margin = 8;
    let s = side;
    if (s === 'top' && a.top - gap - t.height < margin) s = 'bottom';
    else if (s === 'bottom' && a.bottom + gap + t.height > window.innerHeight - margin) s = 'top';
    let left: number;
    let top: number;
    if (s === 'top' || s === 'bottom') {
      top = s === 'top' ? a.top - gap - t.height : a.bottom + gap;
      left = align === 'start' ? a.left : align === 'end' ? a.right - t.width : a.left + a.width / 2 - t.width / 2;
    } else {
      left = s === 'left' ? a.left - gap - t.width : a.right + gap;
      top = align === 'start' ? a.top : align === 'end' ? a.bottom - t.height : a.top + a.height / 2 - t.height / 2;
    }
    left = Math.min(Math.max(left, margin), window.innerWidth - margin - t.width);
    top = Math.min(Math.max(top, margin), window.innerHeight - margin - t.height);
    setPos({ left, top, side: s });
  }, [shown, side, align]);

  if (content === null || content === undefined || content === '') return children;

  const handlers = {
    onMouseEnter: show,
    onMouseLeave: hide,
    onFocus: show,
    onBlur: hide,
    onPointerDown: hide,
  };
  const childDisabled = Boolean(children.props.disabled);
  const trigger = childDisabled ? (
    <span
      className="vq-tip-anchor"
      data-proxy=""
      tabIndex={0}
      ref={(el) => {
        anchor.current = el;
      }}
      aria-describedby={shown ? id : undefined}
      {...handlers}
    >
      {children}
    </span>
  ) : (
    cloneElement(children, {
      ref: (el: HTMLElement | null) => {
        anchor.current = el;
      },
      'aria-describedby': shown ? id : undefined,
      ...handlers,
    })
  );

  return (
    <>
      {trigger}
      {!disabled &&
        shown &&
        createPortal(
          <div
            ref={tip}
            id={id}
            role="tooltip"
            className="vq-tip"
            data-shown=""
            data-side={pos.side}
            data-align={align}
            {...(instant ? { 'data-instant': '' } : {})}
            style={{ left: pos.left, top: pos.top }}
          >
            {content}
          </div>,
          document.body,
        )}
    </>
  );
}
