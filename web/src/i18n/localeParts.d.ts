// A language's texts, by the path of their file under the page's sources (web/localeParts.ts).
declare module 'virtual:locale-loaders' {
  const loaders: Record<string, () => Promise<{ default: Record<string, string> }>>;
  export default loaders;
}
