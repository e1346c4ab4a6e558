/**
 * The texts of the open job's own panels: the driver's location and arrival estimate, the job
 * chat, the cargo photos and the receiver's delivery acknowledgement. The German objects live in
 * the shared German chunk.
 */
import { germanTexts } from './german';
import { textTable, type TextTable } from './texts';

export type JobLocationTextKey =
  | 'title'
  | 'start'
  | 'stop'
  | 'consent'
  | 'sharing'
  | 'none'
  | 'waiting'
  | 'stale'
  | 'fresh'
  | 'accuracy'
  | 'map'
  | 'eta'
  | 'save'
  | 'clear'
  | 'manual'
  | 'fail'
  | 'saved'
  | 'stopped'
  | 'stopFail'
  | 'etaFail';

export const jobLocationTexts: TextTable<JobLocationTextKey> = textTable(
  {
    title: 'Lokacija i dolazak',
    start: 'Deli moju lokaciju za ovu turu',
    stop: 'Zaustavi deljenje lokacije',
    consent:
      'Deljenje nije obavezno. Trenutnu tačku vide samo dodeljeni vozač i ovlašćeni dispečeri obe strane. Čuva se samo poslednja tačka, bez istorije rute. Standardno deljenje se zaustavlja kada napustite ovaj prikaz ili sakrijete aplikaciju. Na Androidu možete izabrati režim vožnje; rad u pozadini zavisi od uređaja i dozvola.',
    sharing: 'Deljenje uključeno',
    none: 'Nema aktivno deljene lokacije.',
    waiting: 'Čeka se lokacija uređaja i dozvola…',
    stale: 'Zastarela lokacija',
    fresh: 'Poslednja lokacija',
    accuracy: 'Preciznost',
    map: 'Otvori tačku u Google mapama',
    eta: 'Očekivani dolazak — uneo vozač',
    save: 'Sačuvaj vreme dolaska',
    clear: 'Obriši vreme dolaska',
    manual: 'Ručna procena vozača, bez proračuna saobraćaja i vremena vožnje.',
    fail: 'Lokacija nije dostupna ili čuvanje nije potvrđeno. Proverite dozvolu i vezu. Deljenje je zaustavljeno.',
    saved: 'Vreme dolaska sačuvano.',
    stopped: 'Deljenje zaustavljeno; baza je potvrdila.',
    stopFail:
      'Uređaj više ne šalje lokaciju. Zaustavljanje u bazi nije potvrđeno; poslednja tačka se sama sakriva za najviše 90 sekundi.',
    etaFail: 'Vreme dolaska nije sačuvano. Proverite datum i vezu pa pokušajte ponovo.',
  },
  {
    title: 'Location and arrival',
    start: 'Share my location for this job',
    stop: 'Stop location sharing',
    consent:
      'Sharing is optional. Only the assigned driver and authorized dispatchers on both sides can see the current point. Only the latest point is stored, with no route history. Standard sharing stops when you leave this view or hide the app. On Android you can select driving mode; background operation depends on the device and permissions.',
    sharing: 'Sharing enabled',
    none: 'No actively shared location.',
    waiting: 'Waiting for device location and permission…',
    stale: 'Stale location',
    fresh: 'Last location',
    accuracy: 'Accuracy',
    map: 'Open point in Google Maps',
    eta: 'Expected arrival — entered by driver',
    save: 'Save arrival time',
    clear: 'Clear arrival time',
    manual: 'Manual driver estimate, without traffic or driving-time calculations.',
    fail: 'Location unavailable or save unconfirmed. Check permission and connectivity. Sharing stopped.',
    saved: 'Arrival time saved.',
    stopped: 'Sharing stopped; database confirmed.',
    stopFail:
      'The device no longer sends location. Database stop is unconfirmed; the last point hides automatically within 90 seconds.',
    etaFail: 'Arrival time was not saved. Check the date and connection, then retry.',
  },
  () => germanTexts('jobLocation'),
);

export type JobChatTextKey =
  'title' | 'help' | 'send' | 'error' | 'closed' | 'you' | 'driver' | 'team';

export const jobChatTexts: TextTable<JobChatTextKey> = textTable(
  {
    title: 'Poruke o turi',
    help: 'Dodeljeni vozač i ovlašćeni timovi dogovaraju utovar i istovar bez pristupa privatnim ponudama. Razgovor se posle arhivira.',
    send: 'Pošalji poruku o turi',
    error: 'Nije sačuvano. Proverite vezu i osvežite pre ponovnog slanja.',
    closed: 'Tura je završena ili otkazana. Ovaj razgovor je samo za čitanje.',
    you: 'Vi',
    driver: 'Vozač',
    team: 'Tim',
  },
  {
    title: 'Job messages',
    help: 'The assigned driver and authorised teams coordinate pickup and delivery without access to private bids. The conversation is archived afterwards.',
    send: 'Send job message',
    error: 'Not saved. Check connection and refresh before sending again.',
    closed: 'Job completed or cancelled. This chat is read-only.',
    you: 'You',
    driver: 'Driver',
    team: 'Team',
  },
  () => germanTexts('jobChat'),
);

export type JobPhotoTextKey = 'title' | 'image';

export const jobPhotoTexts: TextTable<JobPhotoTextKey> = textTable(
  { title: 'Fotografije tereta', image: 'Teret' },
  { title: 'Cargo photos', image: 'Cargo' },
  () => germanTexts('jobPhotos'),
);

export type DeliveryEvidenceTextKey =
  | 'title'
  | 'hint'
  | 'stop'
  | 'name'
  | 'condition'
  | 'received'
  | 'exception'
  | 'notes'
  | 'signature'
  | 'clear'
  | 'consent'
  | 'save'
  | 'retry'
  | 'reload'
  | 'download'
  | 'error'
  | 'invalid'
  | 'saved'
  | 'none'
  | 'readonly'
  | 'version'
  | 'earlier'
  | 'pending'
  | 'loading'
  | 'recovery'
  | 'discard';

export const deliveryEvidenceTexts: TextTable<DeliveryEvidenceTextKey> = textTable(
  {
    title: 'Potvrda primaoca / dokaz o isporuci',
    hint: 'Primalac unosi ime, potpisuje se dodirom ili mišem i daje saglasnost. Vozač čuva potvrdu za adresu isporuke. Ovo ne završava turu automatski i nije kvalifikovani elektronski potpis. CMR i druga obavezna dokumenta priložite posebno.',
    stop: 'Adresa isporuke za potvrdu',
    name: 'Ime i prezime primaoca',
    condition: 'Stanje pri prijemu',
    received: 'Primljeno bez primedbi',
    exception: 'Primljeno uz primedbu',
    notes: 'Napomena / oštećenje / manjak',
    signature: 'Potpis primaoca',
    clear: 'Obriši potpis',
    consent:
      'Potvrđujem prijem navedenog tereta i saglasan sam da se moje ime i potpis čuvaju uz ovu turu.',
    save: 'Sačuvaj potvrdu primaoca',
    retry: 'Ponovo sačuvaj istu potvrdu',
    reload: 'Osveži potvrde',
    download: 'Preuzmi potvrdu za štampu',
    error:
      'Čuvanje nije potvrđeno. Ponovite istu potvrdu. Ako su se tura ili verzija promenile, osvežite i proverite stanje.',
    invalid: 'Unesite ime, nacrtajte potpis i potvrdite saglasnost. Objasnite svaku primedbu.',
    saved: 'Potvrda je sačuvana u bazi.',
    none: 'Još nema sačuvanih potvrda primaoca.',
    readonly:
      'Sačuvani dokazi su dostupni učesnicima. Samo dodeljeni vozač može da ih unese, posle prethodnih stanica i dok je tura aktivna.',
    version: 'Verzija',
    earlier: 'Ranije nepromenljive verzije',
    pending: 'Čeka se potvrda baze. Sadržaj je zaključan radi bezbednog ponavljanja.',
    loading: 'Učitavanje potvrda…',
    recovery:
      'Privremeni zahtev nije mogao bezbedno da se sačuva ili je istekao (15 minuta). Proverite potvrde u bazi, pa izričito odbacite lokalni zahtev pre novog unosa. Slanje nije počelo ako privremeno skladište nije bilo dostupno.',
    discard: 'Baza proverena — odbaci lokalni zahtev',
  },
  {
    title: 'Receiver acknowledgement / delivery evidence',
    hint: 'The receiver enters their name, signs by touch or mouse and consents. The driver saves acknowledgement for the delivery address. This does not automatically complete the job and is not a qualified electronic signature. Attach CMR and other mandatory documents separately.',
    stop: 'Delivery address for acknowledgement',
    name: 'Receiver full name',
    condition: 'Condition on receipt',
    received: 'Received without remarks',
    exception: 'Received with exception',
    notes: 'Notes / damage / shortage',
    signature: 'Receiver signature',
    clear: 'Clear signature',
    consent:
      'I acknowledge receipt of the stated cargo and consent to my name and signature being stored with this job.',
    save: 'Save receiver acknowledgement',
    retry: 'Retry saving the same acknowledgement',
    reload: 'Refresh acknowledgements',
    download: 'Download printable acknowledgement',
    error:
      'Saving is unconfirmed. Retry the same acknowledgement. If the job or version changed, refresh and check its status.',
    invalid: 'Enter a name, draw a signature and confirm consent. Explain any exception.',
    saved: 'Acknowledgement saved in the database.',
    none: 'No saved receiver acknowledgements yet.',
    readonly:
      'Saved evidence is available to participants. Only the assigned driver can record it, after prior stops and while the job is active.',
    version: 'Version',
    earlier: 'Earlier immutable versions',
    pending: 'Awaiting database acknowledgement. Contents are locked for a safe retry.',
    loading: 'Loading acknowledgements…',
    recovery:
      'The temporary request could not be safely stored or expired (15 minutes). Check database acknowledgements, then explicitly discard the local request before a new entry. Submission did not start if temporary storage was unavailable.',
    discard: 'Database checked — discard local request',
  },
  () => germanTexts('deliveryEvidence'),
);
