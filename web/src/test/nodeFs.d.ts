// The calls into Node the tests of the page make: a style sheet read from the
// disk (the test runner hands sheets to a test empty), and a folder listed, to
// hold a glob of the page's modules to what the disk holds. The page itself
// runs without Node, so Node's types are not installed.
declare module 'node:fs' {
  export function readFileSync(path: URL, encoding: 'utf8'): string;
  export function readdirSync(path: URL, options: { recursive: true }): string[];
}
