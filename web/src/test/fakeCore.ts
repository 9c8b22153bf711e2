// An in-memory stand-in for the core behind the window shell's bridge: the
// state file, the profile credential and the audit chain, with the bridge's
// way of rejecting (an Error carrying the core's raw error value).
import { COMMANDS } from '../coreCommands';
import type { AuditSealRequest } from '../stores/appCommands';
import { joinForScrub, SCRUB_DELIMITER } from '../loquenta/turn/privacy';
import type { ChatMessageWire } from '../loquenta/streamClient';

type Json = Record<string, unknown>;
type Handler = (args: Json) => unknown;

function coreError(value: unknown): Error {
  const e = new Error(typeof value === 'string' ? value : JSON.stringify(value)) as Error & { value: unknown };
  e.value = value;
  return e;
}

const bytes = (s: string) => new TextEncoder().encode(s).length;

export function coreDefaultState(): Json {
  return {
    schemaVersion: 1,
    aiConsentVersion: '1.0',
    consent: null,
    profile: {
      profileId: 'local-signed-out',
      displayName: '',
      authStatus: 'signed_out',
      hasLocalCredential: false,
      linkedAccount: null,
    },
    preferences: {
      locale: 'en',
      themeMode: 'cold_chrome_blood',
      accent: 'blood_red',
      fontFamily: 'atkinson',
      fontSize: 'md',
      textScale: 100,
      dyslexiaAssist: false,
      reducedMotion: false,
      lockoutTimeout: 10,
      idleLockScreen: true,
    },
  };
}

export class FakeCore {
  stateFile: Json | null = null;
  credential: string | null = null;
  seals: AuditSealRequest[] = [];
  calls: { name: string; args: Json }[] = [];
  saves: Json[] = [];
  failing = new Set<string>();
  vaultClean = true;
  readyCalls = 0;
  listeners = new Map<string, Set<(p: unknown) => void>>();
  extra: Record<string, Handler> = {};

  private forced(state: Json): Json {
    const s = structuredClone(state);
    s.schemaVersion = 1;
    s.aiConsentVersion = '1.0';
    (s.profile as Json).hasLocalCredential = this.credential !== null;
    const prefs = s.preferences as Json | undefined;
    if (prefs) delete prefs.telemetryVisibility;
    return s;
  }

  private saveState(state: Json): Json {
    this.stateFile = this.forced(state);
    this.saves.push(structuredClone(this.stateFile));
    return structuredClone(this.stateFile);
  }

  private seal(request: AuditSealRequest) {
    this.seals.push(request);
    return {
      eventType: request.eventType,
      timestampMs: Date.now(),
      sealHash: 'f'.repeat(64),
      chainPosition: this.seals.length - 1,
      bytesWritten: 100,
    };
  }

  private handlers: Record<string, Handler> = {
    run_self_healing: () => ({ repaired: false, auditVaultClean: true, warnings: [], created: [] }),
    load_reze_zadado_state: () => this.forced(this.stateFile ?? coreDefaultState()),
    save_reze_zadado_state: (a) => this.saveState(a.state as Json),
    verify_audit_vault: () => this.vaultClean,
    // The scrub's pattern check, kept under a name of its own so that a test
    // can script it: every pattern runs unless a test says otherwise.
    privacy_filter_check_pattern: () => ({ ok: true }),
    privacy_filter_prepare: () => null,
    // A turn's question can be stored unless a test says otherwise.
    sessions_check_append: () => null,
    seal_audit_event: (a) => this.seal(a.request as AuditSealRequest),
    create_local_profile: (a) => {
      const { displayName, password } = a.request as { displayName: string; password: string };
      if (bytes(displayName.trim()) < 2) throw coreError('Display name must be at least 2 characters.');
      if (bytes(password) < 8) throw coreError('Password/Auth ID must be at least 8 characters.');
      const state = this.forced(this.stateFile ?? coreDefaultState());
      const profileId = 'local-00000000-0000-4000-8000-000000000001';
      this.credential = password;
      state.profile = { profileId, displayName: displayName.trim(), authStatus: 'consent_required', hasLocalCredential: true, linkedAccount: null };
      const saved = this.saveState(state);
      return { state: saved, seal: this.seal({ eventType: 'audit.profile.created', profileId, riskTier: 'medium' }) };
    },
    verify_local_profile: (a) => {
      const { password } = a.request as { password: string };
      if (this.credential === null) throw coreError('No local profile credential exists.');
      const state = this.forced(this.stateFile ?? coreDefaultState());
      const ok = password === this.credential;
      (state.profile as Json).authStatus = ok ? 'signed_in_placeholder' : 'signed_out';
      const saved = this.saveState(state);
      const seal = this.seal({ eventType: ok ? 'audit.auth.login_success' : 'audit.auth.login_failed', approved: ok });
      if (!ok) throw coreError('Password/Auth ID did not match this local profile.');
      return { state: saved, seal };
    },
  };

  // A profile that exists on disk, as a later start finds it.
  withProfile(password: string, patch: { consent?: Json | null; preferences?: Json; displayName?: string } = {}) {
    const state = coreDefaultState();
    state.profile = {
      profileId: 'local-00000000-0000-4000-8000-000000000002',
      displayName: patch.displayName ?? 'Ada',
      authStatus: 'signed_in_placeholder',
      hasLocalCredential: true,
      linkedAccount: null,
    };
    state.preferences = { ...(state.preferences as Json), firstRunLanguageChosen: true, ...(patch.preferences ?? {}) };
    state.consent =
      patch.consent !== undefined
        ? patch.consent
        : {
            version: '1.0',
            userId: 'local-00000000-0000-4000-8000-000000000002',
            acceptedAt: '2026-06-01T09:30:00.000Z',
            locale: 'en',
            appVersion: '0.1.0',
            checkboxes: {
              aiDisclosure: true,
              localProcessing: true,
              externalApiRedaction: true,
              executionRisks: true,
              rightsAcknowledged: true,
            },
          };
    this.credential = password;
    this.stateFile = state;
    return this;
  }

  // The chat conversations the core keeps per session, and the scrubbed
  // messages of each session's last turn (see ConversationStore).
  conversations = new Map<string, { tag: string; messages: Json[] }>();
  private scrubbedTurns = new Map<string, { turnId: string; messages: Json[] }>();
  private tags = 0;

  // The core's side of a conversation scrub: the kept conversation is brought
  // up to date and scrubbed as one text, by the test's own text scrub. The
  // call is recorded with that text, as the core scrubs it.
  private async scrubConversation(args: Json): Promise<unknown> {
    const { conversation, ...rest } = args.request as Json & { conversation: { baseTag: string; baseCount: number; messages: Json[] } };
    const sessionId = String(rest.sessionId);
    const kept = this.conversations.get(sessionId);
    if (conversation.baseCount > 0 && (kept === undefined || kept.tag !== conversation.baseTag || kept.messages.length < conversation.baseCount)) {
      throw coreError('conversation_unknown');
    }
    const messages = [...(kept?.messages.slice(0, conversation.baseCount) ?? []), ...conversation.messages];
    const tag = `c${++this.tags}`;
    this.conversations.set(sessionId, { tag, messages });
    const request = { ...rest, conversation, text: joinForScrub(messages as unknown as ChatMessageWire[]) };
    const r = (await this.run('privacy_filter_scrub', { request })) as Json & { cleanText: string };
    const pieces = r.cleanText.split(SCRUB_DELIMITER);
    const merged = pieces.length !== messages.length;
    const clean = merged ? [{ role: 'user', content: r.cleanText }] : messages.map((m, i) => ({ role: m.role, content: pieces[i] }));
    this.scrubbedTurns.set(sessionId, { turnId: String(rest.turnId), messages: clean });
    const { cleanText: _whole, ...summary } = r;
    return { ...summary, cleanLast: clean[clean.length - 1].content, merged, messageCount: messages.length, conversationTag: tag };
  }

  // Texts scrubbed under a turn's map: joined as a conversation and scrubbed
  // by the test's own text scrub, recorded with that text as the core scrubs
  // it; each comes back in its place.
  private async scrubTexts(args: Json): Promise<unknown> {
    const { texts, ...rest } = args.request as Json & { texts: string[] };
    const text = joinForScrub(texts.map((content) => ({ role: 'user', content })));
    const r = (await this.run('privacy_filter_scrub', { request: { ...rest, texts, text } })) as Json & { cleanText: string };
    const { cleanText, ...summary } = r;
    return { ...summary, cleanTexts: cleanText.split(SCRUB_DELIMITER) };
  }

  // A conversation scrubbed ahead of its next turn: kept under a new tag,
  // nothing kept for a turn. Recorded under a name of its own; a test may
  // hold or fail it through `extra`.
  private async prepareConversation(args: Json): Promise<unknown> {
    const prepare = (args.request as Json).prepare as { sessionId: string; messages: Json[] };
    await this.run('privacy_filter_prepare', args);
    const tag = `c${++this.tags}`;
    this.conversations.set(prepare.sessionId, { tag, messages: prepare.messages });
    return { conversationTag: tag, messageCount: prepare.messages.length };
  }

  private scrubbedOf(ref: Json, take: boolean): Json[] {
    const s = this.scrubbedTurns.get(String(ref.sessionId));
    if (!s || s.turnId !== ref.turnId) throw coreError('no scrubbed conversation for this turn');
    if (take) this.scrubbedTurns.delete(String(ref.sessionId));
    return s.messages;
  }

  private run(name: string, args: Json): unknown {
    this.calls.push({ name, args });
    if (this.failing.has(name)) throw coreError(`${name} failed`);
    const h = this.extra[name] ?? this.handlers[name];
    if (!h) throw coreError(`Command ${name} not found`);
    return h(args);
  }

  install() {
    window.__ipc = {
      invoke: async (name, args = {}) => {
        // As the core: a name it does not register is not found, whatever the test stands in for.
        if (!name.startsWith('plugin:') && !Object.hasOwn(COMMANDS, name)) throw coreError(`Command ${name} not found`);
        const request = args.request as Json | undefined;
        if (name === 'privacy_filter_scrub' && request?.conversation) return this.scrubConversation(args);
        if (name === 'privacy_filter_scrub' && Array.isArray(request?.texts)) return this.scrubTexts(args);
        if (name === 'privacy_filter_scrub' && request?.checkPattern !== undefined) {
          return this.run('privacy_filter_check_pattern', { source: request.checkPattern });
        }
        if (name === 'privacy_filter_scrub' && request?.prepare) return this.prepareConversation(args);
        if (name === 'privacy_filter_scrub' && request?.forgetKey) {
          this.calls.push({ name: 'privacy_filter_forget_key', args });
          return null;
        }
        if (name === 'privacy_filter_scrub' && request?.scrubbedOf) {
          this.calls.push({ name: 'privacy_filter_scrubbed_messages', args });
          return this.scrubbedOf(request.scrubbedOf as Json, false);
        }
        if (name === 'start_inference_stream' && request?.scrubbedConversation) {
          const { scrubbedConversation, ...rest } = request;
          return this.run(name, { ...args, request: { ...rest, messages: this.scrubbedOf(scrubbedConversation as Json, true) } });
        }
        return this.run(name, args);
      },
      on: (name, fn) => {
        const set = this.listeners.get(name) ?? new Set();
        set.add(fn);
        this.listeners.set(name, set);
        return () => set.delete(fn);
      },
      ready: () => {
        this.readyCalls++;
      },
    };
    return this;
  }

  emit(name: string, payload: unknown) {
    for (const fn of this.listeners.get(name) ?? []) fn(payload);
  }

  called(name: string): number {
    return this.calls.filter((c) => c.name === name).length;
  }

  sealTypes(): string[] {
    return this.seals.map((s) => s.eventType);
  }
}
