// The markdown lexer the answers are read with: marked's own, with each block
// rule first asked whether the text can start that block at all.
//
// The page's engine runs several of marked's block patterns (setext headings,
// raw HTML, block quotes, rules, definitions) in its slow regular-expression
// interpreter, and each try costs time in proportion to the text still to
// read. marked tries every rule at every block, so a long answer took about a
// second to read and a streamed one fell to a few frames a second. Every rule
// below is anchored at the block's start, so a cheap test of the characters it
// must start with decides most tries; the setext heading, which may start
// with any text, is tried only when an underline line comes before the next
// blank line. When the cheap test passes, marked's rule runs unchanged, so the
// tokens are marked's own.
import { getDefaults, Lexer, Tokenizer, type Token } from 'marked';

const CODE_START = /^(?: {4}| {0,3}\t)/;
const FENCE_START = /^ {0,3}(?:```|~~~)/;
const HEADING_START = /^ {0,3}#/;
const RULE_START = /^ {0,3}[-_*]/;
const QUOTE_START = /^ {0,3}>/;
const LIST_START = /^ {0,3}(?:[*+-]|\d{1,9}[.)])/;
const HTML_START = /^ {0,3}</;
const DEF_START = /^ {0,3}\[/;
const BLANK_LINE = /\n[ \t]*\n/;
const UNDERLINE = /\n {0,3}(?:=+|-+)[ \t]*(?:\n|$)/;

// A setext heading's text cannot run past a blank line, so its underline,
// when there is one, lies before the first blank line (whose first line
// break may end the underline itself).
export function mayBeSetextHeading(src: string): boolean {
  const blank = src.search(BLANK_LINE);
  return UNDERLINE.test(blank < 0 ? src : src.slice(0, blank + 1));
}

class GuardedTokenizer extends Tokenizer {
  override code(src: string) {
    return CODE_START.test(src) ? super.code(src) : undefined;
  }
  override fences(src: string) {
    return FENCE_START.test(src) ? super.fences(src) : undefined;
  }
  override heading(src: string) {
    return HEADING_START.test(src) ? super.heading(src) : undefined;
  }
  override hr(src: string) {
    return RULE_START.test(src) ? super.hr(src) : undefined;
  }
  override blockquote(src: string) {
    return QUOTE_START.test(src) ? super.blockquote(src) : undefined;
  }
  override list(src: string) {
    return LIST_START.test(src) ? super.list(src) : undefined;
  }
  override html(src: string) {
    return HTML_START.test(src) ? super.html(src) : undefined;
  }
  override def(src: string) {
    return DEF_START.test(src) ? super.def(src) : undefined;
  }
  override lheading(src: string) {
    return mayBeSetextHeading(src) ? super.lheading(src) : undefined;
  }
}

export function lex(text: string): Token[] {
  return new Lexer({ ...getDefaults(), tokenizer: new GuardedTokenizer() }).lex(text);
}
