import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';

const webRoot = fileURLToPath(new URL('./web', import.meta.url));
const outDir = fileURLToPath(new URL('./native-dist', import.meta.url));

// The front end is built into native-dist/, which the desktop shell packs into its executable
// and the gateway serves as a web site.
// React is the first thing either boot needs after the entry (the application's and the alert
// pop-up's): the page asks for it next to the entry, instead of once the entry has run.
const preloadReact: Plugin = {
  name: 'lornavi-preload-react',
  apply: 'build',
  transformIndexHtml: {
    order: 'post',
    handler(_html, context) {
      const react = Object.values(context.bundle ?? {}).find(
        (output) => output.type === 'chunk' && output.name === 'react',
      );
      if (!react) return [];
      return [
        {
          tag: 'link',
          attrs: { rel: 'modulepreload', crossorigin: true, href: `/${react.fileName}` },
          injectTo: 'head',
        },
      ];
    },
  },
};

export default defineConfig({
  root: webRoot,
  plugins: [preloadReact],
  base: '/',
  // Files copied as they are (service worker, icons) live in web/static/.
  publicDir: 'static',
  esbuild: { jsx: 'automatic' },
  build: {
    outDir,
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    rollupOptions: {
      input: fileURLToPath(new URL('./web/index.html', import.meta.url)),
      output: {
        // The German texts of every area form one chunk of their own, shared by the areas that
        // read them, instead of riding along in whichever area's chunk imports them first.
        // React is one chunk too: the application's boot and the alert pop-up's boot both load
        // it, and neither should carry the other's code.
        manualChunks: (id) => {
          if (id.endsWith('/web/i18n/german.ts')) return 'german';
          if (/\/node_modules\/(react|react-dom|scheduler)\//.test(id)) return 'react';
          return undefined;
        },
      },
    },
  },
});
