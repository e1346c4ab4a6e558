// The site as the build writes it: the static pages, the web app manifest and its icons, built
// once here in release mode with an operator of the test's own, and the release build's refusal
// without the operator's settings.
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const root = join(import.meta.dirname, '..', '..');
const vite = join(root, 'node_modules/vite/bin/vite.js');
const version = /project\(lornavi VERSION ([0-9.]+)/.exec(
  readFileSync(join(root, 'CMakeLists.txt'), 'utf8'),
)?.[1];

const MAKER = 'https://maker.test:8443';
// The company carries characters that must reach the page as text, not as markup.
const OPERATOR = {
  VITE_LORNAVI_MAKER_SITE: MAKER,
  VITE_LORNAVI_OPERATOR_COMPANY: 'Kamion & <Partner> d.o.o.',
  VITE_LORNAVI_OPERATOR_PERSON: 'Ana Probna',
  VITE_LORNAVI_OPERATOR_EMAIL: 'pravno@maker.test',
};

interface BuildResult {
  code: number;
  stderr: string;
}

function build(outDir: string, env: Record<string, string>): Promise<BuildResult> {
  const args = [vite, 'build', '--mode', 'release', '--outDir', outDir, '--emptyOutDir'];
  return new Promise((resolve) => {
    execFile(
      process.execPath,
      [...args, '--logLevel', 'error'],
      // Only the settings given here: none leaks in from the environment of the test run.
      { cwd: root, env: { PATH: process.env.PATH ?? '', HOME: process.env.HOME ?? '', ...env } },
      (error, _stdout, stderr) => resolve({ code: error ? Number(error.code ?? 1) : 0, stderr }),
    );
  });
}

const scratch = mkdtempSync(join(tmpdir(), 'lornavi-site-'));
const dist = join(scratch, 'dist');
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

beforeAll(async () => {
  const result = await build(dist, OPERATOR);
  expect(result.stderr).not.toMatch(/error/i);
  expect(result.code).toBe(0);
}, 180_000);

const read = (file: string): string => readFileSync(join(dist, file), 'utf8');
const parse = (file: string): Document => new DOMParser().parseFromString(read(file), 'text/html');

type Kind = 'trilingual' | 'english';
interface PageCase {
  file: string;
  kind: Kind;
  lang: string;
  title: string;
  /** Section ids with the language each must declare ('' for a section holding all three). */
  sections: Record<string, string>;
}

const PAGES: PageCase[] = [
  {
    file: 'guide.html',
    kind: 'trilingual',
    lang: 'sr-Latn',
    title: 'Lornavi — vodič za testiranje i funkcije',
    sections: {
      sr: 'sr-Latn',
      en: 'en',
      de: 'de',
      'windows-updates': '',
      'release-091': '',
      'driving-location': '',
    },
  },
  {
    file: 'download.html',
    kind: 'trilingual',
    lang: 'sr-Latn',
    title: `Lornavi — Linux ${version} + Android 0.9.5`,
    sections: { sr: 'sr-Latn', en: 'en', de: 'de', 'windows-updates': '', 'driving-location': '' },
  },
  {
    file: 'phone-check.html',
    kind: 'trilingual',
    lang: 'sr-Latn',
    title: 'Transport — provera telefona',
    sections: { en: 'en', de: 'de' },
  },
  {
    file: 'terms.html',
    kind: 'trilingual',
    lang: 'en',
    title: 'Transport by Brindamor · Terms / Uslovi / Bedingungen',
    sections: { sr: 'sr-Latn', en: 'en', de: 'de' },
  },
  {
    file: 'privacy.html',
    kind: 'trilingual',
    lang: 'en',
    title: 'Transport by Brindamor · Privacy / Privatnost / Datenschutz',
    sections: { sr: 'sr-Latn', en: 'en', de: 'de' },
  },
  {
    file: 'guide-en.html',
    kind: 'english',
    lang: 'en',
    title: 'Complete English platform guide — Lornavi',
    sections: {},
  },
  {
    file: 'download-en.html',
    kind: 'english',
    lang: 'en',
    title: 'Download Linux and Android applications — Lornavi',
    sections: {},
  },
  {
    file: 'phone-check-en.html',
    kind: 'english',
    lang: 'en',
    title: 'Phone notifications and GPS checklist — Lornavi',
    sections: {},
  },
  {
    file: 'terms-en.html',
    kind: 'english',
    lang: 'en',
    title: 'Terms of use — Lornavi',
    sections: {},
  },
  {
    file: 'privacy-en.html',
    kind: 'english',
    lang: 'en',
    title: 'Privacy policy — Lornavi',
    sections: {},
  },
];

describe.each(PAGES)('$file', (page) => {
  it('has its title and language, and no script of any kind', () => {
    const doc = parse(page.file);
    expect(doc.title).toBe(page.title);
    expect(doc.documentElement.getAttribute('lang')).toBe(page.lang);
    expect(doc.querySelectorAll('script')).toHaveLength(0);
    for (const element of doc.querySelectorAll('*')) {
      for (const attribute of element.getAttributeNames()) {
        expect(attribute.startsWith('on'), `${element.tagName} ${attribute}`).toBe(false);
      }
    }
    // Every placeholder was filled in.
    expect(read(page.file)).not.toMatch(/%[A-Z][A-Z0-9_]*%/);
  });

  it('is styled the way the content security policy admits', () => {
    const doc = parse(page.file);
    const sheets = [...doc.querySelectorAll('link[rel="stylesheet"]')].map((l) =>
      l.getAttribute('href'),
    );
    // Style attributes would be dropped beside the style element's nonce.
    expect(doc.querySelectorAll('[style]')).toHaveLength(0);
    if (page.kind === 'trilingual') {
      expect(doc.querySelectorAll('style')).toHaveLength(1);
      expect(sheets).toEqual([]);
    } else {
      expect(doc.querySelectorAll('style')).toHaveLength(0);
      expect(sheets).toEqual(['english-pages.css']);
    }
  });

  it('gives each section its language', () => {
    const doc = parse(page.file);
    for (const [id, lang] of Object.entries(page.sections)) {
      const section = doc.getElementById(id);
      expect(section?.tagName, id).toBe('SECTION');
      if (lang !== '') {
        expect(section?.getAttribute('lang'), id).toBe(lang);
      } else {
        // A section in all three languages: each part says which it is.
        const parts = [...(section?.querySelectorAll(':scope > div') ?? [])];
        expect(parts.map((p) => p.getAttribute('lang'))).toEqual(['sr-Latn', 'en', 'de']);
      }
    }
  });
});

// Where a link may lead: a file of the build, the application with its routes, or (outside) the
// maker's site and the operator's mail, always in a new context without opener or referrer.
const APP_ROUTE = /^(#\/(showcase|forwarding-demo|service-demo|account(\/exchange)?))?$/;

describe('links', () => {
  it.each(PAGES)('of $file resolve', (page) => {
    const doc = parse(page.file);
    const base = `https://site.invalid/${page.file}`;
    const links = [...doc.querySelectorAll('a')];
    expect(links.length).toBeGreaterThan(0);
    for (const link of links) {
      const href = link.getAttribute('href') ?? '';
      const url = new URL(href, base);
      if (url.origin !== 'https://site.invalid') {
        expect(href, href).toMatch(
          new RegExp(
            `^(${MAKER.replace(/\./g, '\\.')}/|mailto:${OPERATOR.VITE_LORNAVI_OPERATOR_EMAIL}$)`,
          ),
        );
        expect(link.getAttribute('target'), href).toBe('_blank');
        expect(link.getAttribute('rel')?.split(' ').sort(), href).toEqual([
          'noopener',
          'noreferrer',
        ]);
        continue;
      }
      if (url.pathname === '/') {
        // The application: written relative to the site, with the page's language when the
        // page is in English only.
        expect(href.startsWith('./'), href).toBe(true);
        expect(url.hash, href).toMatch(APP_ROUTE);
        const query = [...url.searchParams.entries()].map(([k, v]) => `${k}=${v}`);
        if (page.kind === 'english') expect(query, href).toEqual(['lang=en']);
        else expect(['lang=en', 'lang=de', 'view=benefits']).toEqual(expect.arrayContaining(query));
        continue;
      }
      const file = url.pathname.slice(1);
      expect(existsSync(join(dist, file)), href).toBe(true);
      if (url.hash !== '') {
        expect(parse(file).getElementById(url.hash.slice(1)), href).not.toBeNull();
      }
    }
  });

  it('lead the downloads to the signed installer on the maker site', () => {
    const installer = `${MAKER}/transport/updates/lornavi-${version}-installer`;
    for (const file of ['download.html', 'download-en.html']) {
      const hrefs = [...parse(file).querySelectorAll('a')].map((a) => a.getAttribute('href'));
      expect(hrefs, file).toContain(installer);
      expect(hrefs, file).toContain(`${installer}.minisig`);
    }
  });

  it('share one header on the English-only pages', () => {
    const header = [
      ['Lornavi · Transport platform', './?lang=en'],
      ['Full guide', 'guide-en.html'],
      ['Downloads', 'download-en.html'],
      ['Try the demo', './?lang=en#/showcase'],
      ['SR', 'guide.html#sr'],
      ['DE', 'guide.html#de'],
    ];
    for (const page of PAGES.filter((p) => p.kind === 'english')) {
      const links = [...parse(page.file).querySelectorAll('header a')];
      expect(
        links.map((a) => [a.textContent, a.getAttribute('href')]),
        page.file,
      ).toEqual(header);
    }
  });
});

describe('legal pages', () => {
  it.each(['terms.html', 'privacy.html'])('%s asks not to be translated', (file) => {
    const doc = parse(file);
    expect(doc.documentElement.getAttribute('translate')).toBe('no');
    expect(doc.querySelector('meta[name="google"]')?.getAttribute('content')).toBe('notranslate');
    expect(doc.querySelector('header a')?.getAttribute('href')).toBe('./?view=benefits');
  });

  it.each([
    ['terms.html', 'terms-en.html', 6],
    ['privacy.html', 'privacy-en.html', 11],
  ])('%s and %s name the operator under the same headings', (trilingual, english, headings) => {
    const expected = [
      OPERATOR.VITE_LORNAVI_OPERATOR_COMPANY,
      OPERATOR.VITE_LORNAVI_OPERATOR_PERSON,
      OPERATOR.VITE_LORNAVI_OPERATOR_EMAIL,
    ];
    const doc = parse(trilingual);
    const englishDoc = parse(english);
    const englishHeadings = [...englishDoc.querySelectorAll('h2')].map((h) => h.textContent);
    expect(englishHeadings).toHaveLength(headings);
    for (const id of ['sr', 'en', 'de']) {
      const section = doc.getElementById(id);
      expect(section?.querySelectorAll('h2'), id).toHaveLength(headings);
      for (const text of expected) expect(section?.textContent, id).toContain(text);
    }
    expect(
      [...(doc.getElementById('en')?.querySelectorAll('h2') ?? [])].map((h) => h.textContent),
    ).toEqual(englishHeadings);
    for (const text of expected) expect(englishDoc.body.textContent).toContain(text);
  });
});

it('guide-en.html has its twelve chapters in order', () => {
  const chapters = [...parse('guide-en.html').querySelectorAll('h2')].map((h) => h.textContent);
  expect(chapters).toEqual([
    '1. Start with the right workspace',
    '2. Set up your company, people and permissions',
    '3. Publish freight or available space',
    '4. Find relevant loads quickly',
    '5. Negotiate privately and agree the price',
    '6. Assign the job and give the driver the next step',
    '7. Use platform AI for input and matching',
    '8. Air, ocean, rail and combined transport',
    '9. Advertise a renewable service',
    '10. Notifications, GPS and navigation',
    '11. Linux and Android applications',
    '12. Pilot access and useful feedback',
  ]);
});

describe('web app manifest', () => {
  it('is linked from the application page', () => {
    const link = parse('index.html').querySelector('link[rel="manifest"]');
    expect(link?.getAttribute('href')).toBe('./manifest.webmanifest');
  });

  it('describes the installed app, with icons of the sizes it declares', () => {
    const manifest = JSON.parse(read('manifest.webmanifest')) as {
      icons: { src: string; sizes: string; type: string }[];
    };
    expect(manifest).toEqual({
      name: 'Lornavi Transport',
      short_name: 'Lornavi',
      id: './',
      start_url: './#/account/notifications',
      scope: './',
      display: 'standalone',
      background_color: '#f3f6fa',
      theme_color: '#173453',
      icons: [
        { src: 'push-icon-256.png', sizes: '256x256', type: 'image/png', purpose: 'any' },
        { src: 'push-icon-512.png', sizes: '512x512', type: 'image/png', purpose: 'any' },
      ],
    });
    for (const icon of manifest.icons) {
      const png = readFileSync(join(dist, icon.src));
      // The signature, then the IHDR chunk with width and height.
      expect(png.subarray(0, 8).toString('hex'), icon.src).toBe('89504e470d0a1a0a');
      expect(png.subarray(12, 16).toString('ascii'), icon.src).toBe('IHDR');
      expect(`${png.readUInt32BE(16)}x${png.readUInt32BE(20)}`, icon.src).toBe(icon.sizes);
    }
  });
});

describe('a release build', () => {
  const refusals: [string, Record<string, string>, RegExp][] = [
    ...Object.keys(OPERATOR).map((name): [string, Record<string, string>, RegExp] => [
      `without ${name}`,
      { ...OPERATOR, [name]: ' ' },
      new RegExp(`needs ${name}`),
    ]),
    [
      'with a maker site that is no https origin',
      { ...OPERATOR, VITE_LORNAVI_MAKER_SITE: 'http://maker.test/downloads' },
      /VITE_LORNAVI_MAKER_SITE must be an https origin/,
    ],
    [
      'with a contact that is no e-mail address',
      { ...OPERATOR, VITE_LORNAVI_OPERATOR_EMAIL: 'pravno@maker.test?cc=x@y.z' },
      /VITE_LORNAVI_OPERATOR_EMAIL is not an e-mail address/,
    ],
  ];

  it.each(refusals)(
    'refuses to start %s and writes nothing',
    async (_name, env, message) => {
      const out = join(scratch, `refused-${Math.random().toString(36).slice(2)}`);
      const result = await build(out, env);
      expect(result.code).not.toBe(0);
      expect(result.stderr).toMatch(message);
      expect(existsSync(out)).toBe(false);
    },
    60_000,
  );
});
