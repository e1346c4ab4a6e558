/**
 * Texts of the pilot programme section and of the legal links, both shown on the landing page
 * and in the account area, and the pilot's terms as data.
 */
import { germanTexts } from './german';
import { textTable, type TextTable } from './texts';

/**
 * The pilot's terms. The page shows only `version` (as the section's `data-policy-version`); the
 * other values are what the texts say, kept here so that a change of terms changes both.
 */
export const PILOT_POLICY = Object.freeze({
  version: '2026-10-15',
  phase: 'pilot',
  currency: 'EUR',
  subscription: 0,
  completedJobFee: 0,
  vehicleLimit: null,
  automaticBilling: false,
  futurePlans: Object.freeze({ free: 0, 'ai-solo': 9, 'ai-dispatcher': 25 }),
  futureJobFees: Object.freeze({ parcel: 1, groupage: 3, solo: 6, full: 9, special: 9 }),
});

export type PilotTextKey =
  | 'title'
  | 'summary'
  | 'free'
  | 'fleet'
  | 'includes'
  | 'condition'
  | 'participation'
  | 'review'
  | 'availability'
  | 'future'
  | 'plans'
  | 'fees'
  | 'consent';

export const PILOT_TEXTS: TextTable<PilotTextKey> = textTable(
  {
    title: 'Pilot program: sve dostupne funkcije besplatno',
    summary: 'Bez pretplate, bez naknade po dogovorenom poslu i bez ograničenja broja vozila.',
    free: 'Danas: 0 €',
    fleet: 'Jedno vozilo ili cela flota',
    includes:
      'Pilot obuhvata oglase, pretragu, privatne ponude i poruke, članove tima, dodelu vozača, statuse i ocene. Prevoz se plaća direktno između učesnika.',
    condition:
      'Uslov promocije: ovde objavite sve svoje aktivne ture, kapacitete i potražnju za prevozom',
    participation:
      'Učešće znači da aktivnu ponudu i potražnju prenesete na platformu i da dogovore vodite ovde.',
    review:
      'Učešće se proverava ručno pre produženja promocije. Nema automatskih naplata ni promene plana, a o svakoj promeni obaveštavamo unapred.',
    availability:
      'Besplatan pristup važi za funkcije uključene za nalog; provera i dozvole i dalje važe. Komercijalnog ograničenja broja vozila nema.',
    future: 'Posle pilota — predlog, ne naplaćuje se',
    plans:
      'Planovi: Free 0 €/mesečno, opcioni AI planovi AI Solo 9 €/mesečno i AI Dispatcher 25 €/mesečno.',
    fees: 'Predložena naknada po završenom poslu: paket 1 €, kombi/zbirni 3 €, solo kamion 6 €, šleper, specijalni ili kontejner 9 €; jedna naknada po poslu.',
    consent:
      'Konačne cene biće prikazane pre saglasnosti; naknada se rezerviše pri prihvatanju, a naplaćuje tek posle isporuke. Danas se ništa ne rezerviše niti naplaćuje.',
  },
  {
    title: 'Pilot programme: all available features free',
    summary: 'No subscription, no agreed-job fees and no limit on the number of vehicles.',
    free: 'Today: €0',
    fleet: 'One vehicle or your whole fleet',
    includes:
      'The pilot covers listings, search, private offers and messages, team members, driver assignments, statuses and reviews. Freight payments are settled directly between participants.',
    condition:
      'Promotion condition: publish all your active trips, capacity and transport demand here',
    participation:
      'Participation means moving your active supply and demand onto the platform and managing your agreements here.',
    review:
      'Participation is reviewed manually before the promotion is extended. There are no automatic charges or plan changes, and you are told of any change first.',
    availability:
      'Free access covers the features activated for the account; verification and permissions still apply. There is no commercial cap on vehicles.',
    future: 'After the pilot — proposal, not being charged',
    plans: 'Plans: Free €0/month, optional AI plans AI Solo €9/month and AI Dispatcher €25/month.',
    fees: 'Proposed fee per completed job: parcel €1, van/groupage €3, solo truck €6, full articulated, special or container €9; one fee per job.',
    consent:
      'Final prices are shown before you consent; the fee is reserved on acceptance and charged only after delivery. Nothing is reserved or charged today.',
  },
  () => germanTexts('pilot'),
);

export type LegalLinkTextKey = 'privacy' | 'terms' | 'label';

export const LEGAL_LINK_TEXTS: TextTable<LegalLinkTextKey> = textTable(
  { privacy: 'Privatnost', terms: 'Uslovi korišćenja', label: 'Pravne informacije' },
  { privacy: 'Privacy', terms: 'Terms of use', label: 'Legal information' },
  () => germanTexts('legalLinks'),
);
