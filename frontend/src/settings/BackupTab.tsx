import { useCallback, useEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n';
import { localeFor } from '../i18n/languages';
import { Button, EmptyState, Panel } from '../components/controls';
import * as cmd from '../lib/commands';
import { strategyErrorText } from '../bots/strategyErrors';
import type { ImportEntry, ImportReport } from '../lib/commands';
import { byteSize, exportName, importCounts } from './model';

/** Hands text to the web view as a file download under the given name. */
export function downloadText(text: string, name: string, type = 'application/json'): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

type Busy = 'backup' | 'export' | 'import' | null;

function BackupsCard({ busy, setBusy }: { busy: Busy; setBusy: (b: Busy) => void }) {
  const { t, resolved, errorMessage } = useI18n();
  const [list, setList] = useState<cmd.BackupEntry[] | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const read = useCallback(
    () =>
      cmd.backup_list().then(
        (l) => {
          setList(l);
          setReadError(null);
        },
        (e) => setReadError(errorMessage(e, t('settings.backup.readFailed'))),
      ),
    [errorMessage, t],
  );
  useEffect(() => void read(), []); // eslint-disable-line react-hooks/exhaustive-deps
  const now = async () => {
    setBusy('backup');
    setError(null);
    try {
      await cmd.backup_now();
    } catch (e) {
      setError(errorMessage(e, t('settings.backup.failed')));
    }
    await read();
    setBusy(null);
  };
  const locale = localeFor(resolved);
  return (
    <Panel
      title={t('settings.backup.title')}
      aside={
        <span className="vq-toolbar">
          <Button variant="ghost" size="sm" onClick={() => void cmd.backup_open_dir().catch(() => {})}>{t('settings.backup.openFolder')}</Button>
          <Button variant="secondary" size="sm" busy={busy === 'backup'} onClick={now}>
            {busy === 'backup' ? t('settings.backup.backingUp') : t('settings.backup.now')}
          </Button>
        </span>
      }
    >
      {readError ? (
        <EmptyState title={readError} tone="error" />
      ) : list && list.length === 0 ? (
        <EmptyState title={t('settings.backup.empty')} detail={t('settings.backup.emptyHint')} />
      ) : (
        <div className="vq-table-wrap">
          <table className="vq-table vq-table--compact">
            <thead>
              <tr>
                <th scope="col">{t('settings.backup.taken')}</th>
                <th scope="col">{t('settings.backup.reason')}</th>
                <th scope="col">{t('settings.backup.size')}</th>
              </tr>
            </thead>
            <tbody>
              {(list ?? []).map((b) => (
                <tr key={b.name}>
                  <td>{new Date(b.atMs).toLocaleString(locale)}</td>
                  <td>
                    {b.kind === 'update'
                      ? t('settings.backup.beforeUpdate', { from: b.fromVersion || '?', to: b.toVersion || '?' })
                      : t('settings.backup.manual')}
                  </td>
                  <td className="tabular">{byteSize(b.sizeBytes, locale)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {error && <p className="vq-error">{error}</p>}
      <p className="vq-muted">{t('settings.backup.holds')}</p>
    </Panel>
  );
}

function entryBot(e: ImportEntry, strategy: boolean, t: (k: string, v?: Record<string, string>) => string, exists: (k: string) => boolean): string {
  if (!e.kind) return t('settings.backup.unreadable');
  if (strategy) return [e.kind === 'grid' ? 'Grid' : 'DCA', e.name, e.symbol].filter(Boolean).join(' · ');
  const kindKey = `bots.kind.${e.kind}`;
  return t('settings.backup.signalBot', { kind: exists(kindKey) ? t(kindKey) : e.kind });
}

function SettingsFileCard({ busy, setBusy }: { busy: Busy; setBusy: (b: Busy) => void }) {
  const { t, exists, errorMessage, errorText } = useI18n();
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [report, setReport] = useState<ImportReport | null>(null);
  const file = useRef<HTMLInputElement>(null);
  const refusalText = (code: string, strategy: boolean) =>
    strategy && exists(`strategy.errors.${code.split('|')[0]}`) ? strategyErrorText({ t, exists }, code, code) : errorText(code);
  const fail = (e: unknown, fallback: string) => setError(errorMessage(e, t(fallback)));
  const doExport = async () => {
    setBusy('export');
    setError(null);
    setNote(null);
    const name = exportName(new Date());
    try {
      downloadText(await cmd.settings_export(), name);
      setNote(t('settings.backup.downloadStarted', { name }));
    } catch (e) {
      fail(e, 'settings.backup.exportFailed');
    }
    setBusy(null);
  };
  const doImport = async (f: File | undefined) => {
    if (!f) return;
    setBusy('import');
    setError(null);
    setReport(null);
    try {
      setReport(await cmd.settings_import(await f.text()));
    } catch (e) {
      fail(e, 'settings.backup.importFailed');
    }
    if (file.current) file.current.value = '';
    setBusy(null);
  };
  const rows = report ? [...(report.signalBots ?? []).map((e) => ({ e, s: false })), ...(report.strategyBots ?? []).map((e) => ({ e, s: true }))] : [];
  const counts = report ? importCounts(report) : null;
  return (
    <Panel title={t('settings.backup.fileTitle')}>
      <p className="vq-muted">{t('settings.backup.fileWhat')}</p>
      <p className="vq-muted">{t('settings.backup.fileImport')}</p>
      <div className="vq-toolbar">
        <Button variant="secondary" size="sm" disabled={busy !== null} busy={busy === 'export'} onClick={doExport}>
          {busy === 'export' ? t('settings.backup.exporting') : t('settings.backup.export')}
        </Button>
        <Button variant="secondary" size="sm" disabled={busy !== null} busy={busy === 'import'} onClick={() => file.current?.click()}>
          {busy === 'import' ? t('settings.backup.importing') : t('settings.backup.import')}
        </Button>
        <input ref={file} type="file" accept="application/json,.json" hidden onChange={(e) => void doImport(e.target.files?.[0])} />
      </div>
      {note && <p className="vq-muted" role="status">{note}</p>}
      {error && <p className="vq-error">{error}</p>}
      {report && counts && (
        <>
          <p role="status">{t('settings.backup.applied', { ok: counts.ok, total: counts.total })}</p>
          {rows.length === 0 ? (
            <p className="vq-muted">{t('settings.backup.noBots')}</p>
          ) : (
            <div className="vq-table-wrap">
              <table className="vq-table vq-table--compact" aria-label={t('settings.backup.resultTitle')}>
                <thead>
                  <tr>
                    <th scope="col">{t('settings.backup.bot')}</th>
                    <th scope="col">{t('settings.backup.result')}</th>
                  </tr>
                </thead>
                <tbody>
                  {rows.map(({ e, s }, i) => (
                    <tr key={i}>
                      <td>{entryBot(e, s, t, exists)}</td>
                      <td>
                        {e.ok ? (
                          t(s ? 'settings.backup.addedPaper' : 'settings.backup.replacedPaper')
                        ) : (
                          <span className="vq-down">{t('settings.backup.refused')}{refusalText(e.code ?? '', s)}</span>
                        )}
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
        </>
      )}
    </Panel>
  );
}

export function BackupTab() {
  const { t } = useI18n();
  const [busy, setBusy] = useState<Busy>(null);
  return (
    <div className="vq-setcol">
      <BackupsCard busy={busy} setBusy={setBusy} />
      <SettingsFileCard busy={busy} setBusy={setBusy} />
      <Panel title={t('settings.backup.keepsTitle')}>
        <ul className="vq-setnotes">
          {(['keeps1', 'keeps2', 'keeps3', 'keeps4', 'keeps5'] as const).map((k) => (
            <li key={k}>{t(`settings.backup.${k}`)}</li>
          ))}
        </ul>
      </Panel>
    </div>
  );
}
