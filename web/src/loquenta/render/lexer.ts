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
// tokens are marked's own; so do its emphasis and bare address rules, except
// at an underscore inside a word, which cannot be emphasis, and at a word that
// cannot start an address.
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

// Letters and digits of the basic Latin block, told without a pattern.
function isWordChar(c: number): boolean {
  return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
}

// The characters of a mail address's name, and of a scheme or "www.".
function isAddressChar(c: number): boolean {
  return isWordChar(c) || c === 46 || c === 95 || c === 43 || c === 45;
}

class GuardedTokenizer extends Tokenizer {
  // A bare address starts with a scheme and its colon, with "www." or with a
  // mail address's name and its at sign; marked tries its address pattern,
  // which the page's engine interprets, at every word that follows a mark.
  override url(src: string) {
    let i = 0;
    while (i < src.length && isAddressChar(src.charCodeAt(i))) i++;
    const next = src.charCodeAt(i);
    return next === 64 || next === 58 || src.startsWith('www.') ? super.url(src) : undefined;
  }

  // An underscore between two letters or digits neither opens nor closes
  // emphasis (snake_case names, file names), and marked says so only after
  // its delimiter pattern, whose Unicode classes the page's engine runs in its
  // interpreter: an answer with many such names read three times slower. The
  // character before is also checked in the text as marked sees it, so no run
  // of underscores before this one changes marked's answer.
  override emStrong(src: string, maskedSrc: string, prevChar = '') {
    if (
      src.charCodeAt(0) === 95 &&
      isWordChar(src.charCodeAt(1)) &&
      prevChar.length === 1 &&
      isWordChar(prevChar.charCodeAt(0)) &&
      isWordChar(maskedSrc.charCodeAt(maskedSrc.length - src.length - 1))
    ) {
      return undefined;
    }
    return super.emStrong(src, maskedSrc, prevChar);
  }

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
