// Page side of the demos benchmark (see demos.mjs). Loaded into the built application's own page
// it times a route change of the application to a demo, until the demo's first form field is in
// the document and the frame after it has been drawn. Loaded into the benchmark's bare page
// (floor.html, which holds `#floor` and nothing of the application) it is the floor: the same
// route change, answered by reading the same stored state from local storage, parsing it and
// drawing the fields of that demo's first form (the forwarding request's weight, volume and the
// exchange's request section; the standing offer's summary and the enquiry's fields) in one
// flushSync render; no validation of the stored state, no top bar, no other section. Both are
// timed with the same clock and the same end condition.
//
// It also seeds both demos' stored states. Everything goes on `window.demosBench`.
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { forwardingScenario, FORWARDING_DEMO_KEY } from '../../web/demos/forwarding/scenario';
import {
  defaultStandingDemo,
  STANDING_DEMO_KEY,
  type StandingDemoState,
} from '../../web/demos/service/standing';
import type { ForwardingDemoState } from '../../web/demos/forwarding/scenario';
import { ForwardingRequestFields } from '../../web/exchange/forwarding';
import { ServiceOfferSummary } from '../../web/exchange/standing/ServiceOfferSummary';

type Demo = 'forwarding' | 'service';

/** The first field of each demo's first form. */
const FIRST_FIELD: Readonly<Record<Demo, string>> = {
  forwarding: '[name="fr_incoterm"]',
  service: '[name="description"]',
};

const HASH: Readonly<Record<Demo, string>> = {
  forwarding: '#/forwarding-demo',
  service: '#/service-demo',
};

/** Both demos' starting states in local storage, as a visitor who has opened them has. */
function seed() {
  localStorage.setItem('lornav-language', 'en');
  localStorage.setItem(FORWARDING_DEMO_KEY, JSON.stringify(forwardingScenario('air')));
  localStorage.setItem(STANDING_DEMO_KEY, JSON.stringify(defaultStandingDemo()));
}

const nextFrame = () =>
  new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

/**
 * Starts `trigger` and resolves with the milliseconds until `ready` holds for the document and
 * the frame after it has been drawn. `ready` is checked after every change of the document.
 */
function timeUntil(trigger: () => void, ready: () => boolean): Promise<number> {
  return new Promise((resolve) => {
    const start = performance.now();
    let met = false;
    const observer = new MutationObserver(() => {
      if (met || !ready()) return;
      met = true;
      observer.disconnect();
      void nextFrame().then(() => resolve(performance.now() - start));
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    trigger();
  });
}

function stored<T>(key: string): T {
  return JSON.parse(localStorage.getItem(key) ?? 'null') as T;
}

function ForwardingFields({ state }: { state: ForwardingDemoState }) {
  return (
    <form>
      <input type="number" name="kg" step="any" required defaultValue={state.kg} />
      <input type="number" name="volume" step="any" defaultValue={state.volume} />
      <ForwardingRequestFields
        value={state.request}
        language="en"
        mode={state.mode}
        service={state.mode === 'air' ? 'groupage' : 'container'}
      />
      <button type="submit">Continue to quote</button>
    </form>
  );
}

function EnquiryFields({ state }: { state: StandingDemoState }) {
  return (
    <>
      <ServiceOfferSummary
        row={state.offer}
        price={state.offer.price}
        language="en"
        now={state.now}
      />
      <form>
        <select name="customer" defaultValue="Demo A">
          <option value="Demo A">Demo A</option>
          <option value="Demo B">Demo B</option>
        </select>
        <textarea name="description" maxLength={3000} required />
        <button type="submit">Send private enquiry</button>
      </form>
    </>
  );
}

/** The floor's answer to a route change: the stored state read and its first form drawn. */
function drawFloor(root: Root) {
  const demo = (Object.keys(HASH) as Demo[]).find((key) => HASH[key] === window.location.hash);
  flushSync(() =>
    root.render(
      demo === 'forwarding' ? (
        <ForwardingFields state={stored<ForwardingDemoState>(FORWARDING_DEMO_KEY)} />
      ) : demo === 'service' ? (
        <EnquiryFields state={stored<StandingDemoState>(STANDING_DEMO_KEY)} />
      ) : null,
    ),
  );
}

const floor = document.getElementById('floor');
if (floor) {
  const root = createRoot(floor);
  window.addEventListener('hashchange', () => drawFloor(root));
  drawFloor(root);
}

/** Whether this page (the application's or the floor's) shows `demo`'s first form. */
function shows(demo: Demo): boolean {
  return document.querySelector(`${floor ? '#floor' : '#root'} ${FIRST_FIELD[demo]}`) !== null;
}

/** This page moved to `demo`, timed until its first form is drawn. */
function route(demo: Demo): Promise<number> {
  return timeUntil(
    () => {
      window.location.hash = HASH[demo];
    },
    () => shows(demo),
  );
}

/** This page moved to `demo` untimed, resolving once its first form is drawn. */
async function settle(demo: Demo): Promise<void> {
  if (!shows(demo)) await route(demo);
}

declare global {
  interface Window {
    demosBench: {
      seed: typeof seed;
      route: typeof route;
      settle: typeof settle;
    };
  }
}

window.demosBench = { seed, route, settle };
