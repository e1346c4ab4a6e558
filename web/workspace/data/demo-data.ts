/**
 * The demo workspace: a sample company with two vehicles, two drivers, one trip and eighteen
 * local listing drafts, for a visitor who has no cloud workspace yet. It is built through the
 * workspace's own commands, so it passes every rule of the document by construction; its
 * company's registration number `DEMO-ONLY` marks it as the demo everywhere.
 */
import {
  applyWorkspaceCommand,
  emptyWorkspace,
  normalizeWorkspace,
  type WorkspaceCommand,
  type WorkspaceDocument,
} from '../../domain/workspace';
import { round4 } from '../../domain/space';
import type { UiLanguage } from '../../i18n/language';

/** The registration number that marks the demo company. */
export const DEMO_REGISTRATION_NUMBER = 'DEMO-ONLY';
/** The demo's addresses are under a domain reserved for tests: nothing is ever delivered. */
export const DEMO_EMAIL_DOMAIN = 'example.test';
export const DEMO_COMPANY_EMAIL = `demo@${DEMO_EMAIL_DOMAIN}`;

const HOUR_MS = 3_600_000;
const DAY_MS = 24 * HOUR_MS;
const MINUTE_MS = 60_000;

/** A text in Serbian and English; German screens show the English one. */
type Pair = readonly [sr: string, en: string];
/** A text in Serbian, English and German. */
type Triple = readonly [sr: string, en: string, de: string];

function pick(text: Pair | Triple, language: UiLanguage): string {
  if (language === 'sr') return text[0];
  if (language === 'de' && text.length === 3) return text[2];
  return text[1];
}

type Plain = Record<string, unknown>;

const POSTAL_CODES: Readonly<Record<string, string>> = {
  Berlin: '10115',
  'Novi Sad': '21000',
  Wien: '1010',
  Beograd: '11000',
  Milano: '20121',
  München: '80331',
  Praha: '11000',
  Stuttgart: '70173',
};

const PLACE_NOTES: Pair = ['Izmišljeni primer za pregled.', 'Fictional example for preview.'];
const LISTING_NOTES: Pair = [
  'Demonstracioni nacrt. Nije stvarna pošiljka niti objavljena ponuda.',
  'Demonstration draft. Not a real shipment or published offer.',
];

interface DemoPlace {
  place: string;
  country: string;
  terminal?: boolean;
}

/** One demo listing: its titles, route and the values that replace the defaults. */
interface DemoListing {
  title: Triple;
  from: DemoPlace;
  to: DemoPlace;
  values: Plain;
}

const berlin: DemoPlace = { place: 'Berlin', country: 'DE' };
const noviSad: DemoPlace = { place: 'Novi Sad', country: 'RS' };
const wien: DemoPlace = { place: 'Wien', country: 'AT' };
const beograd: DemoPlace = { place: 'Beograd', country: 'RS' };
const muenchen: DemoPlace = { place: 'München', country: 'DE' };
const zagreb: DemoPlace = { place: 'Zagreb', country: 'HR' };
const budapest: DemoPlace = { place: 'Budapest', country: 'HU' };

function terminal(place: string, country: string): DemoPlace {
  return { place, country, terminal: true };
}

function eur(amountMinor: number, terms: Plain = {}): Plain {
  return { askingPrice: { amountMinor, currency: 'EUR', ...terms } };
}

const DEMO_LISTINGS: readonly DemoListing[] = [
  {
    title: ['Dve palete delova', 'Two pallets of parts', 'Zwei Paletten Ersatzteile'],
    from: berlin,
    to: noviSad,
    values: {
      categories: ['pallets'],
      kg: 600,
      pallets: 2,
      ...eur(18_000, { paymentDays: 30, paymentTrigger: 'invoice_and_pod', paymentMethod: 'bank' }),
    },
  },
  {
    title: ['Mali paket na ruti', 'Small parcel along the route', 'Kleines Paket auf der Strecke'],
    from: wien,
    to: beograd,
    values: { service: 'parcel', categories: ['parcels'], kg: 8 },
  },
  {
    title: ['Prevoz putničkog vozila', 'Passenger vehicle transport', 'Pkw-Transport'],
    from: { place: 'Milano', country: 'IT' },
    to: budapest,
    values: { service: 'vehicle', categories: ['vehicles'], kg: 1450, ...eur(35_000) },
  },
  {
    title: ['Selidba — manji nameštaj', 'Moving — small furniture', 'Umzug mit kleinen Möbeln'],
    from: muenchen,
    to: zagreb,
    values: { service: 'moving', categories: ['furniture'], kg: 250 },
  },
  {
    title: [
      'Kontejner 40HC — terminal do terminala',
      '40HC container — terminal to terminal',
      '40HC container — terminal to terminal',
    ],
    from: terminal('Shanghai', 'CN'),
    to: terminal('Hamburg', 'DE'),
    values: {
      mode: 'sea',
      service: 'container',
      categories: ['other'],
      kg: 12_000,
      container: '40HC',
    },
  },
  {
    title: [
      'Slobodna dva paletna mesta',
      'Two pallet spaces available',
      'Zwei freie Palettenplätze',
    ],
    from: berlin,
    to: noviSad,
    values: {
      kind: 'capacity',
      categories: ['pallets', 'parcels', 'furniture'],
      kg: 600,
      pallets: 2,
      vehicleId: 'demo-van',
      ...eur(12_000, { paymentDays: 60, paymentTrigger: 'invoice', paymentMethod: 'bank' }),
    },
  },
  {
    title: ['Klima uređaj u kutiji', 'Boxed air conditioner', 'Verpacktes Klimagerät'],
    from: beograd,
    to: noviSad,
    values: { service: 'parcel', categories: ['appliances'], kg: 32, ...eur(3_500) },
  },
  {
    title: [
      'Frižider — preuzimanje sa adrese',
      'Refrigerator — home pickup',
      'Kühlschrank — Abholung zu Hause',
    ],
    from: wien,
    to: beograd,
    values: { categories: ['appliances'], kg: 75, volumeM3: 1.2 },
  },
  {
    title: [
      'Kutije i lične stvari',
      'Boxes and personal belongings',
      'Kartons und persönliche Sachen',
    ],
    from: berlin,
    to: { place: 'Niš', country: 'RS' },
    values: { service: 'parcel', categories: ['parcels'], kg: 18, ...eur(4_500) },
  },
  {
    title: [
      'Ceo šleper — 33 palete',
      'Full truck — 33 pallets',
      'Kompletter Sattelzug — 33 Paletten',
    ],
    from: { place: 'Hamburg', country: 'DE' },
    to: beograd,
    values: {
      service: 'full_load',
      categories: ['pallets'],
      kg: 22_000,
      pallets: 33,
      ...eur(185_000),
    },
  },
  {
    title: [
      'Solo kamion — oprema za radnju',
      'Rigid truck — shop equipment',
      'Solo-Lkw — Ladenausstattung',
    ],
    from: { place: 'Praha', country: 'CZ' },
    to: zagreb,
    values: { service: 'full_load', categories: ['other'], kg: 4_500, pallets: 10 },
  },
  {
    title: [
      'Frigo — prehrambeni teret',
      'Refrigerated transport — food cargo',
      'Kühltransport — Lebensmittel',
    ],
    from: { place: 'Bologna', country: 'IT' },
    to: { place: 'Ljubljana', country: 'SI' },
    values: {
      categories: ['pallets'],
      vehicleType: 'refrigerated',
      kg: 8_000,
      pallets: 14,
      ...eur(65_000),
    },
  },
  {
    title: [
      'Specijalni transport — industrijska mašina',
      'Special transport — industrial machine',
      'Spezialtransport — Industriemaschine',
    ],
    from: { place: 'Stuttgart', country: 'DE' },
    to: noviSad,
    values: { service: 'special', categories: ['machines'], kg: 14_000, ...eur(240_000) },
  },
  {
    title: [
      'Avio pošiljka — hitni rezervni delovi',
      'Air freight — urgent spare parts',
      'Luftfracht — dringende Ersatzteile',
    ],
    from: terminal('Frankfurt', 'DE'),
    to: terminal('Dubai', 'AE'),
    values: { mode: 'air', categories: ['other'], kg: 200, ...eur(95_000) },
  },
  {
    title: [
      'Železnički teret — paletizovana roba',
      'Rail freight — palletized goods',
      'Schienengüterverkehr — Palettenware',
    ],
    from: terminal('Duisburg', 'DE'),
    to: terminal('Budapest', 'HU'),
    values: { mode: 'rail', categories: ['pallets'], kg: 18_000, pallets: 24 },
  },
  {
    title: [
      'Kombinovani transport — kontejner 40HC',
      'Multimodal transport — 40HC container',
      'Kombinierter Verkehr — 40HC-Container',
    ],
    from: terminal('Shanghai', 'CN'),
    to: terminal('Beograd', 'RS'),
    values: {
      mode: 'multimodal',
      service: 'container',
      categories: ['other'],
      container: '1 × 40HC',
      kg: 15_000,
    },
  },
  {
    title: [
      'Slobodan kontejnerski prostor — luka do luke',
      'Available container space — port to port',
      'Freie Containerkapazität — Hafen zu Hafen',
    ],
    from: terminal('Ningbo', 'CN'),
    to: terminal('Koper', 'SI'),
    values: {
      kind: 'capacity',
      mode: 'sea',
      service: 'container',
      categories: ['other'],
      container: '1 × 20DC',
      kg: 20_000,
      askingPrice: { amountMinor: 195_000, currency: 'USD' },
    },
  },
  {
    title: [
      'Kombi usput — prostor za pakete i uređaje',
      'Van along the route — parcels and appliances',
      'Transporter unterwegs — Pakete und Geräte',
    ],
    from: muenchen,
    to: noviSad,
    values: {
      kind: 'capacity',
      categories: ['parcels', 'appliances', 'furniture'],
      kg: 350,
      volumeM3: 4,
      vehicleId: 'demo-van',
    },
  },
];

/** The year-month-day of an instant, `days` days later. */
function dayOf(time: number, days = 0): string {
  return new Date(time + days * DAY_MS).toISOString().slice(0, 10);
}

function placeOf(place: DemoPlace, language: UiLanguage): Plain {
  const postalCode = POSTAL_CODES[place.place];
  return {
    place: place.place,
    country: place.country,
    ...(postalCode === undefined ? {} : { postalCode }),
    kind: place.terminal === true ? 'terminal' : 'address',
    contactName: 'Demo',
    phone: '',
    reference: 'DEMO',
    notes: pick(PLACE_NOTES, language),
  };
}

/**
 * The load space a road listing gets from its own values: pallets take 0.96 m² and 0.4 loading
 * metres each (kept to four decimals, like every computed measure); parcels a small share of a van (a whole van's corner for a capacity). A capacity
 * states no piece count or piece size, and whether it takes stacked goods is left open.
 */
export function demoLoadSpace(values: Plain): Plain | undefined {
  const mode = values.mode;
  if (mode !== undefined && mode !== 'road') return undefined;
  const capacity = values.kind === 'capacity';
  const pallets = typeof values.pallets === 'number' ? values.pallets : null;
  const categories = Array.isArray(values.categories) ? values.categories : [];
  const parcels = categories.includes('parcels');
  /** The value for a listing with pallets, else with parcels, else none. */
  const measure = (perPallet: number, parcelValue: number): number | null =>
    pallets !== null ? round4(pallets * perPallet) : parcels ? parcelValue : null;
  const pieceSize = (palletCm: number, parcelCm: number): number | null =>
    pallets !== null ? palletCm : parcels && !capacity ? parcelCm : null;
  return {
    floorM2: measure(0.96, capacity ? 2 : 0.12),
    loadingMetres: measure(0.4, capacity ? 0.8333 : 0.05),
    pieces: capacity ? null : pallets !== null ? pallets : parcels ? 1 : null,
    lengthCm: pieceSize(120, 40),
    widthCm: pieceSize(80, 30),
    heightCm: pieceSize(120, 25),
    stackable: capacity ? 'unknown' : 'no',
  };
}

function listingInput(
  demo: DemoListing,
  index: number,
  language: UiLanguage,
  start: number,
  until: string,
): Plain {
  const space = demoLoadSpace(demo.values);
  return {
    id: `demo-listing-${index}`,
    kind: 'cargo',
    title: pick(demo.title, language),
    origin: placeOf(demo.from, language),
    destination: placeOf(demo.to, language),
    fromDate: dayOf(start, index % 5),
    untilDate: until,
    mode: 'road',
    service: 'groupage',
    categories: ['other'],
    askingPrice: null,
    kg: null,
    pallets: null,
    volumeM3: null,
    customs: 'by_agreement',
    customsParty: 'by_agreement',
    vehicleId: null,
    contactName: 'Demo',
    contactPhone: '',
    contactEmail: DEMO_COMPANY_EMAIL,
    container: '',
    notes: pick(LISTING_NOTES, language),
    photos: [],
    ...demo.values,
    ...(space === undefined ? {} : { space }),
  };
}

/** 08:00 UTC of the day after `now`: when the demo trip starts and the listings open. */
function demoStart(now: Date): number {
  return Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate() + 1, 8);
}

/**
 * The commands that build the demo data set in `language` as of `now`, to be applied in order to
 * an empty workspace document: the company, the two vehicles, the two drivers, the trip and the
 * eighteen listings. The workspace's demo and the exchange showcase both build from this list.
 */
export function demoWorkspaceCommands(language: UiLanguage, now: Date): WorkspaceCommand[] {
  const start = demoStart(now);
  const text = (pair: Pair): string => pick(pair, language);
  const driver = (id: string, name: Pair): WorkspaceCommand => ({
    type: 'driver',
    value: {
      id,
      name: text(name),
      email: `${id}@${DEMO_EMAIL_DOMAIN}`,
      phone: '',
      language,
      availability: 'available',
    },
  });
  const stop = (
    id: string,
    kind: string,
    site: Pair,
    address: string,
    contact: Pair,
    reference: string,
  ): Plain => ({
    id,
    kind,
    site: text(site),
    address,
    contactName: text(contact),
    contactPhone: '',
    reference,
  });
  return [
    {
      type: 'company',
      value: {
        name: 'Demo Transport',
        country: 'RS',
        registrationNumber: DEMO_REGISTRATION_NUMBER,
        address: text(['Demonstracioni profil, Novi Sad', 'Demonstration profile, Novi Sad']),
        email: DEMO_COMPANY_EMAIL,
        phone: '',
      },
    },
    {
      type: 'vehicle',
      value: {
        id: 'demo-van',
        label: text(['Demo kombi', 'Demo cargo van']),
        plate: 'DEMO-VAN',
        country: 'DE',
        type: 'van',
        floorM2: 8,
        loadingMetres: 4,
        volumeM3: 12,
        payloadKg: 1500,
        palletSpaces: 6,
        cargo: ['parcels', 'pallets', 'furniture'],
        customs: ['non_customs', 'customs', 'by_agreement'],
        status: 'available',
      },
    },
    {
      type: 'vehicle',
      value: {
        id: 'demo-carrier',
        label: text(['Demo auto-transporter', 'Demo car transporter']),
        plate: 'DEMO-AUTO',
        country: 'RS',
        type: 'car_transporter',
        payloadKg: 8000,
        palletSpaces: null,
        cargo: ['vehicles', 'parcels'],
        customs: ['by_agreement'],
        status: 'available',
      },
    },
    driver('demo-driver-1', ['Demo vozač Marko', 'Demo driver Marko']),
    driver('demo-driver-2', ['Demo vozač Jovana', 'Demo driver Jovana']),
    {
      type: 'trip',
      value: {
        id: 'demo-trip',
        vehicleId: 'demo-van',
        driverId: 'demo-driver-1',
        startAt: new Date(start).toISOString(),
        endAt: new Date(start + 36 * HOUR_MS).toISOString(),
        timeZone: 'Europe/Belgrade',
        notes: text([
          'Probni plan za pregled aplikacije. Nema stvarnog naloga.',
          'Example plan for exploring the application. No real assignment.',
        ]),
        createdAt: now.toISOString(),
        stops: [
          {
            ...stop(
              'demo-pickup',
              'pickup',
              ['Berlin — primer preuzimanja', 'Berlin — sample pickup'],
              'Berlin, Germany',
              ['Demo kontakt na utovaru', 'Demo pickup contact'],
              'DEMO-PICKUP',
            ),
            notes: text([
              'Primer uputstva: javiti se na ulazu u magacin.',
              'Example: report to the warehouse entrance.',
            ]),
          },
          {
            ...stop(
              'demo-delivery',
              'delivery',
              ['Novi Sad — primer isporuke', 'Novi Sad — sample delivery'],
              'Novi Sad, Serbia',
              ['Demo kontakt na isporuci', 'Demo delivery contact'],
              'DEMO-DELIVERY',
            ),
            notes: text([
              'Primer uputstva: najaviti dolazak dispečeru.',
              'Example: notify dispatch before arrival.',
            ]),
          },
        ],
        loads: [
          {
            id: 'demo-load',
            description: text(['Dve palete — demonstracija', 'Two pallets — demonstration']),
            category: 'pallets',
            floorM2: 1.92,
            loadingMetres: 0.8,
            volumeM3: 2.304,
            kg: 600,
            pallets: 2,
            pickupId: 'demo-pickup',
            deliveryId: 'demo-delivery',
          },
        ],
      },
    },
    ...DEMO_LISTINGS.map((demo, index): WorkspaceCommand => ({
      type: 'market_listing',
      value: listingInput(demo, index, language, start, dayOf(start, 7)),
      expectedVersion: null,
    })),
  ];
}

/** When the demo listing at `index` was created: `index` × 7 minutes before `now`. */
export function demoListingCreatedAt(now: Date, index: number): string {
  return new Date(now.getTime() - index * 7 * MINUTE_MS).toISOString();
}

/**
 * The demo workspace in `language` at `revision`, as of `now`: the trip starts at 08:00 UTC of
 * the next day and lasts 36 hours, the listings run from then for a week, and the n-th listing
 * was created n × 7 minutes before now, so the exchange shows them newest first.
 */
export function buildDemoWorkspace(
  language: UiLanguage,
  revision: number,
  now: Date,
): WorkspaceDocument {
  const iso = now.toISOString();
  let document = emptyWorkspace(iso);
  for (const command of demoWorkspaceCommands(language, now)) {
    document = applyWorkspaceCommand(document, command, iso);
  }
  document.market.listings.forEach((listing, index) => {
    listing.createdAt = demoListingCreatedAt(now, index);
  });
  document.revision = revision;
  document.updatedAt = iso;
  return normalizeWorkspace(document);
}
