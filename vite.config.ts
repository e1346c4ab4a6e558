import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig, loadEnv, type Plugin } from 'vite';

const webRoot = fileURLToPath(new URL('./web', import.meta.url));
const staticRoot = join(webRoot, 'static');
const sharedStyleRoot = join(webRoot, 'static-shared');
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

// The static pages (web/static/*.html) name the operator of the service, the maker's web site
// and the program's version. These are build settings: a release build (`--mode release`)
// refuses to start without the operator's values; every other build fills in fictional ones.
const SITE_SETTINGS = {
  VITE_LORNAVI_MAKER_SITE: {
    what: "the maker's public web site (https origin)",
    local: 'https://lornavi.example',
  },
  VITE_LORNAVI_OPERATOR_COMPANY: {
    what: 'the company that operates the service',
    local: 'Primer Operater d.o.o.',
  },
  VITE_LORNAVI_OPERATOR_PERSON: {
    what: 'the person responsible for the service',
    local: 'Marija Primer',
  },
  VITE_LORNAVI_OPERATOR_EMAIL: {
    what: "the operator's contact e-mail address",
    local: 'kontakt@lornavi.example',
  },
} as const;

type SiteSetting = keyof typeof SITE_SETTINGS;
type SiteValues = Record<SiteSetting | 'LORNAVI_VERSION', string>;

/** The static pages' values for a build in `mode`, checked; throws a message naming the setting. */
function siteValues(mode: string, env: Record<string, string | undefined>): SiteValues {
  const release = mode === 'release';
  const values = {} as SiteValues;
  for (const [name, setting] of Object.entries(SITE_SETTINGS) as [
    SiteSetting,
    (typeof SITE_SETTINGS)[SiteSetting],
  ][]) {
    const given = (env[name] ?? '').trim();
    if (given === '' && release) {
      throw new Error(`The release build needs ${name}: ${setting.what}`);
    }
    const value = given === '' ? setting.local : given;
    // Texts shown on the pages: one line of printable characters.
    if (value.length > 200 || [...value].some((c) => c < ' ' || c === '\u007f')) {
      throw new Error(`${name} must be one line of at most 200 characters`);
    }
    values[name] = value;
  }
  const site = values.VITE_LORNAVI_MAKER_SITE;
  const origin = /^https:\/\/[a-z0-9.-]+(:[0-9]+)?$/i;
  if (!origin.test(site)) {
    throw new Error(`VITE_LORNAVI_MAKER_SITE must be an https origin without a path, not ${site}`);
  }
  // The address goes into mailto: links as it stands.
  if (
    !/^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+$/.test(values.VITE_LORNAVI_OPERATOR_EMAIL)
  ) {
    throw new Error(`VITE_LORNAVI_OPERATOR_EMAIL is not an e-mail address`);
  }
  // The program's version: the artefact names on the download pages follow the shell's.
  const project = readFileSync(fileURLToPath(new URL('./CMakeLists.txt', import.meta.url)), 'utf8');
  const version = /project\(lornavi VERSION ([0-9]+\.[0-9]+\.[0-9]+)/.exec(project)?.[1];
  if (!version) throw new Error('CMakeLists.txt names no project version');
  values.LORNAVI_VERSION = version;
  return values;
}

const escapeHtml = (text: string): string =>
  text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

/**
 * The style sheet of web/static-shared/ that a page's `<style>` names (`/* shared: NAME *\/`),
 * written into that element: each page keeps its one inline style, from one source.
 */
function inlineSharedStyle(name: string, html: string): string {
  return html.replace(
    /<style>\s*\/\* shared: ([a-z0-9-]+\.css) \*\/\s*<\/style>/g,
    (_whole, sheet: string) => {
      const css = readFileSync(join(sharedStyleRoot, sheet), 'utf8');
      if (/<\/style/i.test(css)) throw new Error(`${name}: ${sheet} would end its style element`);
      return `<style>\n${css}    </style>`;
    },
  );
}

/** A static page with its `%NAME%` placeholders filled in; an unknown placeholder is an error. */
function fillStaticPage(name: string, html: string, values: SiteValues): string {
  return inlineSharedStyle(name, html).replace(/%([A-Z][A-Z0-9_]*)%/g, (_whole, key: string) => {
    if (!(key in values)) throw new Error(`${name}: unknown placeholder %${key}%`);
    return escapeHtml(values[key as keyof SiteValues]);
  });
}

const staticPages = (): string[] => readdirSync(staticRoot).filter((f) => f.endsWith('.html'));

const sitePages = (values: SiteValues): Plugin => ({
  name: 'lornavi-static-pages',
  // Vite copies web/static/ as it stands; the pages are written again, filled in.
  writeBundle: {
    order: 'post',
    sequential: true,
    handler(options) {
      const dir = options.dir ?? outDir;
      for (const page of staticPages()) {
        const html = readFileSync(join(staticRoot, page), 'utf8');
        writeFileSync(join(dir, page), fillStaticPage(page, html, values));
      }
    },
  },
  configureServer(server) {
    server.middlewares.use((req, res, next) => {
      const page = (req.url ?? '').split(/[?#]/)[0]?.slice(1) ?? '';
      if (!staticPages().includes(page)) return next();
      const html = readFileSync(join(staticRoot, page), 'utf8');
      res.setHeader('Content-Type', 'text/html; charset=utf-8');
      res.end(fillStaticPage(page, html, values));
    });
  },
});

export default defineConfig(({ mode }) => ({
  root: webRoot,
  plugins: [preloadReact, sitePages(siteValues(mode, loadEnv(mode, webRoot, 'VITE_LORNAVI_')))],
  base: '/',
  // Files for the site root (service worker, manifest, icons, static pages) live in web/static/.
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
}));
