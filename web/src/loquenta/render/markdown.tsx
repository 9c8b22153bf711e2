// Answers are markdown from a model: the lexer reads them and the page
// elements are built here from its tokens, never from the library's HTML.
// Raw HTML passes the sanitiser with a small allow-list of tags and no
// attributes; a link gives the window only a web address; images are never loaded.
import { Fragment, memo, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import DOMPurify from 'dompurify';
import type { Token, Tokens } from 'marked';
import { Check, Copy } from 'lucide-react';
import { openLink } from '../../runtime/links';
import { attempt } from '../../toasts/actionFailed';
import type { TFunction } from '../../i18n/translate';
import { lex } from './lexer';
import { tracePhase } from '../../lib/phaseTrace';
import { fenceLanguage, grammarFor, highlight, loadGrammar } from './prism';

const identity: TFunction = (key) => key;

export const SANITIZE_CONFIG = {
  ALLOWED_TAGS: ['b', 'i', 'em', 'strong', 'del', 'code', 'br', 'span', 'p'],
  // No attribute survives: a class or id from the model would draw the
  // application's own blocks (the lock screen, a dialog, a toast) inside an
  // answer, and data-* or aria-* would let it pose as parts of the message
  // list (the citation lookup keys on a data attribute). The only classes in
  // an answer are the ones this renderer sets itself.
  ALLOWED_ATTR: [] as string[],
  FORBID_ATTR: ['class', 'id', 'style', 'name'],
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  KEEP_CONTENT: true,
};

export function sanitizeHtml(html: string): string {
  return String(DOMPurify.sanitize(html, SANITIZE_CONFIG));
}

// The address an answer's link gives the window: a web address as written
// (its scheme read without case, as URLs' are), so that a middle click, which
// the window hands to the core's opener, finds it; anything else ("#") is
// never something the page itself could follow. The link keeps its target as
// written in LINK_TARGET, and a click hands that to the same opener, which
// opens it or says why not.
export function safeHref(target: string | null | undefined): string {
  const t = (target ?? '').trim();
  return /^https?:\/\//i.test(t) ? t : '#';
}

export const LINK_TARGET = 'data-link-target';

function Link({ href, title, children }: { href: string; title?: string | null; children: ReactNode }) {
  const props = { [LINK_TARGET]: href.trim() };
  return (
    <a href={safeHref(href)} target="_blank" rel="noopener noreferrer" title={title ?? undefined} {...props}>
      {children}
    </a>
  );
}

const CITATION_SPLIT = /(\[\d{1,3}\])/;
const CITATION_EXACT = /^\[(\d{1,3})\]$/;

function findSource(button: HTMLElement, n: number): HTMLElement | null {
  // Every searched answer numbers its sources from 1, so the search stays
  // inside the answer the citation belongs to.
  const scope: ParentNode = button.closest('[data-assistant-message]') ?? document;
  return scope.querySelector<HTMLElement>(`[id="ws-source-${n}"]`);
}

export function CitationMark({ n, t = identity }: { n: number; t?: TFunction }) {
  const onClick = (e: React.MouseEvent<HTMLButtonElement>) => {
    const source = findSource(e.currentTarget, n);
    if (!source) return;
    if (e.ctrlKey || e.metaKey) {
      const title = source.querySelector('button')?.getAttribute('title') ?? '';
      const url = title !== '' ? title : (source.querySelector('a')?.getAttribute('href') ?? '');
      if (url) openLink(t, url);
      return;
    }
    source.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
    source.classList.add('is-active-citation');
    window.setTimeout(() => source.classList.remove('is-active-citation'), 1600);
  };
  const hover = (on: boolean) => (e: React.MouseEvent<HTMLButtonElement>) => {
    findSource(e.currentTarget, n)?.classList.toggle('is-hovered-citation', on);
  };
  return (
    <button
      type="button"
      className="citation-mark"
      data-source-index={n}
      aria-describedby="webSearchSources"
      aria-label={t('loquenta.pipelineStages.webSearch.citationAria', { n })}
      onClick={onClick}
      onMouseEnter={hover(true)}
      onMouseLeave={hover(false)}
    >
      [{n}]
    </button>
  );
}

export function withCitations(text: string, t: TFunction): ReactNode {
  if (!text.includes('[')) return text;
  const parts = text.split(CITATION_SPLIT);
  return parts.map((part, i) => {
    const m = CITATION_EXACT.exec(part);
    return m ? <CitationMark key={i} n={parseInt(m[1], 10)} t={t} /> : <Fragment key={i}>{part}</Fragment>;
  });
}

// Copies `text` on demand; `copied` holds for two seconds after a copy that
// worked, and a refused one is reported with its reason.
export function useCopy(t: TFunction, text: string): { copied: boolean; copy: () => Promise<void> } {
  const [copied, setCopied] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const copy = async () => {
    if (!(await attempt(t, 'copy', () => navigator.clipboard.writeText(text)))) return;
    setCopied(true);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setCopied(false), 2000);
  };
  return { copied, copy };
}

// The grammar of the fence's language, once it is in: a block is drawn plain
// until then and highlighted when it arrives.
function useGrammar(language: string | null) {
  const grammar = grammarFor(language);
  const [, arrived] = useState(0);
  useEffect(() => {
    if (language === null || grammar !== null) return;
    let live = true;
    loadGrammar(language).then(
      () => live && grammarFor(language) !== null && arrived((n) => n + 1),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [language, grammar]);
  return grammar;
}

export function CodeFence({ info, code, t = identity }: { info: string | null; code: string; t?: TFunction }) {
  const label = (info ?? '').trim().toLowerCase();
  const language = fenceLanguage(info);
  const grammar = useGrammar(language);
  const html = useMemo(
    () => (grammar && language ? highlight(code, grammar, language) : null),
    [code, grammar, language],
  );
  const { copied, copy } = useCopy(t, code);
  const cls = language ? `language-${language}` : undefined;
  return (
    <div className="code-fence">
      <div className="code-fence__header">
        {label !== '' && <span className="code-fence__lang">{label}</span>}
        <button type="button" className="code-fence__copy" aria-label={t('chat.codeFence.copy')} onClick={() => void copy()}>
          {copied ? <Check size={13} /> : <Copy size={13} />}
          {copied ? t('chat.codeFence.copied') : t('chat.codeFence.copy')}
        </button>
      </div>
      <pre className={cls} dir="ltr">
        {html !== null ? (
          <code className={cls} dangerouslySetInnerHTML={{ __html: html }} />
        ) : (
          <code className={cls}>{code}</code>
        )}
      </pre>
    </div>
  );
}

function SanitizedSpan({ html }: { html: string }) {
  return <span dangerouslySetInnerHTML={{ __html: sanitizeHtml(html) }} />;
}

function inline(tokens: Token[] | undefined, t: TFunction): ReactNode {
  if (!tokens) return null;
  return tokens.map((tok, i) => <Fragment key={i}>{inlineToken(tok, t)}</Fragment>);
}

function inlineToken(tok: Token, t: TFunction): ReactNode {
  switch (tok.type) {
    case 'text': {
      const x = tok as Tokens.Text;
      return x.tokens && x.tokens.length > 0 ? inline(x.tokens, t) : withCitations(x.text, t);
    }
    case 'strong':
      return <strong>{inline((tok as Tokens.Strong).tokens, t)}</strong>;
    case 'em':
      return <em>{inline((tok as Tokens.Em).tokens, t)}</em>;
    case 'del':
      return <del>{inline((tok as Tokens.Del).tokens, t)}</del>;
    case 'codespan':
      return <code className="md-inline-code" dir="ltr">{(tok as Tokens.Codespan).text}</code>;
    case 'br':
      return <br />;
    case 'link': {
      const x = tok as Tokens.Link;
      return (
        <Link href={x.href} title={x.title}>
          {inline(x.tokens, t)}
        </Link>
      );
    }
    case 'image': {
      const x = tok as Tokens.Image;
      return <Link href={x.href}>{x.text !== '' ? x.text : x.href}</Link>;
    }
    case 'html':
      return <SanitizedSpan html={(tok as Tokens.HTML).text} />;
    default:
      return (tok as { raw?: string }).raw ?? '';
  }
}

function listItem(item: Tokens.ListItem, t: TFunction): ReactNode {
  return item.tokens.map((tok, i) => {
    if (tok.type === 'text') {
      const x = tok as Tokens.Text;
      return <Fragment key={i}>{x.tokens && x.tokens.length > 0 ? inline(x.tokens, t) : x.text}</Fragment>;
    }
    return <Fragment key={i}>{blockToken(tok, t)}</Fragment>;
  });
}

function blockToken(tok: Token, t: TFunction): ReactNode {
  switch (tok.type) {
    case 'space':
      return null;
    case 'hr':
      return <hr />;
    case 'heading': {
      const x = tok as Tokens.Heading;
      if (x.depth === 1) return <h1 dir="auto">{inline(x.tokens, t)}</h1>;
      if (x.depth === 2) return <h2 dir="auto">{inline(x.tokens, t)}</h2>;
      return <h3 dir="auto">{inline(x.tokens, t)}</h3>;
    }
    case 'paragraph':
      return <p dir="auto">{inline((tok as Tokens.Paragraph).tokens, t)}</p>;
    case 'blockquote':
      return <blockquote>{(tok as Tokens.Blockquote).tokens.map((b, i) => <Fragment key={i}>{blockToken(b, t)}</Fragment>)}</blockquote>;
    case 'code': {
      const x = tok as Tokens.Code;
      return <CodeFence info={x.lang ?? null} code={x.text} t={t} />;
    }
    // A list takes its direction from its items' text; the items follow it, so
    // markers and indent sit on one side. (An element with a dir of its own
    // is left out when its parent looks for its direction.)
    case 'list': {
      const x = tok as Tokens.List;
      const items = x.items.map((it, i) => <li key={i}>{listItem(it, t)}</li>);
      if (x.ordered) {
        return typeof x.start === 'number' ? <ol start={x.start} dir="auto">{items}</ol> : <ol dir="auto">{items}</ol>;
      }
      return <ul dir="auto">{items}</ul>;
    }
    case 'html':
      return <SanitizedSpan html={(tok as Tokens.HTML).text} />;
    case 'text': {
      const x = tok as Tokens.Text;
      return x.tokens && x.tokens.length > 0 ? inline(x.tokens, t) : withCitations(x.text, t);
    }
    default:
      // Tables and link definitions stay raw text, laid out as written.
      return <span className="md-raw">{(tok as { raw?: string }).raw ?? ''}</span>;
  }
}

// One block re-renders only when its own source text changes, so a growing
// answer redraws its last block and leaves the earlier ones alone.
const Block = memo(
  function Block({ token, t }: { token: Token; raw: string; t: TFunction }) {
    return <>{blockToken(token, t)}</>;
  },
  (a, b) => a.raw === b.raw && a.token.type === b.token.type && a.t === b.t,
);

// Finished answers are read once and kept, most recently used last, up to a
// total length: a long chat opened again, or a message drawn anew, costs no
// second reading. The tokens are only read, never changed, so one list
// serves every copy of the text.
export const FINISHED_CACHE_CHARS = 4_000_000;
const finished = new Map<string, Token[]>();
let finishedChars = 0;

export function lexMarkdown(text: string): Token[] {
  const hit = finished.get(text);
  if (hit !== undefined) {
    finished.delete(text);
    finished.set(text, hit);
    return hit;
  }
  return remember(text, lex(text));
}

function remember(text: string, tokens: Token[]): Token[] {
  if (text.length > FINISHED_CACHE_CHARS) return tokens;
  finished.set(text, tokens);
  finishedChars += text.length;
  for (const key of finished.keys()) {
    if (finishedChars <= FINISHED_CACHE_CHARS) break;
    finished.delete(key);
    finishedChars -= key.length;
  }
  return tokens;
}

export interface LexState {
  text: string;
  tokens: Token[];
}

// While an answer streams, its text only grows: the blocks before the last
// blank line that has at least two blocks after it can no longer change, so
// only the text from there on is read again. A finished answer is always
// read whole (a late link definition may change an earlier link). The lexer
// turns carriage returns into line breaks, so its blocks' lengths are not
// lengths in a text that has them: such a text is read whole.
export function lexGrowing(prev: LexState | null, text: string): Token[] {
  if (prev === null || !text.startsWith(prev.text) || text.includes('\r')) return lex(text);
  let cut = -1;
  for (let i = prev.tokens.length - 3; i >= 0; i--) {
    if (prev.tokens[i].type === 'space') {
      cut = i;
      break;
    }
  }
  if (cut < 0) return lex(text);
  const kept = prev.tokens.slice(0, cut + 1);
  let offset = 0;
  for (const tok of kept) offset += tok.raw.length;
  if (text.slice(0, offset) !== prev.text.slice(0, offset)) return lex(text);
  return [...kept, ...lex(text.slice(offset))];
}

// A link definition anywhere changes how links read in every block, and an
// inline <a> tag left open changes how the blocks after it read addresses:
// only then can a block's reading depend on text outside it.
function readsAcrossBlocks(text: string): boolean {
  return text.includes(']:') || /<a[\s>]/i.test(text);
}

// An answer that just finished keeps the blocks its streaming reading had
// settled and reads only the text after them: those blocks were read with a
// blank line and two more blocks after them, past which no block reaches back,
// so they read as a whole reading would. Reading the whole text again took a
// second on a busy machine for a long answer, held the page that long. Where
// one block's reading depends on another's text,
// the whole text is read.
export function lexFinished(prev: LexState | null, text: string): Token[] {
  if (prev === null || finished.has(text) || readsAcrossBlocks(text)) return lexMarkdown(text);
  return remember(text, prev.text === text ? prev.tokens : lexGrowing(prev, text));
}

export function Markdown({ text, t = identity, streaming = false }: { text: string; t?: TFunction; streaming?: boolean }) {
  const prev = useRef<LexState | null>(null);
  const tokens = useMemo(() => {
    if (!streaming) tracePhase('markdown-reading');
    const next = streaming ? lexGrowing(prev.current, text) : lexFinished(prev.current, text);
    if (!streaming) tracePhase('markdown-read');
    prev.current = { text, tokens: next };
    return next;
  }, [text, streaming]);
  return (
    <>
      <span id="webSearchSources" hidden>
        {t('loquenta.pipelineStages.webSearch.citationDescription')}
      </span>
      {tokens.map((tok, i) => (
        <Block key={i} token={tok} raw={tok.raw} t={t} />
      ))}
    </>
  );
}
