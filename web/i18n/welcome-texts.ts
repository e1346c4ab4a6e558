/**
 * Texts of the landing page: the introduction with its ways in, and the benefits page below it
 * (simple start, lead, reasons, workflow, AI, savings estimate, footer).
 */
import { germanTexts } from './german';
import { textTable, type TextTable } from './texts';

export type WelcomeTextKey =
  | 'heading'
  | 'text'
  | 'login'
  | 'demo'
  | 'loading'
  | 'error'
  | 'guide'
  | 'serviceDemo'
  | 'download'
  | 'forwardingDemo'
  | 'showcase'
  | 'languages'
  | 'actions';

export const WELCOME_TEXTS: TextTable<WelcomeTextKey> = textTable(
  {
    heading: 'Teret, flota i ture na jednom mestu',
    text: 'Prijavite se da biste sačuvali podatke svoje firme i otvorili ih sa drugog uređaja. Ili prvo pogledajte demonstraciju bez naloga.',
    login: 'Prijavi se i sačuvaj u bazi',
    demo: 'Isprobaj demonstraciju',
    loading: 'Otvaranje…',
    error: 'Nije uspelo otvaranje. Pokušajte ponovo.',
    guide: 'Kako radi',
    serviceDemo: 'Stalne ponude — demo',
    download: 'Preuzmi Linux demo',
    forwardingDemo: 'Avio, kontejneri, voz i kombinovano — demo',
    showcase: 'Puna demo: ponuda → vozač → isporuka',
    languages: 'Jezik',
    actions: 'Načini ulaska',
  },
  {
    heading: 'Cargo, fleet and trips in one place',
    text: 'Sign in to save your company data and access it from another device. Or try the demonstration without an account.',
    login: 'Sign in and save to the database',
    demo: 'Try the demonstration',
    loading: 'Opening…',
    error: 'Unable to open. Please try again.',
    guide: 'How it works',
    serviceDemo: 'Standing offers — demo',
    download: 'Download Linux demo',
    forwardingDemo: 'Air, containers, rail and multimodal — demo',
    showcase: 'Full demo: bid → driver → delivery',
    languages: 'Language',
    actions: 'Ways in',
  },
  () => germanTexts('welcome'),
);

export type SimpleStartTextKey =
  | 'title'
  | 'intro'
  | 'shipTitle'
  | 'shipText'
  | 'transportTitle'
  | 'transportText'
  | 'spaceTitle'
  | 'spaceText'
  | 'individualTitle'
  | 'individualText'
  | 'businessTitle'
  | 'businessText'
  | 'privateNote'
  | 'exchangeLink';

export const SIMPLE_START_TEXTS: TextTable<SimpleStartTextKey> = textTable(
  {
    title: 'Imate paket, vozilo ili slobodan prostor?',
    intro:
      'Objava tereta i pregled berze ostaju besplatni. Učesnici se o prevozu dogovaraju i plaćaju ga direktno.',
    shipTitle: 'Objavite šta treba prevesti',
    shipText: 'Opišite teret, rutu i termine; prevoznici odgovaraju privatnim ponudama.',
    transportTitle: 'Ponudite prevoz',
    transportText: 'Objavite vozilo i rutu da bi vas nalogodavci pronašli.',
    spaceTitle: 'Ponudite preostali prostor',
    spaceText: 'Popunite prazan deo ture koja je već isplanirana.',
    individualTitle: 'Za fizička lica',
    individualText:
      'Paketi i manja zbirna roba kombijem, kućni aparati. Objava je besplatna; za ponudu prevoza potrebna je provera profila i dokumenata.',
    businessTitle: 'Za firme i profesionalce',
    businessText:
      'Kamioni, hladnjače, prevoz vozila, specijalni, kontejnerski, avio, železnički i kombinovani transport. Veliki poslovni nalozi skriveni su od fizičkih lica.',
    privateNote:
      'Ponude i pregovori ostaju privatni. Samo prihvaćena ponuda potvrđuje dogovor i ništa se ne naplaćuje automatski.',
    exchangeLink: 'Otvori aktivnu berzu',
  },
  {
    title: 'Have a parcel, a vehicle or spare capacity?',
    intro:
      'Posting freight and browsing the exchange remain free. Participants agree and pay for transport directly.',
    shipTitle: 'Post what you need to ship',
    shipText: 'Describe the cargo, route and dates; carriers answer with private offers.',
    transportTitle: 'Offer transport',
    transportText: 'Publish your vehicle and route so that shippers can find you.',
    spaceTitle: 'Offer remaining space',
    spaceText: 'Fill the empty part of a trip that is already planned.',
    individualTitle: 'For individual members',
    individualText:
      'Parcels and small groupage by van, household appliances. Posting is free; offering transport needs profile and document verification.',
    businessTitle: 'For businesses and professionals',
    businessText:
      'Trucks, refrigerated, vehicle, special, container, air, rail and multimodal freight. Large business jobs are hidden from individual members.',
    privateNote:
      'Bids and negotiations stay private. Only an accepted offer confirms an agreement, and nothing is charged automatically.',
    exchangeLink: 'Open the active exchange',
  },
  () => germanTexts('simpleStart'),
);

export type BenefitTextKey =
  | 'eyebrow'
  | 'leadTitle'
  | 'leadIntro'
  | 'caption'
  | 'whyTitle'
  | 'why1Title'
  | 'why1Text'
  | 'why2Title'
  | 'why2Text'
  | 'why3Title'
  | 'why3Text'
  | 'why4Title'
  | 'why4Text'
  | 'flowTitle'
  | 'step1'
  | 'step2'
  | 'step3'
  | 'step4'
  | 'step5'
  | 'aiLabel'
  | 'aiTitle'
  | 'aiIntro'
  | 'ai1Title'
  | 'ai1Text'
  | 'ai2Title'
  | 'ai2Text'
  | 'ai3Title'
  | 'ai3Text'
  | 'aiNote'
  | 'savingsTitle'
  | 'savingsNote'
  | 'manual'
  | 'platform'
  | 'assisted'
  | 'minutes'
  | 'less'
  | 'more'
  | 'formula'
  | 'clarityTitle'
  | 'clarityText'
  | 'footerLead'
  | 'footerLine';

export const BENEFIT_TEXTS: TextTable<BenefitTextKey> = textTable(
  {
    eyebrow: 'VIŠE PROSTORA ZA RAD. MANJE PREPISIVANJA.',
    leadTitle: 'Od slobodnog kapaciteta do sledećeg utovara.',
    leadIntro:
      'Lornavi povezuje berzu, vašu flotu i samu turu, pa dogovoreni teret ide dalje bez ponovnog unosa.',
    caption: 'Ilustracija transporta; nije stvarna flota.',
    whyTitle: 'Zašto Lornavi?',
    why1Title: 'Vaš kapacitet, vaša pravila',
    why1Text: 'Vi birate rute, terete i cene koje prihvatate.',
    why2Title: 'Vaša ponuda ostaje privatna',
    why2Text: 'Ponudu vidi samo strana kojoj je upućena.',
    why3Title: 'Od dogovora do pripreme ture',
    why3Text: 'Prihvaćena ponuda postaje nalog sa stanicama, vozilom i vozačem.',
    why4Title: 'Jasan sledeći korak za vozače',
    why4Text: 'Vozač vidi sledeću adresu, kontakt i šta treba potvrditi.',
    flowTitle: 'Jedan dogovor. Jedan povezan tok rada.',
    step1: 'Objavite kapacitet',
    step2: 'Odobrite ponudu',
    step3: 'Dodelite vozilo i vozača',
    step4: 'Preuzeto → sledeća adresa',
    step5: 'Isporučeno → ocena',
    aiLabel: 'AI · UNOS I PREDLOZI',
    aiTitle: 'Slobodan kapacitet postaje prilika koju je lakše uočiti.',
    aiIntro: 'AI pomaže da se oglas brže popuni i da se pronađu tereti koji odgovaraju vašoj ruti.',
    ai1Title: 'Predlozi na istoj ruti',
    ai1Text: 'Tereti koji se uklapaju u vaš kapacitet i termin rangirani su prvi.',
    ai2Title: 'Brži unos iz teksta i fotografije',
    ai2Text: 'Nalepite poruku ili fotografiju, a polja oglasa se popune za proveru.',
    ai3Title: 'Naš AI za vaš tim',
    ai3Text: 'Vlasnik određuje ko u timu koristi AI i koliki je mesečni limit.',
    aiNote:
      'AI nikada sam ne šalje ponude niti rezerviše prevoz: odluku donosi osoba iz vašeg tima.',
    savingsTitle: 'Koliko administracije možete izbeći?',
    savingsNote:
      'Ilustrativni scenario — nije izmeren rezultat niti garancija uštede. Promenite pretpostavke za jedan ciklus planiranja i praćenja ture.',
    manual: 'Ručno: pozivi, pretraga i poruke',
    platform: 'Sa današnjom platformom',
    assisted: 'Uz pomoć AI',
    minutes: 'minuta administracije',
    less: 'manje administrativnog vremena',
    more: 'više administrativnog vremena',
    formula:
      'Računica: (ručno − izabrani tok rada) ÷ ručno × 100. Primer poredi 60, 36 i 20 minuta; vožnja i utovar nisu uračunati.',
    clarityTitle: 'Manje ponavljanja, jasnija odgovornost',
    clarityText:
      'Podaci o teretu unose se jednom i prate dogovor do isporuke. Svako u timu vidi šta je njegov sledeći korak, a istorija ostaje na jednom mestu.',
    footerLead: 'Isprobajte tok rada pre nego što promenite način na koji radite.',
    footerLine: 'Pilot platforma · SR / EN / DE · Prijava preko Google naloga.',
  },
  {
    eyebrow: 'MORE ROOM FOR WORK. LESS COPYING.',
    leadTitle: 'From spare capacity to the next pickup.',
    leadIntro:
      'Lornavi links the exchange, your fleet and the trip itself, so an agreed load moves on without being typed again.',
    caption: 'Transport illustration; not an actual fleet.',
    whyTitle: 'Why Lornavi?',
    why1Title: 'Your capacity, your rules',
    why1Text: 'You choose the routes, loads and prices you accept.',
    why2Title: 'Your offer stays private',
    why2Text: 'Only the party you send it to sees your offer.',
    why3Title: 'Agreement to trip preparation',
    why3Text: 'An accepted offer becomes a job with stops, a vehicle and a driver.',
    why4Title: 'A clear next step for drivers',
    why4Text: 'Drivers see the next address, the contact and what to confirm.',
    flowTitle: 'One agreement. One connected workflow.',
    step1: 'Post capacity',
    step2: 'Approve an offer',
    step3: 'Assign vehicle and driver',
    step4: 'Picked up → next address',
    step5: 'Delivered → review',
    aiLabel: 'AI · INPUT AND SUGGESTIONS',
    aiTitle: 'Spare capacity becomes an opportunity that is easier to spot.',
    aiIntro: 'AI helps fill in a listing faster and find loads that fit your route.',
    ai1Title: 'Suggestions on the same route',
    ai1Text: 'Loads that fit your capacity and dates are ranked first.',
    ai2Title: 'Faster text and photo entry',
    ai2Text: 'Paste a message or a photo and the listing fields are filled in for you to check.',
    ai3Title: 'Our AI for your team',
    ai3Text: 'The owner decides who in the team uses AI and how large the monthly allowance is.',
    aiNote: 'AI never sends bids or books transport by itself: a person in your team decides.',
    savingsTitle: 'How much administration could you avoid?',
    savingsNote:
      'Illustrative scenario — not a measured result or savings guarantee. Change the assumptions for one trip planning and monitoring cycle.',
    manual: 'Manual: calls, search and messages',
    platform: "With today's platform",
    assisted: 'With AI assistance',
    minutes: 'minutes of administration',
    less: 'less administrative time',
    more: 'more administrative time',
    formula:
      'Calculation: (manual − selected workflow) ÷ manual × 100. The example compares 60, 36 and 20 minutes; driving and loading time are excluded.',
    clarityTitle: 'Less repetition, clearer responsibility',
    clarityText:
      'Load details are entered once and follow the agreement through to delivery. Everyone in the team sees their next step, and the history stays in one place.',
    footerLead: 'Try the workflow before changing the way you work.',
    footerLine: 'Pilot platform · SR / EN / DE · Sign in with Google.',
  },
  () => germanTexts('benefits'),
);
