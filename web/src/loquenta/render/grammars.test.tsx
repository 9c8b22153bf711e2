import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { until } from '../../test/until';
import { Markdown } from './markdown';
import Prism from './prismCore';
import { fenceLanguage, grammarFor, highlight, loadGrammar } from './prism';

const has = (name: string) => Object.hasOwn(Prism.languages, name);

describe('grammars come when a code block in their language is shown', () => {
  it('draws a block plain until its grammar is in, then highlighted, bringing no other grammar', async () => {
    // Other cases of this file may have brought grammars of their own first.
    const before = Object.keys(Prism.languages);
    expect(has('rust')).toBe(false);
    const { container } = render(<Markdown text={'Here:\n\n```rs\nfn main() { let x = 1; }\n```'} />);
    const code = () => container.querySelector('code.language-rust')!;
    expect(code().textContent).toBe('fn main() { let x = 1; }');
    await until(() => code().querySelector('.token') !== null, 'the block highlighted');
    expect(code().textContent).toBe('fn main() { let x = 1; }');
    expect(Object.keys(Prism.languages).filter((name) => !before.includes(name))).toEqual(['rust']);
  });

  it.each([
    ['tsx', 'const a = <b>{x as number}</b>;', ['typescript', 'jsx', 'tsx']],
    ['kt', 'fun main() = println("x")', ['kotlin']],
    ['c++', 'int main() { return 0; }', ['c', 'cpp']],
    ['php', '<?php echo $x; ?>', ['markup-templating', 'php']],
  ])('a %s block brings the grammars it builds on, in order', async (fence, text, names) => {
    const language = fenceLanguage(fence)!;
    await Promise.all([loadGrammar(language), loadGrammar(language)]);
    for (const name of names) expect(has(name), name).toBe(true);
    expect(highlight(text, grammarFor(language)!, language)).toContain('class="token');
  });

  it.each(['zork', 'constructor', '__proto__', 'javascript'])(
    'a fence named %j loads nothing and is drawn at once',
    async (fence) => {
      const before = Object.keys(Prism.languages).length;
      await loadGrammar(fenceLanguage(fence)!);
      expect(Object.keys(Prism.languages).length).toBe(before);
      const { container } = render(<Markdown text={`\`\`\`${fence}\nx = 1\n\`\`\``} />);
      expect(container.querySelector('code')?.className).toBe(`language-${fence}`);
    },
  );
});
