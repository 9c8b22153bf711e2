// The engine-choice step of the composer: on first focus a session gets its
// routing choice, at once when only one route is possible, else by the picker.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Check, Cloud, Cpu, Network } from 'lucide-react';
import { readActiveKeys } from '../providers/resolve';
import type { TFunction } from '../i18n/translate';
import { Dialog } from '../frame/Dialog';
import { personaStore } from '../stores/personaStore';
import { ensureCurrentSession, locateSession, setEngineChoice, setExternalSelection, type EngineChoice } from '../stores/sessionStore';
import { attempt } from '../toasts/actionFailed';
import { useStore } from '../lib/store';
import { routeWishStore, type RouteWish } from './routeRequest';

export const ENGINE_ICONS = { local_only: Cpu, external_only: Cloud, pipeline: Network } as const;

export async function readActiveKeyCount(profileId: string): Promise<number> {
  return (await readActiveKeys(profileId)).length;
}

export function engineChoices(hasModel: boolean, hasKeys: boolean): EngineChoice[] {
  if (hasModel && hasKeys) return ['local_only', 'external_only', 'pipeline'];
  if (hasModel) return ['local_only'];
  if (hasKeys) return ['external_only'];
  return [];
}

export function preselect(choices: EngineChoice[], current: EngineChoice | null): EngineChoice | null {
  if (current && choices.includes(current)) return current;
  if (choices.includes('pipeline')) return 'pipeline';
  return choices[0] ?? null;
}

export interface PickerState {
  sessionId: string;
  choices: EngineChoice[];
  selected: EngineChoice;
  // Opened by the composer's first focus, while the user may be typing.
  fromComposer: boolean;
  // The chat has a route already: the picker changes it.
  reroute: boolean;
  // Opened to route the chat as asked elsewhere (the chat-mode switch, an
  // external model picked): the route the chat has now, and the wish.
  current?: EngineChoice | null;
  wish?: RouteWish;
}

// Why a wished route is not the picker's choice yet, or cannot be: shown in
// the picker above its options.
export function wishReason(t: TFunction, p: PickerState): string | null {
  const wish = p.wish;
  if (!wish) return null;
  if (!p.choices.includes(wish.choice)) {
    return t(wish.choice === 'local_only' ? 'loquenta.engineChoice.picker.noLocal' : 'loquenta.engineChoice.picker.noExternal');
  }
  if (!wish.pin) return null;
  const current = p.current ? t(`loquenta.engineChoice.${p.current}.title`) : t('loquenta.engineChoice.pill.unresolved');
  return t('loquenta.engineChoice.picker.forModel', { model: wish.label ?? wish.pin.modelId, current });
}

export function useEnginePicker(t: TFunction, profileId: string, hasModel: boolean) {
  const handled = useRef(new Set<string>());
  const [picker, setPicker] = useState<PickerState | null>(null);
  // The keys are being read to decide whether the picker opens: a send in
  // that moment would run before the user chose the chat's route.
  const [opening, setOpening] = useState(false);

  const open = useCallback(
    async (sessionId: string, checkHandled: boolean, wish?: RouteWish) => {
      setOpening(true);
      try {
        const choices = engineChoices(hasModel, (await readActiveKeyCount(profileId)) > 0);
        if (choices.length === 0 && !wish) return;
        if (checkHandled && choices.length === 1) {
          handled.current.add(sessionId);
          await attempt(t, 'engine', () => setEngineChoice(sessionId, choices[0]));
          return;
        }
        const current = locateSession(sessionId)?.meta.engineChoice ?? null;
        // With no route possible the picker only says why: its confirm stays off.
        const selected = (wish && choices.includes(wish.choice) ? wish.choice : preselect(choices, current)) ?? wish?.choice ?? 'local_only';
        setPicker({ sessionId, choices, selected, fromComposer: checkHandled, reroute: current !== null, ...(wish ? { current, wish } : {}) });
      } finally {
        setOpening(false);
      }
    },
    [t, hasModel, profileId],
  );

  const handleComposerFocus = useCallback(() => {
    if (picker) return;
    const id = ensureCurrentSession(personaStore.get().activePersonaId);
    if (handled.current.has(id)) return;
    if (locateSession(id)?.meta.engineChoice) {
      handled.current.add(id);
      return;
    }
    void open(id, true);
  }, [picker, open]);

  const handlePickerReopen = useCallback(() => {
    void open(ensureCurrentSession(personaStore.get().activePersonaId), false);
  }, [open]);

  // A wish made elsewhere is taken up once, by the picker, when the chat is shown.
  const wish = useStore(routeWishStore, (w) => w);
  useEffect(() => {
    if (!wish) return;
    routeWishStore.set(null);
    void open(ensureCurrentSession(personaStore.get().activePersonaId), false, wish);
  }, [wish, open]);

  const confirm = useCallback(async () => {
    if (!picker || !picker.choices.includes(picker.selected)) return;
    handled.current.add(picker.sessionId);
    setPicker(null);
    // Only a route it answers on pins the wished model: a chat routed Local
    // only keeps no external model that would not answer it.
    const pin = picker.wish?.pin && picker.selected !== 'local_only' ? picker.wish.pin : null;
    await attempt(t, 'engine', async () => {
      if (pin) await setExternalSelection(picker.sessionId, pin);
      await setEngineChoice(picker.sessionId, picker.selected);
    });
  }, [t, picker]);

  return {
    picker,
    // No turn may start while the route of the chat is being chosen.
    choosing: opening || picker !== null,
    select: (c: EngineChoice) => setPicker((p) => (p ? { ...p, selected: c } : p)),
    handleComposerFocus,
    handlePickerReopen,
    confirm,
    cancel: () => setPicker(null),
  };
}

export function EnginePickerDialog({
  t,
  choices,
  selected,
  onSelect,
  onConfirm,
  onCancel,
  onTypeThrough,
  onSendThrough,
  reason,
  reroute = false,
}: {
  t: TFunction;
  // The chat has a route already, which the picker changes.
  reroute?: boolean;
  // Why the wished route is not taken yet, or cannot be.
  reason?: string | null;
  choices: EngineChoice[];
  selected: EngineChoice;
  onSelect: (c: EngineChoice) => void;
  onConfirm: () => void;
  onCancel: () => void;
  // Characters typed into the picker before the user turns to it.
  onTypeThrough?: (text: string) => void;
  // Enter pressed then, with something typed: the composer's send, on the
  // preselected route.
  onSendThrough?: () => void;
}) {
  // The picker may open under the fingers of someone typing the first words
  // of a chat: until a key that answers the picker (Tab, an arrow, Escape)
  // or a pointer press, what is typed goes on into the composer, and Enter
  // does there what it does in the composer: it sends (Shift+Enter breaks
  // the line), the chat taking the route the picker offers first.
  const typing = useRef(onTypeThrough !== undefined);
  const onKeyDownCapture = (e: KeyboardEvent) => {
    if (!typing.current || !onTypeThrough) return;
    const composing = e.nativeEvent.isComposing;
    const modified = e.ctrlKey || e.altKey || e.metaKey;
    const enter = e.key === 'Enter' && !composing && !e.altKey;
    const newline = enter && e.shiftKey && !modified;
    const text = newline ? '\n' : e.key.length === 1 && !modified && !composing ? e.key : null;
    const send = enter && !newline ? onSendThrough : undefined;
    if (text !== null || send) {
      e.preventDefault();
      e.stopPropagation();
      if (text !== null) onTypeThrough(text);
      else send?.();
      return;
    }
    typing.current = false;
  };
  return (
    <Dialog
      onKeyDownCapture={onKeyDownCapture}
      onPointerDownCapture={() => (typing.current = false)}
      backdropClassName="dialog-backdrop"
      backdropCloses={false}
      className="confirm-dialog engine-choice-picker"
      aria-labelledby="engine-picker-title"
      onClose={onCancel}
    >
        <p className="eyebrow">{t(reroute ? 'loquenta.engineChoice.picker.eyebrowReroute' : 'loquenta.engineChoice.picker.eyebrow')}</p>
        <h2 id="engine-picker-title">{t('loquenta.engineChoice.picker.title')}</h2>
        {reason && <p className="engine-choice-picker__reason" role="status">{reason}</p>}
        <div className="engine-choice-picker__options">
          {choices.map((c) => {
            const Icon = ENGINE_ICONS[c];
            return (
              <button
                key={c}
                type="button"
                className={`engine-choice-picker__option${selected === c ? ' engine-choice-picker__option--selected' : ''}`}
                aria-pressed={selected === c}
                data-choice={c}
                data-autofocus={selected === c ? '' : undefined}
                onClick={() => onSelect(c)}
              >
                <Icon size={18} />
                <strong>{t(`loquenta.engineChoice.${c}.title`)}</strong>
                {selected === c && <Check size={16} className="engine-choice-picker__check" />}
                <span>{t(`loquenta.engineChoice.${c}.body`)}</span>
                <ul>
                  {[1, 2, 3].map((n) => (
                    <li key={n}>{t(`loquenta.engineChoice.${c}.bullet${n}`)}</li>
                  ))}
                </ul>
              </button>
            );
          })}
        </div>
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onCancel}>
            {t('loquenta.engineChoice.picker.cancel')}
          </button>
          <button type="button" className="btn btn--primary" disabled={!choices.includes(selected)} onClick={onConfirm}>
            {t('loquenta.engineChoice.picker.confirm', { choice: t(`loquenta.engineChoice.${selected}.title`) })}
          </button>
        </div>
    </Dialog>
  );
}
