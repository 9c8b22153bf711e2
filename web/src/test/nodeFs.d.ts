// The one call into Node a test of the page makes: a style sheet read from the
// disk (the test runner hands sheets to a test empty). The page itself runs
// without Node, so Node's types are not installed.
declare module 'node:fs' {
  export function readFileSync(path: URL, encoding: 'utf8'): string;
}
