import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { FALLBACK_LOCALE } from './src/i18n/locales.ts';
import { localeParts, localePartName } from './localeParts.mjs';

// The page's first script is small and asks for the rest (src/main.tsx): the
// page names the English texts, which are the fallback of every language,
// among the files it fetches at once beside that script, rather than after it
// has run. The rest's files are not named: read ahead, they kept the page busy
// while the first script waited for the core's answer and drew the lock
// screen (about 13 ms of a usual start); the first script asks for them once
// the lock screen is up, or at once for any other first screen.
function preloadFirstParts(): Plugin {
  return {
    name: 'preload-first-parts',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const chunks = Object.values(ctx.bundle ?? {}).filter((f) => f.type === 'chunk');
        const page = chunks.find((c) => c.facadeModuleId?.endsWith('/src/start.tsx'));
        const texts = chunks.find((c) => c.name === `locale-${FALLBACK_LOCALE}`);
        if (!page || !texts) throw new Error('the page or the English texts have no part of their own');
        const files = [texts.fileName];
        // The gates' stylesheet comes with the page proper; fetched at once
        // too, and the page's script finds it already there.
        const sheets = [...(page.viteMetadata?.importedCss ?? [])];
        if (sheets.length !== 1) throw new Error('the page proper has not exactly one stylesheet');
        return [
          ...sheets.map((f) => ({ tag: 'link', attrs: { rel: 'stylesheet', crossorigin: true, href: `/${f}` }, injectTo: 'head' as const })),
          ...files.map((f) => ({ tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: `/${f}` }, injectTo: 'head' as const })),
        ];
      },
    },
  };
}

// The engine keeps a script's source as long as the script lives, in one byte
// a character only while every character fits one byte: a single arrow or
// icon glyph in a part doubles what its whole source keeps. Characters beyond
// ASCII are written as escapes, in parts where that keeps less (not in a
// language's texts, which are mostly such characters). A character right
// after a backslash would change meaning when escaped; none is expected, and
// the build stops if one appears.
function asciiScripts(): Plugin {
  const NON_ASCII = /[^\x00-\x7f]/gu;
  // A character beyond the first plane is a pair of escapes, one per half.
  const escape = (c: string) =>
    Array.from({ length: c.length }, (_, i) => `\\u${c.charCodeAt(i).toString(16).padStart(4, '0')}`).join('');
  return {
    name: 'ascii-scripts',
    apply: 'build',
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type !== 'chunk') continue;
        const found = file.code.match(NON_ASCII);
        if (found === null || found.join('').length * 5 >= file.code.length) continue;
        if (/\\[^\x00-\x7f]/u.test(file.code)) throw new Error(`${file.fileName}: a character beyond ASCII follows a backslash`);
        file.code = file.code.replace(NON_ASCII, escape);
      }
    },
  };
}

// The executable embeds every file of the build (tools/embedgen). The page
// loads one script and one stylesheet, the gates' (assets/index.css), at
// start; the parts it shows later (the frame, a panel, a viewer, a language's
// texts, a font's letters for a script) are files of their own under
// assets/parts/, their rules in a stylesheet of their own beside them,
// fetched from the app's scheme when first used, so what the lock screen
// never shows is neither parsed nor kept in memory there.
export default defineConfig({
  plugins: [localeParts(), preloadFirstParts(), asciiScripts(), react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: true,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/parts/[name]-[hash].js',
        assetFileNames: (info) =>
          (info.names ?? []).includes('start.css') ? 'assets/index.css' : 'assets/parts/[name]-[hash][extname]',
        // A language's texts come as one part named after it.
        codeSplitting: {
          groups: [{ debugName: 'locales', name: (id: string) => localePartName(id) }],
        },
      },
    },
  },
});
