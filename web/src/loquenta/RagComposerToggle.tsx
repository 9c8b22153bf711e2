// The composer's Use docs toggle, and the pull hint shown when a corpus's
// embedding model is missing from the local runtime (the docs drawer shows the
// same hint on a corpus's row).
import { useEffect, useMemo, useRef, useState } from 'react';
import { AlertTriangle, BookOpen, X } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { nameSet } from '../catalog/logic';
import { useStore } from '../lib/store';
import { refreshLocalAiRuntime, runtimeStore } from '../runtime/aiRuntime';
import { corpusStore, setUseDocs } from '../stores/corpusStore';
import { useLayer } from '../frame/Dialog';

export function useInstalledNames(): Set<string> {
  const models = useStore(runtimeStore, (s) => s.localAiRuntime.models);
  return useMemo(() => nameSet(models), [models]);
}

export function PullModelPopover({ t, model, onClose }: { t: TFunction; model: string; onClose: () => void }) {
  const [copied, setCopied] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const command = `ollama pull ${model}`;
  const onKeyDown = useLayer(ref, { onClose, modal: false });
  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    document.addEventListener('pointerdown', onDown, true);
    return () => document.removeEventListener('pointerdown', onDown, true);
  }, [onClose]);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(command);
      setCopied(true);
      setTimeout(() => setCopied(false), 1800);
    } catch {
      // Nothing to copy to; the command stays readable.
    }
  };
  const refresh = async () => {
    setRefreshing(true);
    try {
      await refreshLocalAiRuntime();
    } finally {
      setRefreshing(false);
    }
  };
  return (
    <div ref={ref} className="pull-model-popover" role="dialog" tabIndex={-1} onKeyDown={onKeyDown} onClick={(e) => e.stopPropagation()}>
      <div className="pull-model-popover__header">
        <strong>{t('rag.pull_popover.title')}</strong>
        <button type="button" className="icon-button" aria-label={t('rag.pull_popover.close')} data-dialog-close onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <p>{t('rag.pull_popover.body', { model })}</p>
      <code className="pull-model-popover__command">{command}</code>
      <div className="dialog-actions">
        <button type="button" className="btn btn--small" onClick={() => void copy()}>
          {copied ? t('rag.pull_popover.copied') : t('rag.pull_popover.copy')}
        </button>
        <button type="button" className="btn btn--small" disabled={refreshing} onClick={() => void refresh()}>
          {refreshing ? t('rag.pull_popover.refreshing') : t('rag.pull_popover.refresh')}
        </button>
      </div>
    </div>
  );
}

// Closes the popover once the model it asks for is installed.
export function usePullPopover(installed: Set<string>): [string | null, (m: string | null) => void] {
  const [model, setModel] = useState<string | null>(null);
  useEffect(() => {
    if (model !== null && installed.has(model)) setModel(null);
  }, [installed, model]);
  return [model, setModel];
}

export function RagComposerToggle({ t, streaming, onOpenDrawer }: { t: TFunction; streaming: boolean; onOpenDrawer: () => void }) {
  const st = useStore(corpusStore, (s) => s);
  const installed = useInstalledNames();
  const [popover, setPopover] = usePullPopover(installed);
  const corpus = st.activeCorpusId !== null ? st.corpora.find((c) => c.id === st.activeCorpusId) : undefined;
  if (!corpus) {
    return (
      <button
        type="button"
        className="rag-composer-toggle rag-composer-toggle--disabled"
        title={t('rag.composer.disabled_no_corpus')}
        aria-label={t('rag.composer.off_aria')}
        onClick={onOpenDrawer}
      >
        <BookOpen size={13} /> {t('rag.composer.use_docs')}
      </button>
    );
  }
  if (!installed.has(corpus.embedModel)) {
    const hint = t('rag.composer.disabled_needs_pull', { model: corpus.embedModel });
    return (
      <span className="rag-composer-toggle__wrap">
        <button
          type="button"
          className="rag-composer-toggle rag-composer-toggle--needs-pull"
          title={hint}
          aria-label={hint}
          aria-expanded={popover !== null}
          onClick={() => setPopover(popover === null ? corpus.embedModel : null)}
        >
          <AlertTriangle size={13} /> {t('rag.composer.use_docs')}
        </button>
        {popover !== null && <PullModelPopover t={t} model={popover} onClose={() => setPopover(null)} />}
      </span>
    );
  }
  if (!st.ragEnabledForActiveSession) {
    return (
      <button
        type="button"
        className="rag-composer-toggle"
        title={corpus.title}
        aria-label={t('rag.composer.off_aria')}
        disabled={streaming}
        onClick={() => setUseDocs(true)}
      >
        <BookOpen size={13} /> {t('rag.composer.use_docs')}
        <span className="rag-composer-toggle__pill" dir="auto">{corpus.title}</span>
      </button>
    );
  }
  return (
    <button
      type="button"
      className="rag-composer-toggle rag-composer-toggle--on"
      title={corpus.title}
      aria-label={t('rag.composer.on_aria', { title: corpus.title })}
      disabled={streaming}
      onClick={() => setUseDocs(false)}
    >
      <BookOpen size={13} /> {t('rag.composer.using_corpus', { title: corpus.title })} <X size={12} />
    </button>
  );
}
