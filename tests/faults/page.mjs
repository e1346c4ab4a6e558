// One simulated page of a signed-in owner, in a worker thread of its own, made of the pages' own
// code (pages.mjs): its backend client, its workspace client over the real worker handler and an
// in-memory page database, its kept publish request and its photo upload. The main thread sends
// it messages:
//   {type: 'call', seq, op, args}  one operation, answered {seq, result} or {seq, failure}
//   {type: 'load'}                 start the write load (answered {seq} once running)
//   {type: 'progress'}             the load's attempts so far: {done: {kind: count}, failed}
//   {type: 'stop'}                 stop the load; each write under way is first carried through
//                                  to an answer for good, then the load's record is answered
// The write load does, side by side, what a user of the page does when a save fails: workspace
// changes (each kept with its request id and sent again after a failure), route-watch saves
// (sent again with the same texts) and publications of a draft (kept with their request id)
// followed by the upload and recording of the draft's photo.
import { createHash, randomUUID } from 'node:crypto';
import { parentPort, workerData } from 'node:worker_threads';

const pages = await import(workerData.bundle);
const { url, key, email, password, orgId, userId } = workerData;

function memoryStorage() {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => void m.set(k, String(v)),
    removeItem: (k) => void m.delete(k),
  };
}
const localStorage = memoryStorage();

const client = pages.createBackendClient(
  { origin: url, key },
  { desktop: false, fetch: pages.createLimitedFetch() },
);

// The workspace worker of the page, handled in this thread.
const handler = pages.createWorkspaceHandler(new pages.IDBFactory());
const workspace = pages.createWorkspaceClient({
  workerCall: pages.createWorkerCall(() => pages.handlerPort(handler)),
  cloud: pages.createCloudWorkspace({ client, storage: () => localStorage }),
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const day = (offset) => new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10);

/** What a failure says: a workspace code, or a backend error's code and message. */
function describe(error) {
  // A workspace change is kept for another attempt only after a lost answer.
  if (error?.name === 'DomainError')
    return { code: error.code, message: error.code, permanent: error.code !== 'cloud_unavailable' };
  const code = error && typeof error === 'object' && 'code' in error ? String(error.code) : '';
  const status = error && typeof error === 'object' ? (error.statusCode ?? error.status ?? '') : '';
  const message =
    error instanceof Error || typeof error?.message === 'string' ? error.message : String(error);
  return { code, status: String(status), message, permanent: pages.isPermanentBackendError(error) };
}

// A baseline JPEG whose header gives its size, with `mark` in a comment so that every photo's
// bytes differ.
function jpeg(width, height, mark) {
  const seg = (marker, body) =>
    Buffer.concat([
      Buffer.from([0xff, marker, (body.length + 2) >> 8, (body.length + 2) & 0xff]),
      body,
    ]);
  return Buffer.concat([
    Buffer.from([0xff, 0xd8]),
    seg(0xe0, Buffer.concat([Buffer.from('JFIF\0'), Buffer.from([1, 1, 0, 0, 1, 0, 1, 0, 0])])),
    seg(0xfe, Buffer.from(mark)),
    seg(
      0xc0,
      Buffer.from([8, height >> 8, height & 0xff, width >> 8, width & 0xff, 1, 1, 0x11, 0]),
    ),
    seg(0xda, Buffer.from([1, 1, 0, 0, 0x3f, 0])),
    Buffer.from([0x12, 0x34, 0xff, 0xd9]),
  ]);
}

// The workspace's changes in order: its company first, then vehicles.
const change = (n) =>
  n === 0
    ? { type: 'company', value: pages.sampleCompany() }
    : {
        type: 'vehicle',
        value: pages.sampleVehicle({
          id: `vehicle-${n}`,
          label: `Truck ${n}`,
          plate: `BG ${1000 + n}-AB`,
        }),
      };

function draft(n) {
  const bytes = jpeg(40, 30, `${userId} ${n}`);
  const photo = {
    id: randomUUID(),
    dataUrl: `data:image/jpeg;base64,${bytes.toString('base64')}`,
    width: 40,
    height: 30,
  };
  const listing = pages.sampleListing({
    id: `draft-${n}`,
    title: `Load ${n}`,
    fromDate: day(2),
    untilDate: day(5),
    photos: [photo],
  });
  return { listing, photo, sha256: createHash('sha256').update(bytes).digest('hex') };
}

const publishForm = {
  vehicleType: '',
  publicOrigin: 'Beograd',
  publicDestination: 'Novi Sad',
  originPostalCode: '11000',
  destinationPostalCode: '21000',
  description: 'Four pallets',
  standing: null,
};

// One publication attempt of draft `n`, as the publish form makes it: the kept request of the
// draft is sent again when there is one, else the draft's request is kept with a new id and sent.
async function publishOnce(n, made = draft(n)) {
  const store = pages.publishRequestStore(userId, orgId, made.listing.id, {
    storage: () => localStorage,
  });
  const request =
    store.pending()?.args ?? pages.buildPublishRequest(made.listing, publishForm, new Map(), orgId);
  const outcome = await store.run(request, (args, requestId) =>
    pages.callRpc(pages.publishFunction(args), { ...args.args, p_id: requestId }, client),
  );
  if (outcome.status !== 'done') throw new Error('publication already under way');
  return { listingId: String(outcome.result), requestId: outcome.requestId };
}

const drafts = new Map();
const draftOf = (n) => {
  if (!drafts.has(n)) drafts.set(n, draft(n));
  return drafts.get(n);
};

const operations = {
  signIn: async () => {
    const { error } = await client.auth.signInWithPassword({ email, password });
    if (error) throw error;
    return (await workspace.readWorkspace()).revision;
  },
  read: async () => {
    const doc = await workspace.readWorkspace();
    return { revision: doc.revision, vehicles: doc.vehicles.map((v) => v.id) };
  },
  commit: async ({ n, revision }) =>
    (await workspace.commitWorkspace(change(n), revision)).revision,
  // The kept change sent again; without one there is nothing to send (it was refused for good).
  retry: async () => {
    if ((await workspace.pendingWorkspaceSave()) === null)
      throw new Error('no kept change to send again');
    return (await workspace.retryWorkspaceSave()).revision;
  },
  pending: () => workspace.pendingWorkspaceSave(),
  publish: ({ n }) => publishOnce(n, draftOf(n)),
};

// --- the write load ---------------------------------------------------------------------------

let running = false;
const record = {
  attempts: [],
  changes: 0,
  vehicles: [],
  revision: 0,
  routes: [],
  publications: [],
  gaveUp: [],
};

// Runs `op` until it succeeds, waiting a little after each failure (as a user who presses the
// button again would). Every attempt is recorded with its duration and failure. A permanent
// failure, or none that ends within `limitMs`, gives up.
async function untilDone(kind, op, limitMs = 120_000) {
  const started = Date.now();
  for (let attempt = 0; ; attempt++) {
    const t0 = Date.now();
    try {
      const result = await op(attempt);
      record.attempts.push({ kind, ms: Date.now() - t0 });
      return result;
    } catch (error) {
      const failure = describe(error);
      record.attempts.push({ kind, ms: Date.now() - t0, failure });
      if (failure.permanent || Date.now() - started > limitMs) {
        record.gaveUp.push({ kind, failure });
        throw error;
      }
      await sleep(200);
    }
  }
}

async function workspaceLoad() {
  let revision = (await workspace.readWorkspace()).revision;
  for (let n = 0; running; n++) {
    // The first attempt sends the change; after a failure the kept change is sent again.
    revision = await untilDone('workspace', (attempt) =>
      attempt === 0 ? operations.commit({ n, revision }) : operations.retry(),
    );
    record.changes += 1;
    if (n > 0) record.vehicles.push(`vehicle-${n}`);
    record.revision = revision;
  }
}

async function routeLoad() {
  for (let n = 1; running; n++) {
    const origin = `Grad ${n}`;
    await untilDone('route watch', () =>
      pages.callRpc(
        'lq_route_watch_save',
        { p_org: orgId, p_origin: origin, p_destination: 'Beč', p_enabled: true },
        client,
      ),
    );
    record.routes.push(origin);
  }
}

async function publishLoad() {
  for (let n = 1; running; n++) {
    const made = draftOf(n);
    const { listingId, requestId } = await untilDone('publish', () => publishOnce(n, made));
    await untilDone('photo', () => pages.uploadCargoPhoto(listingId, made.photo, client));
    record.publications.push({
      listingId,
      requestId,
      path: pages.cargoPhotoPath(listingId, made.photo.id),
      sha256: made.sha256,
    });
  }
}

let load = null;

parentPort.on('message', async (message) => {
  const { seq } = message;
  try {
    if (message.type === 'load') {
      running = true;
      load = Promise.allSettled([workspaceLoad(), routeLoad(), publishLoad()]);
      parentPort.postMessage({ seq });
    } else if (message.type === 'progress') {
      // What the load has done so far: attempts that succeeded, by kind, and those that failed.
      const done = {};
      let failed = 0;
      for (const a of record.attempts) {
        if (a.failure) failed += 1;
        else done[a.kind] = (done[a.kind] ?? 0) + 1;
      }
      parentPort.postMessage({ seq, result: { done, failed } });
    } else if (message.type === 'stop') {
      running = false;
      const outcomes = await load;
      const failed = outcomes.filter((o) => o.status === 'rejected').map((o) => describe(o.reason));
      parentPort.postMessage({ seq, result: { ...record, failed } });
    } else {
      const result = await operations[message.op](message.args ?? {});
      parentPort.postMessage({ seq, result });
    }
  } catch (error) {
    parentPort.postMessage({ seq, failure: describe(error) });
  }
});
