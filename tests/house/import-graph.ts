/**
 * The import graph of the front end's TypeScript, read with the TypeScript parser: which module
 * imports which, told apart by kind. A static edge is everything the type checker or the bundler
 * follows before the importer runs: `import` and `export … from` (type-only ones included) and
 * `import('…')` written as a type. A lazy edge is an `import()` call, which loads its module on
 * demand. Only relative specifiers are edges; packages are not part of the graph, and a relative
 * specifier naming a file that is no TypeScript source (a stylesheet, a JSON file) is an asset.
 */
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, posix, relative, sep } from 'node:path';
import ts from 'typescript';

export type EdgeKind = 'static' | 'lazy';

export interface ImportEdge {
  from: string;
  to: string;
  kind: EdgeKind;
}

export interface UnresolvedImport {
  from: string;
  specifier: string;
}

export interface ImportGraph {
  files: string[];
  edges: ImportEdge[];
  unresolved: UnresolvedImport[];
}

const SOURCE = /\.tsx?$/;
const ASSET = /\.(css|json|svg|png|jpe?g|webp|woff2?)$/;

/** Every TypeScript source under `dir` of `root`, keyed by its path from `root` with `/`. */
export function readSources(root: string, dir: string): Map<string, string> {
  const sources = new Map<string, string>();
  const walk = (folder: string) => {
    for (const name of readdirSync(folder).sort()) {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (SOURCE.test(name) && !name.endsWith('.d.ts')) {
        sources.set(relative(root, path).split(sep).join('/'), readFileSync(path, 'utf8'));
      }
    }
  };
  walk(join(root, dir));
  return sources;
}

function specifiers(path: string, text: string): Array<{ specifier: string; kind: EdgeKind }> {
  const kind = path.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const file = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, false, kind);
  const found: Array<{ specifier: string; kind: EdgeKind }> = [];
  const visit = (node: ts.Node) => {
    if (
      (ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) &&
      node.moduleSpecifier &&
      ts.isStringLiteral(node.moduleSpecifier)
    ) {
      found.push({ specifier: node.moduleSpecifier.text, kind: 'static' });
    } else if (
      ts.isImportEqualsDeclaration(node) &&
      ts.isExternalModuleReference(node.moduleReference) &&
      ts.isStringLiteral(node.moduleReference.expression)
    ) {
      found.push({ specifier: node.moduleReference.expression.text, kind: 'static' });
    } else if (
      ts.isImportTypeNode(node) &&
      ts.isLiteralTypeNode(node.argument) &&
      ts.isStringLiteral(node.argument.literal)
    ) {
      found.push({ specifier: node.argument.literal.text, kind: 'static' });
    } else if (
      ts.isCallExpression(node) &&
      node.expression.kind === ts.SyntaxKind.ImportKeyword &&
      node.arguments[0] &&
      ts.isStringLiteralLike(node.arguments[0])
    ) {
      found.push({ specifier: node.arguments[0].text, kind: 'lazy' });
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

/** The graph of `sources` (paths with `/` as from `readSources`). */
export function buildImportGraph(sources: ReadonlyMap<string, string>): ImportGraph {
  const files = [...sources.keys()].sort();
  const edges: ImportEdge[] = [];
  const unresolved: UnresolvedImport[] = [];
  for (const from of files) {
    for (const { specifier, kind } of specifiers(from, sources.get(from) ?? '')) {
      if (!specifier.startsWith('.')) continue;
      const base = posix.normalize(posix.join(posix.dirname(from), specifier));
      if (ASSET.test(base)) continue;
      const to = [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`].find(
        (candidate) => SOURCE.test(candidate) && sources.has(candidate),
      );
      if (to) edges.push({ from, to, kind });
      else unresolved.push({ from, specifier });
    }
  }
  return { files, edges, unresolved };
}

/**
 * Every ring of the directed graph over `nodes`, one per strongly connected component that has
 * more than one node or a node leading to itself, as a path that starts and ends at the same
 * node.
 */
export function findCycles(nodes: readonly string[], next: (node: string) => string[]): string[][] {
  // Tarjan's strongly connected components.
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const components: string[][] = [];
  const connect = (node: string) => {
    let nodeLow = index.size;
    index.set(node, nodeLow);
    stack.push(node);
    onStack.add(node);
    for (const target of next(node)) {
      if (!index.has(target)) {
        connect(target);
        nodeLow = Math.min(nodeLow, low.get(target) ?? nodeLow);
      } else if (onStack.has(target)) {
        nodeLow = Math.min(nodeLow, index.get(target) ?? nodeLow);
      }
    }
    low.set(node, nodeLow);
    if (nodeLow === index.get(node)) {
      const component = stack.splice(stack.lastIndexOf(node));
      for (const member of component) onStack.delete(member);
      if (component.length > 1 || next(node).includes(node)) components.push(component);
    }
  };
  for (const node of nodes) if (!index.has(node)) connect(node);
  return components.map((component) => ringThrough(component, next));
}

/** One ring inside a strongly connected component, from its first node (in sorted order) back. */
function ringThrough(component: string[], next: (node: string) => string[]): string[] {
  const members = new Set(component);
  const [start = ''] = [...component].sort();
  // Breadth first from the start; each node reached remembers the way back to it.
  const wayTo = new Map<string, string[]>([[start, [start]]]);
  const queue = [start];
  for (let at = 0; at < queue.length; at += 1) {
    const node = queue[at] ?? start;
    const way = wayTo.get(node) ?? [start];
    for (const target of next(node)) {
      if (target === start) return [...way, start];
      if (members.has(target) && !wayTo.has(target)) {
        wayTo.set(target, [...way, target]);
        queue.push(target);
      }
    }
  }
  return [start, start];
}

/** The rings of the static graph: modules that need each other before either can run. */
export function staticCycles(graph: ImportGraph): string[][] {
  const next = new Map<string, string[]>();
  for (const edge of graph.edges) {
    if (edge.kind !== 'static') continue;
    next.set(edge.from, [...(next.get(edge.from) ?? []), edge.to]);
  }
  return findCycles(graph.files, (node) => next.get(node) ?? []);
}

/**
 * The layers of a tree: each area's folder (a path from the tree's root, `web/account`), or the
 * files directly in the root (`web`), and the areas it may import statically.
 */
export type AreaRules = Readonly<Record<string, readonly string[]>>;

/** The area of a file: the longest area folder that holds it, or the root for a file in it. */
export function areaOf(file: string, root: string, rules: AreaRules): string | null {
  let best: string | null = null;
  for (const area of Object.keys(rules)) {
    const holds = area === root ? posix.dirname(file) === root : file.startsWith(`${area}/`);
    if (holds && (best === null || area.length > best.length)) best = area;
  }
  return best;
}

export interface AreaFinding {
  from: string;
  to: string;
  /** Why the import is not allowed. */
  problem: string;
}

/**
 * Static imports that cross from one area into another the rules do not allow it to import, and
 * files that belong to no area. Tests are held to no direction: a test may use the helpers of the
 * area that mounts what it tests. Lazy imports may go in any direction.
 */
export function areaFindings(graph: ImportGraph, root: string, rules: AreaRules): AreaFinding[] {
  const findings: AreaFinding[] = [];
  for (const file of graph.files) {
    if (areaOf(file, root, rules) === null) {
      findings.push({ from: file, to: '', problem: 'belongs to no area of the rules' });
    }
  }
  for (const edge of graph.edges) {
    if (edge.kind !== 'static' || /\.test\.tsx?$/.test(edge.from)) continue;
    const from = areaOf(edge.from, root, rules);
    const to = areaOf(edge.to, root, rules);
    if (from === null || to === null || from === to) continue;
    if (!(rules[from] ?? []).includes(to)) {
      findings.push({ from: edge.from, to: edge.to, problem: `${from} may not import ${to}` });
    }
  }
  return findings;
}

/**
 * Each module that `starts` load, at once or on demand, with the way to it: every edge of the
 * graph is followed, static and lazy alike (a module loaded on demand still runs in the page).
 */
export function loadedFrom(graph: ImportGraph, starts: readonly string[]): Map<string, string[]> {
  const next = new Map<string, string[]>();
  for (const edge of graph.edges) next.set(edge.from, [...(next.get(edge.from) ?? []), edge.to]);
  const wayTo = new Map<string, string[]>(starts.map((start) => [start, [start]]));
  const queue = [...starts];
  for (let at = 0; at < queue.length; at += 1) {
    const node = queue[at] ?? '';
    const way = wayTo.get(node) ?? [node];
    for (const target of next.get(node) ?? []) {
      if (wayTo.has(target)) continue;
      wayTo.set(target, [...way, target]);
      queue.push(target);
    }
  }
  return wayTo;
}
