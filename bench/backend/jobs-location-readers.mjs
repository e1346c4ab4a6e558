// The polling readers of jobs.mjs's location figure, in a worker thread of their own so that
// their requests and answers never hold up the event loop that times the point calls. Each
// message from the parent starts one window: every reader polls its job at its own phase and
// then every 15 s until the window ends; the answer is the reads' times and the failures.
import http from 'node:http';
import { performance } from 'node:perf_hooks';
import { parentPort, workerData } from 'node:worker_threads';

const { origin, readers } = workerData; // readers: [{ headers, job, phase }]
const target = new URL(origin);
const agent = new http.Agent({ keepAlive: true, maxSockets: 64 });

function read(headers, job) {
  const body = JSON.stringify({ p_job: job });
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: target.hostname,
        port: target.port,
        path: '/rest/v1/rpc/lq_job_location',
        method: 'POST',
        agent,
        headers: { ...headers, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
      },
      (res) => {
        res.resume();
        res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`location read: ${res.statusCode}`))));
        res.on('error', reject);
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

parentPort.on('message', async ({ windowMs, startsAt }) => {
  // `startsAt` is an instant since the epoch, so that it means the same on either thread's clock.
  const times = [];
  let failures = 0;
  await Promise.all(
    readers.map(async ({ headers, job, phase }) => {
      for (let at = phase; at < windowMs; at += 15_000) {
        const wait = startsAt + at - (performance.timeOrigin + performance.now());
        if (wait > 0) await new Promise((r) => setTimeout(r, wait));
        const start = performance.now();
        await read(headers, job).then(
          () => times.push(performance.now() - start),
          () => {
            failures += 1;
          },
        );
      }
    }),
  );
  parentPort.postMessage({ times, failures });
});
