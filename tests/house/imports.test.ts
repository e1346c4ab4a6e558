import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import {
  areaFindings,
  buildImportGraph,
  findCycles,
  loadedFrom,
  readSources,
  staticCycles,
  type AreaRules,
} from './import-graph';

const repo = fileURLToPath(new URL('../..', import.meta.url));

const BELOW_AREAS = ['web/domain', 'web/i18n', 'web/shell', 'web/workspace/data'];

/**
 * The layers of the front end, each with what it may import statically. The workspace's data
 * layer (store, worker, cloud workspace) is read by the account, the exchange and the jobs as
 * well as by the workspace application, so it sits below all of them; the application above.
 * Loading another area on demand (`import()`) is allowed in any direction.
 */
const WEB_AREAS: AreaRules = {
  web: ['web/shell'],
  'web/domain': [],
  'web/i18n': ['web/domain'],
  'web/shell': ['web/domain', 'web/i18n'],
  'web/workspace/data': ['web/domain', 'web/i18n', 'web/shell'],
  // The pilot programme and the legal links: shown by the landing page and the account area.
  'web/demos/pilot': ['web/i18n'],
  'web/account': [...BELOW_AREAS, 'web/demos/pilot'],
  'web/exchange': [...BELOW_AREAS, 'web/account'],
  'web/deals': [...BELOW_AREAS, 'web/account', 'web/exchange'],
  'web/jobs': [...BELOW_AREAS, 'web/account', 'web/exchange', 'web/deals'],
  'web/workspace': [...BELOW_AREAS, 'web/account', 'web/exchange', 'web/deals'],
  'web/demos': [...BELOW_AREAS, 'web/demos/pilot', 'web/account', 'web/exchange'],
};

const TEST_FILE = /\.test\.tsx?$/;

/** A module that brings in the backend vendor's library for its code, not only for its types. */
const BACKEND_LIBRARY =
  /^\s*(?:import|export)\s+(?!type\b)[^;]*?from\s*['"]@supabase\/|\bimport\s*\(\s*['"]@supabase\//m;

function ringText(ring: string[]): string {
  return ring.join(' → ');
}

describe('the front end’s imports', () => {
  const graph = buildImportGraph(readSources(repo, 'web'));

  it('are all found: every relative import names a source of the tree', () => {
    expect(graph.files.length).toBeGreaterThan(100);
    expect(graph.edges.some((edge) => edge.kind === 'lazy')).toBe(true);
    expect(graph.unresolved).toEqual([]);
  });

  it('form no ring, type-only imports included', () => {
    expect(staticCycles(graph).map(ringText)).toEqual([]);
  });

  it('go only from an area to the areas below it', () => {
    expect(findCycles(Object.keys(WEB_AREAS), (area) => [...(WEB_AREAS[area] ?? [])])).toEqual([]);
    const findings = areaFindings(graph, 'web', WEB_AREAS).map(
      ({ from, to, problem }) => `${from} → ${to}: ${problem}`,
    );
    expect(findings).toEqual([]);
  });

  it('keep the forwarding and standing-service demos clear of the backend client', () => {
    const sources = readSources(repo, 'web');
    const demo = /^web\/demos\/(forwarding|service)\/(?!.*\.test\.tsx?$)/;
    const reached = new Set(graph.files.filter((file) => demo.test(file)));
    for (const file of reached) {
      for (const edge of graph.edges) {
        if (edge.from === file && edge.kind === 'static') reached.add(edge.to);
      }
    }
    // The demos stand on the exchange's real forms: the walk must get there to mean anything.
    expect(reached).toContain('web/exchange/forwarding/read-forms.ts');
    const backend = [...reached].filter(
      (file) =>
        file.startsWith('web/shell/backend/') || /from '@supabase\//.test(sources.get(file) ?? ''),
    );
    expect(backend).toEqual([]);
  });
});

describe('the landing page and the demos', () => {
  const sources = readSources(repo, 'web');
  const graph = buildImportGraph(sources);

  it('never load the backend client, at once or on demand', () => {
    const demos = graph.files.filter(
      (file) => file.startsWith('web/demos/') && !TEST_FILE.test(file),
    );
    expect(demos.length).toBeGreaterThan(0);
    const backend = [...loadedFrom(graph, demos)]
      .filter(
        ([file]) =>
          file.startsWith('web/shell/backend/') || BACKEND_LIBRARY.test(sources.get(file) ?? ''),
      )
      .map(([, way]) => ringText(way));
    expect(backend).toEqual([]);
  });
});

describe('the import check', () => {
  const graphOf = (files: Record<string, string>) =>
    buildImportGraph(new Map(Object.entries(files)));

  it('resolves files, folders and both script kinds, and leaves packages and assets out', () => {
    const graph = graphOf({
      'web/a.ts': [
        "import { b } from './b';",
        "import { C } from './c';",
        "import type { D } from './d';",
        "import './a.css';",
        "import 'react';",
        "export * from './e';",
      ].join('\n'),
      'web/b.tsx': '',
      'web/c/index.ts': '',
      'web/d.ts': '',
      'web/e.ts': "import { gone } from './gone';",
    });
    expect(graph.edges.map((edge) => edge.to)).toEqual([
      'web/b.tsx',
      'web/c/index.ts',
      'web/d.ts',
      'web/e.ts',
    ]);
    expect(graph.unresolved).toEqual([{ from: 'web/e.ts', specifier: './gone' }]);
  });

  it.each([
    ['a type-only import', "import type { B } from './b';", true],
    ['a type written as an import', "export type B = import('./b').B;", true],
    ['a re-export', "export * from './b';", true],
    ['an import on demand', "export const load = () => import('./b');", false],
  ])('takes %s (%s) as a static edge: %s', (_case, closing, ring) => {
    const graph = graphOf({
      'web/a.ts': closing,
      'web/b.ts': "import { c } from './c';\nexport interface B {}",
      'web/c.ts': "import { a } from './a';",
    });
    expect(staticCycles(graph)).toEqual(
      ring ? [['web/a.ts', 'web/b.ts', 'web/c.ts', 'web/a.ts']] : [],
    );
  });

  it('follows static and lazy imports to every module a start loads', () => {
    const graph = graphOf({
      'web/a.ts': "import { b } from './b';\nexport const load = () => import('./c');",
      'web/b.ts': '',
      'web/c.ts': "import type { D } from './d';",
      'web/d.ts': '',
      'web/e.ts': "import { a } from './a';",
    });
    expect([...loadedFrom(graph, ['web/a.ts'])]).toEqual([
      ['web/a.ts', ['web/a.ts']],
      ['web/b.ts', ['web/a.ts', 'web/b.ts']],
      ['web/c.ts', ['web/a.ts', 'web/c.ts']],
      ['web/d.ts', ['web/a.ts', 'web/c.ts', 'web/d.ts']],
    ]);
  });

  it('finds a module that imports itself and keeps two rings apart', () => {
    const graph = graphOf({
      'web/a.ts': "import { a } from './a';",
      'web/b.ts': "import { c } from './c';",
      'web/c.ts': "import { b } from './b';",
    });
    expect(staticCycles(graph)).toEqual([
      ['web/a.ts', 'web/a.ts'],
      ['web/b.ts', 'web/c.ts', 'web/b.ts'],
    ]);
  });

  it('reports an import into an area not below, and a folder of no area', () => {
    const rules: AreaRules = {
      web: [],
      'web/low': [],
      'web/high': ['web/low', 'web/high/data'],
      'web/high/data': ['web/low'],
    };
    const graph = graphOf({
      'web/low/a.ts': "import { b } from '../high/b';",
      'web/high/b.ts': "import { a } from '../low/a';\nimport { d } from './data/d';",
      'web/high/data/d.ts': "import { b } from '../b';\nimport { a } from '../../low/a';",
      'web/low/a.test.ts': "import { b } from '../high/b';",
      'web/low/lazy.ts': "export const load = () => import('../high/b');",
      'web/stray/s.ts': '',
    });
    expect(areaFindings(graph, 'web', rules)).toEqual([
      { from: 'web/stray/s.ts', to: '', problem: 'belongs to no area of the rules' },
      {
        from: 'web/high/data/d.ts',
        to: 'web/high/b.ts',
        problem: 'web/high/data may not import web/high',
      },
      { from: 'web/low/a.ts', to: 'web/high/b.ts', problem: 'web/low may not import web/high' },
    ]);
  });
});
