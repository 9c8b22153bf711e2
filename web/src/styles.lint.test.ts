// The page's style sheets against each other: a class styled in two sheets
// looks as whichever sheet the page happened to load last, so a property of a
// class is set in one sheet only, and the button classes in the global one.
import { describe, expect, it } from 'vitest';
import { sheetRules, sheets } from './test/styleSheets';

interface Rule {
  sheet: string;
  selector: string;
  properties: string[];
}

// Rules whose selector is one class alone (with states such as :hover), the
// ones that style that class wherever it is used. Nested blocks (@media,
// @keyframes) are read as their inner rules.
function classRules(sheet: string, text: string): Rule[] {
  return sheetRules(sheet, text).flatMap((r) =>
    r.selectors
      .filter((selector) => /^\.[\w-]+(:[\w-]+(\([^)]*\))?)*$/.test(selector))
      .map((selector) => ({ sheet, selector, properties: r.declarations.map(([p]) => p) })),
  );
}

const rules = Object.entries(sheets).flatMap(([sheet, text]) => classRules(sheet, text));

describe('style sheets', () => {
  it('read the class rules they hold', () => {
    const danger = classRules('x.css', '/* a */ .btn--danger { color: red; background: x }\n.a .btn { color: blue }\n.b:hover, .c { top: 0 }');
    expect(danger).toEqual([
      { sheet: 'x.css', selector: '.btn--danger', properties: ['color', 'background'] },
      { sheet: 'x.css', selector: '.b:hover', properties: ['top'] },
      { sheet: 'x.css', selector: '.c', properties: ['top'] },
    ]);
  });

  it('set each property of a class in one sheet only', () => {
    const owner = new Map<string, string>();
    const twice: string[] = [];
    for (const r of rules) {
      for (const p of r.properties) {
        const key = `${r.selector} ${p}`;
        const first = owner.get(key);
        if (first === undefined) owner.set(key, r.sheet);
        else if (first !== r.sheet) twice.push(`${key}: ${first} and ${r.sheet}`);
      }
    }
    expect(twice).toEqual([]);
  });

  it('style the buttons in the global sheet', () => {
    const buttons = rules.filter((r) => /^\.btn(--|:|$)/.test(r.selector));
    expect(buttons.map((r) => r.selector)).toContain('.btn--danger');
    expect(buttons.filter((r) => r.sheet !== './styles.css').map((r) => `${r.selector} (${r.sheet})`)).toEqual([]);
  });
});
