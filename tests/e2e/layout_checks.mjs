// Layout faults of the page as drawn, run inside the page (self-contained: Playwright sends its source):
//  - "cut": a text that reaches past the box of an element that clips or scrolls it sideways (an ellipsis, a
//    table wider than its box), or past the padding box of its own block;
//  - "broken": a word or number of a text node that is drawn on more than one line (a wrap inside it); a line may
//    end after a hyphen, dash, slash or underscore inside a word; a token of more than 24 characters with no space (an
//    address, a key) and a web address may wrap anywhere;
//  - "small": a control under the sizes of the shared components;
//  - "broken" also covers the guide's code names (an identifier is one word);
//  - "menu": a `role=menu` entry that is not a menu item;
//  - "number": in a language whose decimal mark is ",", a number written with "." as its decimal mark; in one
//    with "." as decimal mark and a grouping other than thousands (Hindi), a number grouped in thousands; a text
//    marked as another language (the English guide shown in its place) keeps its own marks.
// Each fault is { kind, text, where } with a short path of the element.
export function layoutFaults([lang, decimal]) {
  const faults = [];
  // At 1280 px a bot page keeps its stopping actions inline in the header, where they take the title's room: the
  // title may be cut there (it stays whole in the document title and the breadcrumbs' page).
  const titleYields = window.innerWidth <= 1280 && [...document.querySelectorAll('.vq-header .vq-pageactions__group .vq-btn')].some((b) => !b.closest('.vq-pageactions__measure') && b.getClientRects().length);
  // the guide's code names are checked too: an identifier is one word (only the number check skips them)
  const skip = 'input, textarea, select, pre, code:not(.vq-guide code), svg, script, style, noscript, .vq-pine__script, .vq-pageactions__measure, [aria-hidden="true"], .vq-visually-hidden, .vq-tip';
  const where = (el) => {
    const parts = [];
    for (let e = el; e && e !== document.body && parts.length < 4; e = e.parentElement) {
      const cls = [...e.classList].filter((c) => c.startsWith('vq-'))[0];
      parts.unshift(e.tagName.toLowerCase() + (cls ? `.${cls}` : ''));
    }
    return parts.join(' > ');
  };
  const shown = (el) => {
    if (!el.getClientRects().length) return false;
    const s = getComputedStyle(el);
    return s.visibility !== 'hidden' && Number(s.opacity) > 0;
  };
  const push = (kind, text, el) => faults.push({ kind, text: text.slice(0, 80), where: where(el) });
  // Turkish groups thousands with "." (1.000): there a dot between groups of three is its grouping
  const groupsWithDot = new Intl.NumberFormat(lang).format(1000).includes('.');
  const range = document.createRange();
  const lines = (rects) => new Set([...rects].filter((r) => r.width > 0.5).map((r) => Math.round(r.top))).size;
  const words = /[^\s]+/g;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.textContent;
    if (!text.trim()) continue;
    const el = n.parentElement;
    if (!el || el.closest(skip) || !shown(el)) continue;
    range.selectNodeContents(n);
    const rects = [...range.getClientRects()].filter((r) => r.width > 0.5);
    if (!rects.length) continue;
    // broken words
    if (lines(rects) > 1) {
      for (const m of text.matchAll(words)) {
        const parts = m[0].split(/(?<=[\p{L}\p{N}][-‐–—/_])(?=[\p{L}\p{N}])/u);
        let at = m.index;
        for (const p of parts) {
          if (p.length <= 24 && !p.includes('://')) {
            range.setStart(n, at);
            range.setEnd(n, at + p.length);
            if (lines(range.getClientRects()) > 1) push('broken', p, el);
          }
          at += p.length;
        }
      }
    }
    // cut text: past the padding box of its block, or of any ancestor that clips or scrolls sideways
    const box = { left: Math.min(...rects.map((r) => r.left)), right: Math.max(...rects.map((r) => r.right)), bottom: Math.max(...rects.map((r) => r.bottom)) };
    let block = true;
    for (let a = el; a && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.display === 'inline' || s.display === 'contents') continue;
      const clipsX = s.overflowX !== 'visible';
      const clipsY = s.overflowY === 'hidden' || s.overflowY === 'clip';
      if (!block && !clipsX && !clipsY) continue;
      const r = a.getBoundingClientRect();
      const left = r.left + parseFloat(s.borderLeftWidth);
      const right = r.left + parseFloat(s.borderLeftWidth) + a.clientWidth;
      const bottom = r.top + parseFloat(s.borderTopWidth) + a.clientHeight;
      if (box.right > right + 1 || box.left < left - 1 || (clipsY && box.bottom > bottom + 1)) {
        if (!(titleYields && a.closest('.vq-header__heading'))) push('cut', text.trim(), a);
        break;
      }
      block = false;
      if (clipsX && s.overflowX !== 'hidden' && s.overflowX !== 'clip') break; // a scrolling box holds all inside it
    }
    // numbers in the language's marks
    const own = (el.closest('[lang]')?.getAttribute('lang') ?? lang).split('-')[0] === lang.split('-')[0];
    if (!own || el.closest('code')) continue;
    if (decimal === ',') {
      for (const m of text.matchAll(/(?<![\d.,])\d+\.\d+(?![\d.])/g))
        if (!(groupsWithDot && /^\d{1,3}(?:\.\d{3})+$/.test(m[0]))) push('number', `${m[0]} in "${text.trim()}"`, el);
    } else if (decimal === '.lakh') {
      for (const m of text.matchAll(/(?<![\d,])\d{1,3}(?:,\d{3}){2,}(?![\d,])|(?<![\d,])\d{3},\d{3}(?![\d,])/g)) push('number', `${m[0]} in "${text.trim()}"`, el);
    }
  }

  // controls and their least sizes
  const least = [
    ['.vq-more__pop [role=menuitem], .vq-more__pop .vq-btn', 0, 32],
    ['.vq-btn', 0, 26],
    ['.vq-iconbtn', 26, 26],
    ['.vq-switch, [role=switch]', 32, 18],
    ['input[type=checkbox]:not([role=switch]), input[type=radio]', 14, 14],
    ['.vq-segctl__opt', 0, 24],
    ['.vq-filter__opt', 0, 28],
    ['.vq-infotip', 16, 16],
    ['.vq-dt__expander', 22, 22],
    ['button, [role=button], select, input:not([type=hidden])', 16, 16],
  ];
  const seen = new Set();
  for (const [sel, w, h] of least) {
    for (const el of document.querySelectorAll(sel)) {
      if (seen.has(el)) continue;
      seen.add(el);
      if (el.closest('[aria-hidden="true"], .vq-pageactions__measure, .vq-visually-hidden') || !shown(el)) continue;
      const r = el.getBoundingClientRect();
      if (r.width + 0.5 < w || r.height + 0.5 < h)
        push('small', `${el.getAttribute('aria-label') ?? el.textContent.trim()} ${Math.round(r.width)}×${Math.round(r.height)} < ${w}×${h}`, el);
    }
  }
  for (const menu of document.querySelectorAll('[role=menu]'))
    for (const el of menu.querySelectorAll('button, a[href]'))
      if (!/^menuitem/.test(el.getAttribute('role') ?? '')) push('menu', el.textContent.trim(), el);
  return faults;
}

// Things drawn over each other, run inside the page like layoutFaults:
//  - "chart": a plot's line area reaching under its value labels;
//  - "dialog": parts of a dialog's body (paragraphs, facts) with no gap between them, or overlapping;
//  - "tip": a tooltip over an open popover, menu or dialog.
export function overlapFaults() {
  const faults = [];
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const meet = (a, b) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;
  for (const plot of document.querySelectorAll('.vq-pnlchart__plot')) {
    const svg = plot.querySelector(':scope > svg');
    const axis = plot.querySelector(':scope > .vq-pnlchart__axis');
    if (!svg || !axis || !shown(plot)) continue;
    if (meet(svg.getBoundingClientRect(), axis.getBoundingClientRect())) faults.push({ kind: 'chart', text: `line under its labels: ${axis.textContent.slice(0, 40)}`, where: plot.className });
  }
  for (const body of document.querySelectorAll('.vq-dialog__body')) {
    const parts = [...body.children].filter(shown);
    for (let i = 1; i < parts.length; i++) {
      const a = parts[i - 1].getBoundingClientRect();
      const b = parts[i].getBoundingClientRect();
      if (b.top < a.bottom + 3) faults.push({ kind: 'dialog', text: `${Math.round(b.top - a.bottom)} px between "${parts[i - 1].textContent.slice(0, 30)}" and "${parts[i].textContent.slice(0, 30)}"`, where: 'div.vq-dialog__body' });
    }
  }
  const opened = [...document.querySelectorAll('.vq-liverun__menu, .vq-more__pop, .vq-dialog__box, [role=listbox]')].filter(shown);
  for (const tip of [...document.querySelectorAll('.vq-tip')].filter(shown))
    for (const pop of opened)
      if (!pop.contains(tip) && meet(tip.getBoundingClientRect(), pop.getBoundingClientRect()))
        faults.push({ kind: 'tip', text: `"${tip.textContent.slice(0, 40)}" over an open ${pop.className.split(' ')[0]}`, where: pop.className.split(' ')[0] });
  return faults;
}

// A page at a high zoom (a narrow window in CSS pixels): nothing scrolls sideways, the page title keeps room to be
// read, and every header control stays inside the window.
export function zoomFaults() {
  const faults = [];
  const w = document.documentElement.clientWidth;
  for (const el of [document.documentElement, ...document.querySelectorAll('.vq-shell, .vq-shell *')]) {
    const s = getComputedStyle(el);
    const scrolls = el === document.documentElement || s.overflowX === 'auto' || s.overflowX === 'scroll';
    if (scrolls && el.scrollWidth > el.clientWidth + 1 && !el.closest('.vq-table-wrap, .vq-dt, .vq-guide__tablewrap, pre'))
      faults.push({ kind: 'zoom', text: `scrolls sideways: ${el.scrollWidth} in ${el.clientWidth}`, where: el.getAttribute('class') || el.tagName.toLowerCase() });
  }
  const title = document.querySelector('.vq-shell .vq-pagehead__title');
  if (!title || title.getBoundingClientRect().width < 80 || !title.textContent.trim())
    faults.push({ kind: 'zoom', text: `title ${title ? Math.round(title.getBoundingClientRect().width) : 0} px wide`, where: 'header .vq-pagehead__title' });
  for (const b of document.querySelectorAll('.vq-header button, .vq-header a')) {
    if (!b.getClientRects().length || b.closest('.vq-pageactions__measure, [aria-hidden="true"]')) continue;
    const r = b.getBoundingClientRect();
    if (r.width > 0 && (r.right > w + 1 || r.left < -1)) faults.push({ kind: 'zoom', text: `off screen: ${b.getAttribute('aria-label') ?? b.textContent.trim()}`, where: 'header' });
  }
  return faults;
}
