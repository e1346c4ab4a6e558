/**
 * Texts of the exchange showcase, the demonstration played from an offer to the driver's rating.
 * The German object is in german.ts.
 */
import { germanTexts } from './german';
import { textTable, type TextTable } from './texts';

export type ShowcaseTextKey =
  | 'title'
  | 'intro'
  | 'tabExchange'
  | 'tabOffers'
  | 'tabDispatcher'
  | 'tabDriver'
  | 'status0'
  | 'status1'
  | 'status2'
  | 'status3'
  | 'status4'
  | 'status5'
  | 'option0'
  | 'option1'
  | 'option2'
  | 'option3'
  | 'search'
  | 'open'
  | 'send'
  | 'customer'
  | 'carrier'
  | 'private'
  | 'price'
  | 'priceInvalid'
  | 'terms'
  | 'accept'
  | 'assign'
  | 'pickup'
  | 'deliver'
  | 'message'
  | 'sendMessage'
  | 'next'
  | 'assigned'
  | 'closed'
  | 'noBid'
  | 'noAssign'
  | 'noDriver'
  | 'notices'
  | 'notification'
  | 'close'
  | 'return'
  | 'map'
  | 'ratings'
  | 'reset'
  | 'activity'
  | 'suggestion'
  | 'liveExchange'
  | 'standingDemo'
  | 'downloadDemo'
  | 'partyBio';

export const SHOWCASE_TEXTS: TextTable<ShowcaseTextKey> = textTable(
  {
    title: 'Demonstracija transportne berze',
    intro:
      'Izmišljeni oglasi i učesnici. Bez prijave, stvarnih ponuda, naplate ili poruka drugim ljudima. Isprobajte svaki korak.',
    tabExchange: 'Berza',
    tabOffers: 'Ponude i razgovor',
    tabDispatcher: 'Dispečer',
    tabDriver: 'Vozač',
    status0: 'Otvoreno za ponude',
    status1: 'Ponuda poslata',
    status2: 'Dogovor prihvaćen',
    status3: 'Dodeljeno',
    status4: 'U transportu',
    status5: 'Isporučeno',
    option0: 'Po isporuci · 15 dana',
    option1: 'Odmah po utovaru',
    option2: 'Odmah po isporuci',
    option3: 'Keš po dogovoru',
    search: 'Pretraži demo terete',
    open: 'Otvori i ponudi',
    send: 'Pošalji demo ponudu',
    customer: 'Prikaz naručioca',
    carrier: 'Prikaz prevoznika',
    private:
      'Ponude su privatne. Naručioci vide primljene ponude; svaki prevoznik vidi samo svoju.',
    price: 'Cena za ceo posao',
    priceInvalid: 'Unesite cenu od 1 do 1.000.000, najviše sa dve decimale.',
    terms: 'Plaćanje',
    accept: 'Prihvati demo ponudu',
    assign: 'Dodeli vozilo i vozača',
    pickup: 'Preuzeto',
    deliver: 'Isporučeno',
    message: 'Napišite demo poruku',
    sendMessage: 'Pošalji poruku',
    next: 'Sledeća stanica',
    assigned: 'Dodeljeno vozaču Demo Marko · Demo kombi NS-DEMO',
    closed: 'Posao je završen. Razgovor je samo za čitanje; sledeći posao započnite na berzi.',
    noBid: 'Prvo otvorite oglas i pošaljite ponudu.',
    noAssign: 'Prvo prihvatite ponudu u prikazu naručioca.',
    noDriver: 'Dispečer prvo mora da dodeli prihvaćeni posao.',
    notices: 'Testiraj demo obaveštenje i zvuk',
    notification: 'DEMO: Dodeljena nova tura',
    close: 'Zatvori',
    return: 'Nazad na platformu',
    map: 'Otvori navigaciju',
    ratings: 'Ocena saradnje (demo)',
    reset: 'Počni scenario ponovo',
    activity: 'Primeri rada flote',
    suggestion:
      'Demo predlog dopune: još 2 paketa na ovoj ruti, oko 0,4 m³. Ilustracija, ne aktivna AI.',
    liveExchange: 'Otvori stvarnu berzu',
    standingDemo: 'Stalne ponude — demo',
    downloadDemo: 'Preuzmi Linux demo',
    partyBio: 'Izmišljeni profil koji prikazuje oglase i privatne ponude.',
  },
  {
    title: 'Freight exchange demonstration',
    intro:
      'Fictional listings and participants. No login, real offers, charges or messages to other people. Try every step.',
    tabExchange: 'Exchange',
    tabOffers: 'Offers and chat',
    tabDispatcher: 'Dispatcher',
    tabDriver: 'Driver',
    status0: 'Open for offers',
    status1: 'Offer submitted',
    status2: 'Booking accepted',
    status3: 'Assigned',
    status4: 'In transit',
    status5: 'Delivered',
    option0: '15 days after delivery',
    option1: 'Immediately after pickup',
    option2: 'Immediately after delivery',
    option3: 'Cash by agreement',
    search: 'Search demo loads',
    open: 'Open and bid',
    send: 'Send demo offer',
    customer: 'Shipper view',
    carrier: 'Carrier view',
    private: 'Offers are private. Shippers see received offers; each carrier sees only their own.',
    price: 'Whole-job price',
    priceInvalid: 'Enter a price from 1 to 1,000,000 with at most two decimals.',
    terms: 'Payment',
    accept: 'Accept demo offer',
    assign: 'Assign vehicle and driver',
    pickup: 'Picked up',
    deliver: 'Delivered',
    message: 'Write a demo message',
    sendMessage: 'Send message',
    next: 'Next stop',
    assigned: 'Assigned to Demo Marko · Demo van NS-DEMO',
    closed: 'Job completed. The chat is read-only; start your next job on the exchange.',
    noBid: 'Open a listing and submit an offer first.',
    noAssign: 'Accept the offer in shipper view first.',
    noDriver: 'The dispatcher must first assign the accepted job.',
    notices: 'Test demo notification and sound',
    notification: 'DEMO: New job assigned',
    close: 'Close',
    return: 'Back to platform',
    map: 'Open navigation',
    ratings: 'Rate cooperation (demo)',
    reset: 'Restart scenario',
    activity: 'Fleet activity examples',
    suggestion:
      'Demo backfill suggestion: 2 more parcels on this route, about 0.4 m³. An illustration, not active AI.',
    liveExchange: 'Open live exchange',
    standingDemo: 'Standing offers — demo',
    downloadDemo: 'Download Linux demo',
    partyBio: 'Fictional profile demonstrating listings and private offers.',
  },
  () => germanTexts('showcase'),
);

/** The four tabs in order: exchange, offers and chat, dispatcher, driver. */
export const SHOWCASE_TAB_KEYS = [
  'tabExchange',
  'tabOffers',
  'tabDispatcher',
  'tabDriver',
] as const;
/** The status text of each stage, 0 to 5. */
export const SHOWCASE_STATUS_KEYS = [
  'status0',
  'status1',
  'status2',
  'status3',
  'status4',
  'status5',
] as const;
/** The payment options, 0 to 3. */
export const SHOWCASE_OPTION_KEYS = ['option0', 'option1', 'option2', 'option3'] as const;
