import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The executable embeds exactly three files under fixed names, so the build
// emits one script and one stylesheet with those names.
export default defineConfig({
  plugins: [react()],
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
