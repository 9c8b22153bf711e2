import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';

// The translation tables come in as their JSON text (src/i18n/tables.ts),
// without the files' indentation: less for the page to read at every start.
function compactLocaleText(): Plugin {
  return {
    name: 'compact-locale-text',
    enforce: 'post',
    transform(code, id) {
      const [file, query] = id.split('?');
      if (query !== 'raw' || !/[\\/]locales[\\/][^\\/]+[\\/][^\\/]+\.json$/.test(file)) return null;
      const text = /^export default ("(?:[^"\\]|\\.)*");?\s*$/s.exec(code);
      if (!text) throw new Error(`unexpected form of ${id}`);
      return { code: `export default ${JSON.stringify(JSON.stringify(JSON.parse(JSON.parse(text[1]))))};`, map: null };
    },
  };
}

// The executable embeds exactly three files under fixed names, so the build
// emits one script and one stylesheet with those names.
export default defineConfig({
  plugins: [compactLocaleText(), react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 100000000,
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-DYVUBYLP.js',
        chunkFileNames: 'assets/index-DYVUBYLP.js',
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith('.css')) ? 'assets/index-B3hddY-o.css' : 'assets/[name][extname]',
        inlineDynamicImports: true,
      },
    },
  },
});
