// The pages' own backend code, bundled from web/ with esbuild for the fault tests: the backend
// client as the pages create it (the limited, retrying fetch in front of every request), the
// workspace client over the real workspace worker handler, the kept publish request and the cargo
// photo upload. Each simulated page (page.mjs) runs in a worker thread of its own, so that the
// page-wide state of these modules (the workspace context, the durable requests in flight) is
// one page's, as in a browser tab.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { build } from 'esbuild';

const root = process.env.LORNAVI_TEST_ROOT;

/** Builds the bundle into the tier's state folder; answers its path. */
export async function buildPages() {
  const out = join(process.env.LORNAVI_LOCAL_DIR, 'faults', 'pages.mjs');
  mkdirSync(join(process.env.LORNAVI_LOCAL_DIR, 'faults'), { recursive: true });
  await build({
    stdin: {
      contents: `export { createBackendClient, callRpc, isPermanentBackendError } from './web/shell/backend/client';
        export { createLimitedFetch } from './web/shell/backend/limiter';
        export { createCloudWorkspace } from './web/workspace/data/workspace';
        export { createWorkspaceClient, createWorkerCall } from './web/workspace/data/workspace-client';
        export { createWorkspaceHandler } from './web/workspace/data/worker-handler';
        export { handlerPort } from './web/workspace/data/handler-port';
        export { buildPublishRequest, publishFunction, publishRequestStore } from './web/exchange/published/publish';
        export { cargoPhotoPath, uploadCargoPhoto } from './web/exchange/published/upload';
        export { sampleCompany, sampleListing, sampleVehicle } from './web/domain/workspace-fixtures';
        export { validateListing } from './web/domain/listing';
        export { IDBFactory } from 'fake-indexeddb';`,
      resolveDir: root,
      loader: 'ts',
    },
    bundle: true,
    format: 'esm',
    platform: 'node',
    // The pages' build-time settings: none, so the module's own page client stays unconfigured
    // and every page makes its client with createBackendClient, as the module does.
    define: { 'import.meta.env': '{}' },
    outfile: out,
    logLevel: 'warning',
  });
  return out;
}
