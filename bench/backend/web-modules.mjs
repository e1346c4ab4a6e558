// The pages' own modules for a Node benchmark: `source` (export lines naming modules under web/
// or packages, from the repository's root) bundled by esbuild and imported.
import { build } from 'esbuild';

/** Bundles `source` against the repository at `root` and answers the module's exports. */
export async function importWebModules(root, source) {
  const bundled = await build({
    stdin: { contents: source, resolveDir: root, loader: 'ts' },
    bundle: true,
    format: 'esm',
    platform: 'node',
    define: { 'import.meta.env': '{}' },
    write: false,
    logLevel: 'warning',
  });
  return import(
    `data:text/javascript;base64,${Buffer.from(bundled.outputFiles[0].text).toString('base64')}`
  );
}
