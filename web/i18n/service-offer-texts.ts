/**
 * Texts of the standing service offers: the kind choice and tariff fields, the summary, the
 * owner's controls, the enquiry, the remembered tariff and the service demo.
 */
import { germanTexts } from './german';
import { textTable, type TextTable } from './texts';

export type ServiceOfferTextKey =
  | 'total'
  | 'kg'
  | 'pallet'
  | 'container'
  | 'unit'
  | 'wm'
  | 'fixed'
  | 'from'
  | 'on_request'
  | 'kind'
  | 'spot'
  | 'standing'
  | 'hint'
  | 'basis'
  | 'pricing'
  | 'active'
  | 'paused'
  | 'expired'
  | 'expires'
  | 'confirmed'
  | 'renew'
  | 'pause'
  | 'resume'
  | 'edit'
  | 'save'
  | 'newInquiry'
  | 'description'
  | 'fromDate'
  | 'untilDate'
  | 'kgInput'
  | 'volume'
  | 'send'
  | 'inquiryHint'
  | 'error'
  | 'retry'
  | 'cancel'
  | 'pending'
  | 'all'
  | 'onlyStanding'
  | 'onlySpot'
  | 'reminder'
  | 'reference'
  | 'price'
  | 'currency'
  | 'demo'
  | 'demoHint'
  | 'complete'
  | 'newJob'
  | 'proposal'
  | 'accept'
  | 'jobs'
  | 'customer'
  | 'day'
  | 'reset'
  | 'closed'
  | 'agreed'
  | 'waiting'
  | 'rateOnly';

export const SERVICE_OFFER_TEXTS: TextTable<ServiceOfferTextKey> = textTable(
  {
    kind: 'Vrsta ponude',
    spot: 'Određeni polazak / slobodan kapacitet',
    standing: 'Stalna ponuda usluge',
    hint: 'Važi 30 dana od objave. Svaki upit je poseban posao; prihvatanje jednog ne zatvara oglas. Tarifa nije potvrđen kapacitet niti konačna cena pošiljke.',
    basis: 'Osnova cene',
    pricing: 'Vrsta cene',
    fixed: 'Fiksna tarifa',
    from: 'Od',
    on_request: 'Cena na upit',
    total: 'po poslu',
    kg: 'po kg',
    pallet: 'po paleti',
    container: 'po kontejneru',
    unit: 'po jedinici',
    wm: 'po W/M',
    active: 'Aktivna stalna ponuda',
    paused: 'Ponuda pauzirana',
    expired: 'Ponuda istekla',
    expires: 'Važi do',
    confirmed: 'Poslednja potvrda',
    renew: 'Obnovi na 30 dana',
    pause: 'Pauziraj ponudu',
    resume: 'Nastavi ponudu',
    edit: 'Izmeni tarifu',
    save: 'Sačuvaj tarifu',
    newInquiry: 'Pošalji novi upit za prevoz',
    description: 'Opis robe i zahteva',
    fromDate: 'Utovar od',
    untilDate: 'Utovar do',
    kgInput: 'Masa kg (neobavezno)',
    volume: 'Zapremina m³ (neobavezno)',
    send: 'Pošalji privatni upit',
    inquiryHint:
      'Upit otvara privatan razgovor sa pružaocem usluge i pamti oglašenu tarifu. Ukupnu cenu i uslove potvrđuje privatni dogovor.',
    error: 'Radnja nije potvrđena. Proverite vezu, važenje oglasa i ovlašćenja.',
    retry: 'Ponovi istu radnju',
    cancel: 'Otkaži',
    pending: 'Radnja čeka potvrdu. Ponovite je bez stvaranja duplikata.',
    all: 'Sve vrste oglasa',
    onlyStanding: 'Samo stalne ponude',
    onlySpot: 'Samo određeni polasci',
    reminder: 'Stalna ponuda uskoro ističe — obnovite je',
    reference: 'Oglašena tarifa u trenutku upita',
    price: 'Iznos tarife',
    currency: 'Valuta',
    demo: 'Stalne ponude — demo',
    demoHint:
      'Izmišljena avio usluga, bez prijave i stvarnog slanja. Demo podaci ostaju na ovom uređaju.',
    complete: 'Završi ovaj demo posao',
    newJob: 'Novi demo upit',
    proposal: 'Predložena ukupna cena posla',
    accept: 'Pružalac potvrđuje posao',
    jobs: 'Privatni demo poslovi',
    customer: 'Naručilac',
    day: 'Preskoči 31 dan — test isteka',
    reset: 'Počni ponovo',
    closed: 'Završeno',
    agreed: 'Dogovoreno',
    waiting: 'Čeka dogovor',
    rateOnly: 'Oglašena tarifa. Ukupnu cenu i uslove potvrdite u privatnom dogovoru.',
  },
  {
    kind: 'Type of offer',
    spot: 'Specific departure / free capacity',
    standing: 'Standing service offer',
    hint: 'Valid for 30 days from publication. Every enquiry is a separate job; accepting one does not close the advertisement. A tariff is not confirmed capacity or the final shipment price.',
    basis: 'Rate basis',
    pricing: 'Price type',
    fixed: 'Fixed tariff',
    from: 'From',
    on_request: 'Price on request',
    total: 'per job',
    kg: 'per kg',
    pallet: 'per pallet',
    container: 'per container',
    unit: 'per unit',
    wm: 'per W/M',
    active: 'Active standing offer',
    paused: 'Offer paused',
    expired: 'Offer expired',
    expires: 'Valid until',
    confirmed: 'Last confirmed',
    renew: 'Renew for 30 days',
    pause: 'Pause offer',
    resume: 'Resume offer',
    edit: 'Edit tariff',
    save: 'Save tariff',
    newInquiry: 'Send a new freight enquiry',
    description: 'Cargo and requirements',
    fromDate: 'Pickup from',
    untilDate: 'Pickup until',
    kgInput: 'Weight kg (optional)',
    volume: 'Volume m³ (optional)',
    send: 'Send private enquiry',
    inquiryHint:
      'The enquiry opens a private conversation with the provider and remembers the advertised tariff. The total price and terms are confirmed in a private agreement.',
    error: 'Action not confirmed. Check connection, listing validity and permissions.',
    retry: 'Retry the same action',
    cancel: 'Cancel',
    pending: 'An action is awaiting confirmation. Retry it without creating duplicates.',
    all: 'All listing types',
    onlyStanding: 'Standing offers only',
    onlySpot: 'Specific departures only',
    reminder: 'Standing offer expires soon — renew it',
    reference: 'Advertised tariff when enquiry was sent',
    price: 'Tariff amount',
    currency: 'Currency',
    demo: 'Standing offers — demo',
    demoHint: 'Fictional air service, no login or real sending. Demo data stays on this device.',
    complete: 'Complete this demo job',
    newJob: 'New demo enquiry',
    proposal: 'Proposed total job price',
    accept: 'Provider confirms job',
    jobs: 'Private demo jobs',
    customer: 'Customer',
    day: 'Skip 31 days — test expiry',
    reset: 'Start again',
    closed: 'Completed',
    agreed: 'Agreed',
    waiting: 'Awaiting agreement',
    rateOnly: 'Advertised tariff. Confirm total price and terms in a private agreement.',
  },
  () => germanTexts('serviceOffer'),
);
