/**
 * Texts of the listing assistant and the load matcher. How the platform handles a request
 * depends on its processing setting per operation (`model`: an AI model service, `local`: the
 * platform's own server reads text and photos and ranks loads by fixed rules, `off`): the titles
 * and the consent lines exist once per setting, and a page that does not know the setting yet
 * shows the `…Unknown` line, which is true for all of them.
 */
import { germanTexts } from './german';
import { textTable, type TextTable } from './texts';

export type AiPendingTextKey = 'hint' | 'discard' | 'storage';

export const AI_PENDING_TEXTS: TextTable<AiPendingTextKey> = textTable(
  {
    hint: 'Postoji prethodni AI zahtev. Ponovo unesite isti tekst/fotografiju ili izaberite isti kapacitet da proverite isti ID bez nove naplate. Čuvaju se samo ID i otisak unosa, najduže 15 minuta. Ako je isteklo ili se unos razlikuje, proverite prethodni ishod pre novog zahteva.',
    discard: 'Odbaci lokalni AI podsetnik — novi zahtev može potrošiti još jedan kredit',
    storage:
      'Privremeni AI podsetnik nije dostupan ili je istekao. Obrada nije započeta; proverite prethodni ishod pre novog zahteva.',
  },
  {
    hint: 'A previous AI request exists. Re-enter the same text/photo or choose the same capacity to check the same ID without another charge. Only an ID and input fingerprint are retained for up to 15 minutes. If expired or the input differs, check the prior outcome before starting again.',
    discard: 'Discard local AI reminder — a new request may spend another credit',
    storage:
      'The temporary AI reminder is unavailable or expired. Processing did not start; check the previous outcome before a new request.',
  },
  () => germanTexts('aiPending'),
);

export type AiAssistTextKey =
  | 'titleModel'
  | 'titleLocal'
  | 'titleOff'
  | 'useDraft'
  | 'photo'
  | 'remove'
  | 'analyzePhoto'
  | 'pending'
  | 'failed'
  | 'disabled'
  | 'retry'
  | 'newInput'
  | 'consentTextModel'
  | 'consentTextLocal'
  | 'consentTextOff'
  | 'consentPhotoModel'
  | 'consentPhotoLocal'
  | 'consentPhotoOff'
  | 'consentUnknown'
  | 'consentReview'
  | 'origin'
  | 'destination'
  | 'category'
  | 'kg'
  | 'pallets'
  | 'description'
  | 'questions'
  | 'category_parcels'
  | 'category_pallets'
  | 'category_vehicles'
  | 'category_furniture'
  | 'category_machines'
  | 'category_other';

export const AI_ASSIST_TEXTS: TextTable<AiAssistTextKey> = textTable(
  {
    titleModel: 'AI pomoćnik za oglase',
    titleLocal: 'Pomoćnik za oglase (bez AI)',
    titleOff: 'Pomoćnik za oglase',
    useDraft: 'Popuni nacrt oglasa',
    photo: 'Fotografija (neobavezno)',
    remove: 'Ukloni fotografiju',
    analyzePhoto: 'Predloži polja · 3 kredita',
    pending:
      'Prethodni zahtev još nema potvrđen ishod. Ponovo proverite taj isti zahtev; neće biti naplaćen dva puta.',
    failed: 'Obrada nije uspela; rezervisani krediti su vraćeni.',
    disabled: 'AI servis još nije povezan. Krediti nisu potrošeni.',
    retry: 'Proveri prethodni zahtev',
    newInput: 'Novi unos',
    consentTextModel: 'Obrada šalje uneti tekst AI servisu modela koji je platforma povezala.',
    consentTextLocal:
      'Server platforme čita uneti tekst po utvrđenim pravilima; AI se ne koristi i tekst ne napušta platformu.',
    consentTextOff: 'Čitanje teksta još nije povezano; krediti se ne troše.',
    consentPhotoModel:
      'Izabrana fotografija se šalje AI servisu modela koji je platforma povezala.',
    consentPhotoLocal:
      'Server platforme čita tekst sa izabrane fotografije prepoznavanjem teksta; AI se ne koristi i fotografija ne napušta platformu.',
    consentPhotoOff: 'Čitanje fotografija još nije povezano; krediti se ne troše.',
    consentUnknown: 'Obrada šalje uneti tekst i izabranu fotografiju serveru platforme.',
    consentReview: 'Proverite predloge pre objave.',
    origin: 'Polazište',
    destination: 'Odredište',
    category: 'Vrsta tereta',
    kg: 'Težina (kg)',
    pallets: 'Broj paleta',
    description: 'Opis',
    questions: 'Detalji za proveru',
    category_parcels: 'Paketi',
    category_pallets: 'Palete',
    category_vehicles: 'Vozila',
    category_furniture: 'Nameštaj',
    category_machines: 'Mašine',
    category_other: 'Ostalo',
  },
  {
    titleModel: 'AI listing assistant',
    titleLocal: 'Listing assistant (no AI)',
    titleOff: 'Listing assistant',
    useDraft: 'Fill listing draft',
    photo: 'Photo (optional)',
    remove: 'Remove photo',
    analyzePhoto: 'Suggest fields · 3 credits',
    pending:
      'The previous request has no confirmed outcome yet. Check that same request again; it will not charge twice.',
    failed: 'Processing failed; reserved credits were returned.',
    disabled: 'AI service is not connected yet. No credits were spent.',
    retry: 'Check previous request',
    newInput: 'New input',
    consentTextModel:
      'Processing sends your entered text to the AI model service the platform has connected.',
    consentTextLocal:
      "The platform's server reads your entered text by fixed rules; no AI is used and the text does not leave the platform.",
    consentTextOff: 'Reading text is not connected yet; no credits are spent.',
    consentPhotoModel:
      'A selected photo is sent to the AI model service the platform has connected.',
    consentPhotoLocal:
      "The platform's server reads the text on a selected photo with text recognition; no AI is used and the photo does not leave the platform.",
    consentPhotoOff: 'Reading photos is not connected yet; no credits are spent.',
    consentUnknown:
      "Processing sends your entered text and selected photo to the platform's server.",
    consentReview: 'Review suggestions before publication.',
    origin: 'Origin',
    destination: 'Destination',
    category: 'Cargo type',
    kg: 'Weight (kg)',
    pallets: 'Pallet count',
    description: 'Description',
    questions: 'Details to clarify',
    category_parcels: 'Parcels',
    category_pallets: 'Pallets',
    category_vehicles: 'Vehicles',
    category_furniture: 'Furniture',
    category_machines: 'Machines',
    category_other: 'Other',
  },
  () => germanTexts('aiAssist'),
);

export type LoadMatchTextKey =
  | 'titleModel'
  | 'titleLocal'
  | 'hint'
  | 'capacity'
  | 'run'
  | 'retry'
  | 'enabled'
  | 'setup'
  | 'none'
  | 'empty'
  | 'error'
  | 'open'
  | 'checkingModel'
  | 'checkingLocal'
  | 'consentModel'
  | 'consentLocal'
  | 'consentOff'
  | 'consentUnknown'
  | 'unavailable'
  | 'count'
  | 'same_route'
  | 'date_overlap'
  | 'weight_fits'
  | 'pallets_fit'
  | 'space_fits'
  | 'equipment_fits';

export const LOAD_MATCH_TEXTS: TextTable<LoadMatchTextKey> = textTable(
  {
    titleModel: 'AI predlozi za slobodan kapacitet',
    titleLocal: 'Predlozi tereta za slobodan kapacitet',
    hint: 'Izaberite svoj objavljeni drumski kapacitet; pretraga proverava poslednjih 200 otvorenih oglasa tereta drugih firmi i prikazuje najviše 12 koji odgovaraju.',
    capacity: 'Vaš objavljeni slobodan kapacitet',
    run: 'Pronađi i rangiraj terete · 1 kredit',
    retry: 'Proveri isti AI zahtev',
    enabled:
      'AI pristup nije omogućen za ovog člana. Vlasnik ga podešava u AI podešavanjima naloga.',
    setup: 'Otvori AI podešavanja',
    none: 'Nema odgovarajućih tereta među poslednjih 200 oglasa za ovu relaciju. Kredit nije potrošen.',
    empty:
      'Prvo objavite kapacitet sa vozilom, zemljama, datumima i poznatom nosivošću. Stalne usluge nisu deo ove pretrage.',
    error:
      'AI rezultati nisu potvrđeni. Proverite isti zahtev pre novog. Proverite AI pristup, kredite i potpune podatke o kapacitetu.',
    open: 'Otvori oglas i proveri detalje',
    checkingModel: 'AI proverava i rangira…',
    checkingLocal: 'Provera i rangiranje…',
    consentModel:
      'Samo javni podaci izabranog kapaciteta i najviše 12 odgovarajućih oglasa šalju se AI servisu modela koji je platforma povezala. Pre dogovora potvrdite adrese, stvarnu raspoloživost i pune dimenzije.',
    consentLocal:
      'Server platforme proverava poslednjih 200 oglasa prema vašem kapacitetu i rangira ih po utvrđenim pravilima; AI se ne koristi. Pre dogovora potvrdite adrese, stvarnu raspoloživost i pune dimenzije.',
    consentOff: 'Rangiranje tereta još nije povezano; krediti se ne troše.',
    consentUnknown:
      'Samo javni podaci izabranog kapaciteta i odgovarajućih oglasa se obrađuju na platformi. Pre dogovora potvrdite adrese, stvarnu raspoloživost i pune dimenzije.',
    unavailable: 'Oglas više nije dostupan. Pokrenite novu pretragu za aktuelne rezultate.',
    count: 'Provereno oglasa',
    same_route: 'Isto polazište i odredište',
    date_overlap: 'Datumi se preklapaju',
    weight_fits: 'Navedena težina odgovara',
    pallets_fit: 'Navedene palete odgovaraju',
    space_fits: 'Navedene dimenzije odgovaraju',
    equipment_fits: 'Potrebna oprema / temperatura odgovara',
  },
  {
    titleModel: 'AI suggestions for available capacity',
    titleLocal: 'Suggested loads for available capacity',
    hint: 'Choose one of your published road capacities; the search checks the latest 200 open cargo listings of other companies and shows up to 12 that fit.',
    capacity: 'Your published available capacity',
    run: 'Find and rank loads · 1 credit',
    retry: 'Check same AI request',
    enabled:
      'AI access is not enabled for this member. The owner manages it in account AI settings.',
    setup: 'Open AI settings',
    none: 'No eligible loads among the latest 200 listings for this route. No credit spent.',
    empty:
      'First publish capacity with vehicle, countries, dates and known payload. Standing services are outside this search.',
    error:
      'AI results are unconfirmed. Check the same request before starting again. Check AI access, credits and complete capacity details.',
    open: 'Open listing and check details',
    checkingModel: 'AI checking and ranking…',
    checkingLocal: 'Checking and ranking…',
    consentModel:
      'Only public details of your selected capacity and up to 12 eligible listings are sent to the AI model service the platform has connected. Confirm addresses, actual availability and full dimensions before agreement.',
    consentLocal:
      "The platform's server checks the latest 200 listings against your capacity and ranks them by fixed rules; no AI is used. Confirm addresses, actual availability and full dimensions before agreement.",
    consentOff: 'Load ranking is not connected yet; no credits are spent.',
    consentUnknown:
      'Only public details of your selected capacity and of eligible listings are processed by the platform. Confirm addresses, actual availability and full dimensions before agreement.',
    unavailable: 'Listing is no longer available. Run a new search for current results.',
    count: 'Listings checked',
    same_route: 'Same origin and destination locations',
    date_overlap: 'Overlapping dates',
    weight_fits: 'Declared weight fits',
    pallets_fit: 'Declared pallets fit',
    space_fits: 'Declared dimensions fit',
    equipment_fits: 'Required equipment / temperature fits',
  },
  () => germanTexts('loadMatch'),
);
