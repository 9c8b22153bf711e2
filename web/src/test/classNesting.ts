// Which classes the page's components draw inside which: read from the
// components' markup, so the contrast check knows a badge drawn inside a
// coloured button is read on that button's colour, not on a panel.
import { parse } from '@babel/parser';

const sources = import.meta.glob<string>(['../**/*.tsx', '!../**/*.test.tsx', '!../test/**'], {
  eager: true,
  query: '?raw',
  import: 'default',
});

// A node of the syntax tree, read loosely: only its type and children matter.
type Node = { type: string; [key: string]: unknown };
const isNode = (v: unknown): v is Node => v !== null && typeof v === 'object' && typeof (v as Node).type === 'string';

// The texts an expression inside a class name can take: a literal, either
// side of a condition, the right side of `&&` or nothing, a template's
// parts joined. Anything else adds no class (its classes are not known from
// the markup).
function texts(e: Node): string[] {
  switch (e.type) {
    case 'StringLiteral':
      return [e.value as string];
    case 'ConditionalExpression':
      return [...texts(e.consequent as Node), ...texts(e.alternate as Node)];
    case 'LogicalExpression':
      return e.operator === '&&' ? [...texts(e.right as Node), ''] : [...texts(e.left as Node), ...texts(e.right as Node)];
    case 'TemplateLiteral': {
      const quasis = (e.quasis as Node[]).map((q) => (q.value as { cooked: string }).cooked);
      let whole = [quasis[0]];
      (e.expressions as Node[]).forEach((x, i) => {
        const parts = texts(x);
        whole = whole.flatMap((w) => parts.map((p) => w + p + quasis[i + 1]));
      });
      return whole;
    }
    default:
      return [''];
  }
}

// Every class an element's `className` may carry.
function classesOf(opening: Node): string[] {
  for (const attr of opening.attributes as Node[]) {
    if (attr.type !== 'JSXAttribute' || (attr.name as Node).name !== 'className' || !isNode(attr.value)) continue;
    const v = attr.value;
    const found = v.type === 'StringLiteral' ? [v.value as string] : isNode(v.expression) ? texts(v.expression) : [];
    return [...new Set(found.flatMap((t) => t.split(/\s+/)).filter((c) => /^[\w-]+$/.test(c)))];
  }
  return [];
}

// Pairs [outer, inner] of classes where an element of the inner class is
// written inside one of the outer, in any component.
export function classNesting(): [outer: string, inner: string][] {
  const pairs = new Map<string, [string, string]>();
  const visit = (node: Node, outer: string[]) => {
    let inside = outer;
    if (node.type === 'JSXElement') {
      const own = classesOf(node.openingElement as Node);
      for (const o of outer) for (const i of own) pairs.set(`${o} ${i}`, [o, i]);
      inside = [...outer, ...own];
    }
    for (const [key, child] of Object.entries(node)) {
      if (key === 'loc' || key === 'extra') continue;
      if (Array.isArray(child)) for (const c of child) isNode(c) && visit(c, inside);
      else if (isNode(child)) visit(child, inside);
    }
  };
  for (const text of Object.values(sources)) {
    visit(parse(text, { sourceType: 'module', plugins: ['jsx', 'typescript'] }).program as unknown as Node, []);
  }
  return [...pairs.values()];
}
