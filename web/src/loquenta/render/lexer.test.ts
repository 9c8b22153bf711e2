import { Lexer } from 'marked';
import { describe, expect, it } from 'vitest';
import { lex } from './lexer';

// Each block kind, beside text that comes close to it without being it.
const docs: [string, string][] = [
  ['setext headings', 'Title\n=====\n\nSub\ntitle\n---\n\ntext\n  ===  \nafter'],
  ['underline past a blank line is a rule', 'text\n\n---\n\nmore\n\n===\n'],
  ['underline indented too far', 'text\n    ===\n\ntext\n   ---'],
  ['underline at the very end', 'last words\n=='],
  ['underline right before a blank line', 'head\n--\n\n\nbody'],
  ['heading after a definition', '[a]: https://example.org/a\nTitle\n===\n\n[a]'],
  ['rules and emphasis', '***\n\n* * *\n\n___\n\n**bold** start\n\n_em_ start\n\n- - -'],
  ['ATX headings and near misses', '# one\n   ### three spaces\n    # code, not heading\n#no space\n####### seven'],
  ['fences', '```js\nconst a = 1;\n\nconst b = 2;\n```\n\n~~~\ntilde\n~~~\n\n``not a fence``\n\n   ```\nindented fence\n   ```'],
  ['unclosed fence', 'Here:\n```python\nprint(1)'],
  ['indented code', '    code line\n\n\tTabbed code\n\n   three spaces is text'],
  ['lists', '- a\n- b\n\n* c\n+ d\n\n1. one\n2) two\n10. ten\n\n1234567890. too long\n\n-not a list\n\n  - indented\n    - nested\n      Nested title\n      ---'],
  ['block quotes', '> quote\nlazy line\n\n   > indented\n> > nested\n\nnot > a quote'],
  ['raw HTML', '<div>\nblock\n</div>\n\n   <!-- comment -->\n\ntext <b>inline</b>\n\n<script>x</script>\n\n< not a tag'],
  ['definitions', 'See [x] and [y].\n\n[x]: https://example.org/a "A"\n [y]: <https://example.org/b>\n\n[not a def] text'],
  ['table', '| a | b |\n|---|:-:|\n| 1 | 2 |\n\nno | table'],
  ['line endings', 'Title\r\n===\r\n\r\n- a\r\n- b\r\n\r\n> q\r'],
  ['underscores inside and around words', 'snake_case and _em_ and __strong__ a_b_c\n\nx_ _y 2_3 é_a a_é _a_b_ a__b__c\n\n*a*_b_ **x**_y a_*b*_c `c_d` [l_1](https://a.b/c_d) _a\\_b_\n\n~~a_b~~ a_~~b~~_ (a_b) a_b. "_q_" __a_b__ ___c___'],
  ['bare addresses and near misses', 'see https://a.b/c_d, HTTP://UP.CASE and www.x.y/z_w.\n\nftp://f.g mailto:a.b+c@d.ef xmpp:a@b.c/d a_b@c.d @x.y not@ a.b-c+d@e-f.gh_\n\nwww. wwwx.y http:/one https//two mailto: x_www.a.b (see www.c.d) *https://e.f*'],
  ['a long answer', Array.from({ length: 400 }, (_, i) => `w${i}${i % 40 === 39 ? '\n\n' : ' '}`).join('')],
];

describe('the answer lexer reads as marked does', () => {
  it.each(docs)('%s', (_name, doc) => {
    expect(lex(doc)).toEqual(Lexer.lex(doc));
  });

  // A streamed answer is read at every length, so a block kind must also
  // match marked's reading when cut off anywhere.
  it.each(docs.slice(0, -1))('%s, cut at every length', (_name, doc) => {
    for (let n = 1; n <= doc.length; n++) {
      const text = doc.slice(0, n);
      expect(lex(text), JSON.stringify(text)).toEqual(Lexer.lex(text));
    }
  });
});
