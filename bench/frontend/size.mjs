// Front-end size benchmark: the entry script together with everything it imports statically
// (the entry only chooses which boot to load; the bytes each route fetches are in routes.mjs),
// Brotli-compressed at quality 11, against the whole compressed front end of the same build; the
// same for everything the page loads at once (the entry with the UI library it preloads and the
// page's style sheet), as a whole and for scripts and styles alone; and the chunks that load only
// on demand.
//
//   node bench/frontend/size.mjs <built front-end folder>
import console from 'node:console';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, posix, relative, sep } from 'node:path';
import process from 'node:process';
import { brotliCompressSync, constants } from 'node:zlib';

const GOAL = 0.25;
// Below this whole compressed size the front end holds too few areas for the entry's share to
// say anything yet.
const SMALL_WHOLE_BYTES = Number(process.env.FRONTEND_SMALL_WHOLE_BYTES ?? 400 * 1024);

const root = process.argv[2];
if (!root) {
  console.error('usage: node bench/frontend/size.mjs <built front-end folder>');
  process.exit(64);
}

function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...filesUnder(path));
    else out.push(relative(root, path).split(sep).join('/'));
  }
  return out.sort();
}

function compressedSize(file) {
  return brotliCompressSync(readFileSync(join(root, file)), {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_TEXT,
    },
  }).length;
}

/** A reference from the page or a module, as a path relative to the folder, or null when it
 * points elsewhere (another origin, a data address). */
function resolve(from, ref) {
  if (/^[a-z][a-z0-9+.-]*:/i.test(ref) || ref.startsWith('//')) return null;
  const clean = ref.split(/[?#]/)[0];
  const path = clean.startsWith('/') ? clean.slice(1) : posix.join(posix.dirname(from), clean);
  return posix.normalize(path);
}

/** Static imports of a built module: `import ... from "x"`, `import "x"`, `export ... from "x"`.
 * `import("x")` (on demand) and `import.meta` do not match. */
function staticImports(file) {
  const text = readFileSync(join(root, file), 'utf8');
  const pattern =
    /(?:^|[^\w$.])(?:import|export)\s*(?:[\w$*{}\s,]+?\s*from\s*)?["']([^"']+)["']/g;
  const refs = [];
  for (const m of text.matchAll(pattern)) {
    const path = resolve(file, m[1]);
    if (path) refs.push(path);
  }
  return refs;
}

const files = filesUnder(root);
if (!files.includes('index.html')) {
  console.error(`no index.html under ${root}`);
  process.exit(1);
}
const html = readFileSync(join(root, 'index.html'), 'utf8');
const entries = [...html.matchAll(/<script\b[^>]*\btype=["']module["'][^>]*\bsrc=["']([^"']+)["']/g)]
  .map((m) => resolve('index.html', m[1]))
  .filter((p) => p && files.includes(p));
if (entries.length === 0) {
  console.error('index.html names no module script of the build');
  process.exit(1);
}
const pageRefs = new Set(
  [...html.matchAll(/\b(?:src|href)=["']([^"']+)["']/g)]
    .map((m) => resolve('index.html', m[1]))
    .filter((p) => p && files.includes(p)),
);

// The entry and its static import closure.
const entry = new Set();
const todo = [...entries];
while (todo.length) {
  const file = todo.pop();
  if (entry.has(file) || !files.includes(file)) continue;
  entry.add(file);
  todo.push(...staticImports(file));
}

const sizes = new Map(files.map((f) => [f, compressedSize(f)]));
const sum = (list) => list.reduce((n, f) => n + sizes.get(f), 0);
const whole = sum(files);
const entryBytes = sum([...entry]);
const share = entryBytes / whole;
const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;

// What the page loads at once: the entry with its static imports, and what index.html itself
// names (the UI library it preloads, with that chunk's static imports, and its style sheet).
const atOnce = new Set(entry);
const pending = [...pageRefs];
while (pending.length) {
  const file = pending.pop();
  if (atOnce.has(file) || !files.includes(file)) continue;
  atOnce.add(file);
  if (file.endsWith('.js')) pending.push(...staticImports(file));
}
const verdict = (share) =>
  whole < SMALL_WHOLE_BYTES
    ? `; target applies once more areas exist (whole is under ${kib(SMALL_WHOLE_BYTES)})`
    : share <= GOAL
      ? '; met'
      : '; NOT met';
const shareLine = (label, part, all) => {
  const bytes = sum(part);
  const of = sum(all);
  const share = of === 0 ? 0 : bytes / of;
  return (
    `    ${label}: ${bytes} of ${of} bytes, ${(share * 100).toFixed(1)}%, ratio ` +
    `${share.toFixed(2)} (target <= ${GOAL})${verdict(share)}`
  );
};
const isScript = (f) => f.endsWith('.js');
const isStyle = (f) => f.endsWith('.css');

const onDemand = files.filter((f) => f.endsWith('.js') && !entry.has(f));
const lateStyles = files.filter((f) => f.endsWith('.css') && !pageRefs.has(f));

console.log(`front-end size (Brotli quality 11, ${root})`);
console.log(`  entry script and its static imports: ${entryBytes} bytes (${kib(entryBytes)})`);
for (const f of [...entry].sort()) console.log(`    ${f}: ${sizes.get(f)} bytes`);
console.log(`  whole compressed front end (${files.length} files): ${whole} bytes (${kib(whole)})`);
console.log(
  `  entry share: ${(share * 100).toFixed(1)}%, ratio ${share.toFixed(2)} (target <= ${GOAL})` +
    (whole < SMALL_WHOLE_BYTES
      ? `; target applies once more areas exist (whole is under ${kib(SMALL_WHOLE_BYTES)})`
      : share <= GOAL
        ? '; met'
        : '; NOT met'),
);
console.log('  the entry with the UI library (everything index.html loads at once):');
for (const f of [...atOnce].sort()) console.log(`    ${f}: ${sizes.get(f)} bytes`);
console.log(shareLine('against the whole front end', [...atOnce], files));
console.log(shareLine('scripts alone', [...atOnce].filter(isScript), files.filter(isScript)));
console.log(shareLine('styles alone', [...atOnce].filter(isStyle), files.filter(isStyle)));
console.log(`  scripts loaded on demand (${onDemand.length}, ${sum(onDemand)} bytes):`);
for (const f of onDemand) console.log(`    ${f}: ${sizes.get(f)} bytes`);
if (lateStyles.length) {
  console.log(`  style sheets loaded on demand (${lateStyles.length}, ${sum(lateStyles)} bytes):`);
  for (const f of lateStyles) console.log(`    ${f}: ${sizes.get(f)} bytes`);
}
