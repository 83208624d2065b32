// Focus that an action takes away (its control disabled while the action runs, or gone once it is done) comes back
// to the control when it is enabled again, else goes to the message or heading the action produced; it never stays
// on the page body, where a keyboard user would have to start again from the top.
//
// Only a busy control is waited for: one marked aria-busy="true" by its page while its action runs, or inside a
// form or card so marked. One that is disabled and not busy may stay so for good ("Stop all bots" once nothing
// runs), and focus moves on from it as from a removed one.
const MESSAGES = '[role="alert"], [role="status"]';
const HEADINGS = '.vq-pagehead__title, h1';
const MODAL = '[aria-modal="true"]';

const shown = (el: Element) => el.getClientRects().length > 0 && !el.closest('[inert], [aria-hidden="true"]');
const text = (el: Element) => (el.textContent ?? '').trim();

/** Where focus goes once the control that held it is gone: a message shown since it was pressed, else the heading. */
export function landing(root: ParentNode, before: ReadonlyMap<Element, string>): HTMLElement | null {
  const produced = [...root.querySelectorAll<HTMLElement>(MESSAGES)].filter(
    (m) => shown(m) && text(m) !== '' && before.get(m) !== text(m),
  );
  if (produced.length > 0) return produced[produced.length - 1];
  return [...root.querySelectorAll<HTMLElement>(HEADINGS)].find(shown) ?? null;
}

/** Installs the keeper on a document; answers its removal. */
export function keepFocus(doc: Document = document): () => void {
  // the element that last took focus, unless a pointer press chose where focus goes since
  let last: HTMLElement | null = null;
  // the control that opened the modal dialog focus is in: the dialog's action is that control's action
  let opener: HTMLElement | null = null;
  let before = new Map<Element, string>();
  let timer: ReturnType<typeof setTimeout> | null = null;

  const onFocusIn = (e: FocusEvent) => {
    const el = e.target instanceof HTMLElement ? e.target : null;
    const modal = (x: HTMLElement | null) => Boolean(x?.closest(MODAL));
    if (modal(el) && !modal(last)) opener = last;
    else if (!modal(el)) opener = null;
    last = el;
  };
  const onPointer = () => {
    last = null;
    opener = null;
  };
  // the messages on screen when a control is used: a later one is what the action produced
  const onUse = () => {
    before = new Map([...doc.querySelectorAll(MESSAGES)].map((m) => [m, text(m)]));
  };
  const check = () => {
    timer = null;
    const active = doc.activeElement;
    if (!last || (active && active !== doc.body && active !== doc.documentElement)) return;
    // a modal dialog places focus itself
    if (doc.querySelector(MODAL)) return;
    // a closed dialog hands focus back to its opener, which its action may have disabled meanwhile
    const control = !last.isConnected && opener ? opener : last;
    if (control.isConnected && shown(control)) {
      if (!control.matches(':disabled')) {
        control.focus({ preventScroll: true });
        return;
      }
      // busy itself, or inside a busy form or card (a field whose Enter submitted it)
      if (control.closest('[aria-busy="true"]')) return;
    }
    const to = landing(doc, before);
    if (!to) return;
    if (!to.hasAttribute('tabindex')) to.tabIndex = -1;
    to.focus({ preventScroll: true });
    last = to;
    opener = null;
  };
  const schedule = () => {
    if (!last || timer !== null) return;
    // after the page has drawn the action's outcome and any dialog has given focus back
    timer = setTimeout(check, 50);
  };

  const observer = new MutationObserver(schedule);
  observer.observe(doc.documentElement, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['disabled', 'aria-busy', 'hidden', 'inert', 'aria-hidden'],
  });
  doc.addEventListener('focusin', onFocusIn);
  doc.addEventListener('focusout', schedule);
  doc.addEventListener('pointerdown', onPointer, true);
  doc.addEventListener('click', onUse, true);
  doc.addEventListener('keydown', onUse, true);
  return () => {
    observer.disconnect();
    if (timer !== null) clearTimeout(timer);
    doc.removeEventListener('focusin', onFocusIn);
    doc.removeEventListener('focusout', schedule);
    doc.removeEventListener('pointerdown', onPointer, true);
    doc.removeEventListener('click', onUse, true);
    doc.removeEventListener('keydown', onUse, true);
  };
}
