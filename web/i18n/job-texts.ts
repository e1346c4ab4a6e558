/**
 * The jobs area's texts: the list view, dispatch form, job detail, management actions and reviews
 * (`jobTexts`, whose reputation texts the member card reads too), and the list view's status
 * lines (`jobListTexts`). The German objects live in the shared German chunk.
 */
import { germanTexts } from './german';
import { textTable, type TextTable } from './texts';

export type JobTextKey =
  | 'title'
  | 'intro'
  | 'driverIntro'
  | 'empty'
  | 'noBookings'
  | 'create'
  | 'booking'
  | 'choose'
  | 'driver'
  | 'self'
  | 'vehicle'
  | 'label'
  | 'plate'
  | 'localVehicle'
  | 'template'
  | 'manual'
  | 'cargo'
  | 'start'
  | 'end'
  | 'zone'
  | 'notes'
  | 'pickup'
  | 'delivery'
  | 'address'
  | 'site'
  | 'contact'
  | 'phone'
  | 'reference'
  | 'stopNotes'
  | 'next'
  | 'pickedUp'
  | 'delivered'
  | 'confirm'
  | 'close'
  | 'cancel'
  | 'confirmPickup'
  | 'confirmDelivery'
  | 'checkpointHint'
  | 'recorded'
  | 'allDone'
  | 'progress'
  | 'route'
  | 'history'
  | 'done'
  | 'waiting'
  | 'assigned'
  | 'in_progress'
  | 'cancelled'
  | 'statusDelivered'
  | 'call'
  | 'navigate'
  | 'copyAddress'
  | 'copied'
  | 'maps'
  | 'google'
  | 'apple'
  | 'external'
  | 'mapsHint'
  | 'refresh'
  | 'back'
  | 'search'
  | 'archive'
  | 'previous'
  | 'more'
  | 'page'
  | 'failure'
  | 'changed'
  | 'invalid'
  | 'invalidDriver'
  | 'assignedAlready'
  | 'offline'
  | 'retry'
  | 'pending'
  | 'pendingHint'
  | 'storage'
  | 'noDrivers'
  | 'reassign'
  | 'reason'
  | 'apply'
  | 'cancelJob'
  | 'resume'
  | 'resumeHint'
  | 'cancelHint'
  | 'issue'
  | 'issueHint'
  | 'issueSaved'
  | 'reassignHint'
  | 'driverRestricted'
  | 'reviewTitle'
  | 'reviewIntro'
  | 'rate'
  | 'stars'
  | 'comment'
  | 'submitRating'
  | 'blind'
  | 'ratingSaved'
  | 'yourRating'
  | 'receivedRating'
  | 'hiddenRating'
  | 'reputation'
  | 'noReviews'
  | 'reviews'
  | 'ownProfile'
  | 'counterparty'
  | 'customerTracking'
  | 'loading'
  | 'created'
  | 'complete'
  | 'reviewUnavailable'
  | 'localRouteHint';

export const jobTexts: TextTable<JobTextKey> = textTable(
  {
    title: 'Poslovi i isporuke',
    intro: 'Dodelite dogovoreni posao. Vozač dobija adrese, kontakte i redosled stanica.',
    driverIntro: 'Vaši dodeljeni poslovi. Otvorite posao i pratite sledeću stanicu.',
    empty: 'Još nema dodeljenih poslova.',
    noBookings: 'Prihvatite rezervaciju sa berze pre dodele posla.',
    create: 'Dodeli posao',
    booking: 'Prihvaćena rezervacija',
    choose: 'Izaberite',
    driver: 'Vozač',
    self: 'Ja vozim',
    vehicle: 'Vozilo',
    label: 'Naziv vozila',
    plate: 'Registarska oznaka',
    localVehicle: 'Iz lokalnog voznog parka (opciono)',
    template: 'Ruta iz lokalne ture (opciono)',
    manual: 'Unesite / proverite podatke',
    cargo: 'Šta vozač prevozi',
    start: 'Početak',
    end: 'Planirani završetak',
    zone: 'Vremenska zona',
    notes: 'Uputstva za vozača',
    pickup: 'Utovar',
    delivery: 'Istovar',
    address: 'Puna adresa / terminal',
    site: 'Naziv lokacije',
    contact: 'Kontakt osoba',
    phone: 'Telefon',
    reference: 'Nalog / referenca',
    stopNotes: 'Uputstva za lokaciju',
    next: 'Sledeća stanica',
    pickedUp: 'Preuzeto',
    delivered: 'Isporučeno',
    confirm: 'Potvrdi',
    close: 'Zatvori',
    cancel: 'Otkaži',
    confirmPickup: 'Potvrdite utovar',
    confirmDelivery: 'Potvrdite isporuku',
    checkpointHint: 'Potvrdite tek kada na ovoj lokaciji preuzmete ili predate teret.',
    recorded: 'Potvrda je sačuvana.',
    allDone: 'Sve stanice su završene. Posao je isporučen.',
    progress: 'Završene stanice',
    route: 'Sve stanice',
    history: 'Istorija',
    done: 'Završeno',
    waiting: 'Na čekanju',
    assigned: 'Dodeljeno',
    in_progress: 'U toku',
    cancelled: 'Otkazano',
    statusDelivered: 'Isporučeno',
    call: 'Pozovi',
    navigate: 'Navigacija',
    copyAddress: 'Kopiraj adresu',
    copied: 'Adresa je kopirana.',
    maps: 'Moja aplikacija za navigaciju',
    google: 'Google Maps',
    apple: 'Apple Maps',
    external: 'Moja navigacija (geo link)',
    mapsHint:
      'Kopirajte adresu za drugu aplikaciju. Proverite ograničenja za kamione u svojoj aplikaciji za navigaciju.',
    refresh: 'Osveži',
    back: 'Nazad na poslove',
    search: 'Pretraga po nazivu posla',
    archive: 'Prikaži isporučene i otkazane',
    previous: 'Prethodna',
    more: 'Sledeća',
    page: 'Strana',
    failure: 'Radnja nije potvrđena. Proverite vezu, pa osvežite ili proverite prethodni zahtev.',
    changed: 'Ovaj posao je izmenjen. Osvežite pre slanja nove potvrde.',
    invalid:
      'Proverite datume (završetak mora biti posle početka), vozilo, teret i pune adrese stanica.',
    invalidDriver: 'Ovaj vozač više nije dostupan u firmi. Osvežite i izaberite aktivnog člana.',
    assignedAlready: 'Ova rezervacija već ima dodeljen posao. Osvežite i otvorite postojeći posao.',
    offline:
      'Niste na mreži. Detalje možete da pregledate; povežite se i pokušajte ponovo da pošaljete potvrdu.',
    retry: 'Proveri prethodni zahtev',
    pending: 'Prethodni zahtev nije potvrđen. Njegovi podaci su sačuvani na ovom uređaju.',
    pendingHint:
      'Ništa se ne šalje automatski. Proverite ponovo posle povezivanja; ponovni pokušaj ne dodaje novu potvrdu.',
    storage:
      'Ovaj uređaj ne može da sačuva zahtev. Oslobodite prostor ili omogućite lokalno skladištenje, pa pokušajte ponovo.',
    noDrivers: 'Dodajte i potvrdite vozača u delu Tim i ovlašćenja ili izaberite da sami vozite.',
    reassign: 'Promeni vozača',
    reason: 'Razlog / opis',
    apply: 'Sačuvaj izmenu',
    cancelJob: 'Otkaži dodeljeni posao',
    resume: 'Ponovo aktiviraj posao',
    resumeHint: 'Izaberite aktivnog vozača i unesite razlog. Ranije otkazivanje ostaje zabeleženo.',
    cancelHint:
      'Otkazuje operativni posao pre prvog utovara. Komercijalna rezervacija ostaje zabeležena; izmene dogovorite sa drugom stranom.',
    issue: 'Prijavi problem',
    issueHint: 'Zabeležite kašnjenje, odbijen teret ili drugi problem. Ovo ne potvrđuje isporuku.',
    issueSaved: 'Problem je zabeležen. Ako je hitno, pozovite dispečera ili drugu stranu.',
    reassignHint: 'Prethodni vozač gubi pristup. Završene stanice ostaju zabeležene.',
    driverRestricted:
      'Samo dodeljeni vozač potvrđuje stanice. Dispečeri prate napredak i mogu da promene dodelu.',
    reviewTitle: 'Obostrane ocene',
    reviewIntro: 'Opciona ocena u roku od 14 dana od isporuke.',
    rate: 'Ocenite ovaj posao',
    stars: 'Ocena od 1 do 5',
    comment: 'Komentar (opciono)',
    submitRating: 'Sačuvaj ocenu',
    blind:
      'Ocene postaju vidljive kada obe strane ocene ili 14 dana posle isporuke. Poslate ocene ne mogu da se menjaju.',
    ratingSaved: 'Ocena je sačuvana.',
    yourRating: 'Vaša ocena',
    receivedRating: 'Ocena druge strane',
    hiddenRating: 'Ocena druge strane još nije otkrivena.',
    reputation: 'Reputacija',
    noReviews: 'Još nema objavljenih ocena.',
    reviews: 'objavljenih ocena',
    ownProfile: 'Vaš profil',
    counterparty: 'Druga strana',
    customerTracking: 'Napredak dodeljenih prevoza',
    loading: 'Učitavanje…',
    created: 'Posao je dodeljen',
    complete: 'Stanica je potvrđena',
    reviewUnavailable: 'Ovlašćeni učesnici mogu da ocene isporučen posao u roku od 14 dana.',
    localRouteHint:
      'Proverite da li izabrana ruta, teret i vozilo odgovaraju ovoj rezervaciji. Lokalne ture se nikada ne objavljuju automatski.',
  },
  {
    title: 'Jobs and deliveries',
    intro: 'Assign an agreed job. The driver receives addresses, contacts and stop order.',
    driverIntro: 'Your assigned jobs. Open a job and follow the next stop.',
    empty: 'No assigned jobs yet.',
    noBookings: 'Accept an exchange booking before assigning a job.',
    create: 'Assign job',
    booking: 'Accepted booking',
    choose: 'Choose',
    driver: 'Driver',
    self: 'I am driving',
    vehicle: 'Vehicle',
    label: 'Vehicle name',
    plate: 'Registration',
    localVehicle: 'From local fleet (optional)',
    template: 'Route from local trip (optional)',
    manual: 'Enter / check details',
    cargo: 'What the driver carries',
    start: 'Start',
    end: 'Planned finish',
    zone: 'Time zone',
    notes: 'Driver instructions',
    pickup: 'Pickup',
    delivery: 'Delivery',
    address: 'Full address / terminal',
    site: 'Location name',
    contact: 'Ask for',
    phone: 'Phone',
    reference: 'Order / reference',
    stopNotes: 'Site instructions',
    next: 'Next stop',
    pickedUp: 'Picked up',
    delivered: 'Delivered',
    confirm: 'Confirm',
    close: 'Close',
    cancel: 'Cancel',
    confirmPickup: 'Confirm pickup',
    confirmDelivery: 'Confirm delivery',
    checkpointHint: 'Confirm only after collecting or handing over the cargo at this location.',
    recorded: 'Confirmation saved.',
    allDone: 'All stops completed. This job is delivered.',
    progress: 'Completed stops',
    route: 'All stops',
    history: 'History',
    done: 'Done',
    waiting: 'Waiting',
    assigned: 'Assigned',
    in_progress: 'In progress',
    cancelled: 'Cancelled',
    statusDelivered: 'Delivered',
    call: 'Call',
    navigate: 'Navigate',
    copyAddress: 'Copy address',
    copied: 'Address copied.',
    maps: 'My navigation app',
    google: 'Google Maps',
    apple: 'Apple Maps',
    external: 'My navigation (geo link)',
    mapsHint: 'Copy the address for another app. Check truck restrictions in your navigation app.',
    refresh: 'Refresh',
    back: 'Back to jobs',
    search: 'Search job title',
    archive: 'Show delivered and cancelled',
    previous: 'Previous',
    more: 'Next',
    page: 'Page',
    failure:
      'The action is unconfirmed. Check your connection, then refresh or check the previous request.',
    changed: 'This job changed. Refresh before sending another confirmation.',
    invalid: 'Check the dates (finish must follow start), vehicle, cargo and full stop addresses.',
    invalidDriver:
      'This driver is no longer available in the company. Refresh and choose an active member.',
    assignedAlready: 'This booking already has an assigned job. Refresh and open the existing job.',
    offline: 'You are offline. You can view details; reconnect and retry to send confirmation.',
    retry: 'Check previous request',
    pending: 'A previous request is unconfirmed. Its details are saved on this device.',
    pendingHint:
      'Nothing is sent automatically. Check again after reconnecting; retrying does not add another confirmation.',
    storage:
      'This device cannot save the request. Free some space or enable local storage, then retry.',
    noDrivers: 'Add and confirm a driver in Team and permissions, or choose to drive yourself.',
    reassign: 'Change driver',
    reason: 'Reason / description',
    apply: 'Save change',
    cancelJob: 'Cancel assigned job',
    resume: 'Reactivate job',
    resumeHint:
      'Choose an active driver and enter a reason. The earlier cancellation stays on record.',
    cancelHint:
      'Cancels the operational job before its first pickup. The commercial booking stays on record; agree any changes with the other party.',
    issue: 'Report a problem',
    issueHint: 'Record delays, refused cargo or another issue. This does not confirm delivery.',
    issueSaved: 'Problem recorded. Call your dispatcher or the other party if it is urgent.',
    reassignHint: 'The previous driver loses access. Completed stops stay on record.',
    driverRestricted:
      'Only the assigned driver confirms stops. Dispatchers monitor progress and can change the assignment.',
    reviewTitle: 'Two-way reviews',
    reviewIntro: 'Optional review within 14 days after delivery.',
    rate: 'Rate this job',
    stars: 'Rating from 1 to 5',
    comment: 'Comment (optional)',
    submitRating: 'Save review',
    blind:
      'Reviews become visible when both parties review or 14 days after delivery. Submitted reviews cannot be edited.',
    ratingSaved: 'Review saved.',
    yourRating: 'Your review',
    receivedRating: "Other party's review",
    hiddenRating: "The other party's review has not been revealed yet.",
    reputation: 'Reputation',
    noReviews: 'No published reviews yet.',
    reviews: 'published reviews',
    ownProfile: 'Your profile',
    counterparty: 'Other party',
    customerTracking: 'Assigned transport progress',
    loading: 'Loading…',
    created: 'Job assigned',
    complete: 'Stop confirmed',
    reviewUnavailable: 'Authorised participants can review a delivered job within 14 days.',
    localRouteHint:
      'Check that the selected route, cargo and vehicle match this booking. Local trips are never published automatically.',
  },
  () => germanTexts('jobs'),
);

export type JobListTextKey = 'liveStatus' | 'refreshDelayed' | 'forwarding';

export const jobListTexts: TextTable<JobListTextKey> = textTable(
  {
    liveStatus:
      'Statusi se automatski osvežavaju na svakih 10 sekundi. Uređivanje i potvrde se ne prekidaju.',
    refreshDelayed:
      'Osvežavanje kasni. Prikazani su poslednji podaci; novi pokušaj sledi automatski.',
    forwarding: 'Vazdušne, pomorske i multimodalne pošiljke',
  },
  {
    liveStatus:
      'Statuses refresh automatically every 10 seconds. Editing and confirmations are not interrupted.',
    refreshDelayed: 'Refresh delayed. Showing the last data; retrying automatically.',
    forwarding: 'Air, sea and multimodal shipments',
  },
  () => germanTexts('jobList'),
);
