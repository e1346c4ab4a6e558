/**
 * Texts of the deals area: the conversations panel and its offer form, the refusals the deals
 * functions answer with, the message history's controls (shared with the jobs area's chat), the
 * freight documents and the forwarding progress. The German objects live in the shared German
 * chunk.
 */
import { germanTexts } from './german';
import { textTable, type TextTable } from './texts';

export type DealTextKey =
  | 'offer'
  | 'send'
  | 'replace'
  | 'accept'
  | 'confirmation'
  | 'confirmText'
  | 'accepted'
  | 'download'
  | 'operations'
  | 'history'
  | 'none'
  | 'closed'
  | 'noAccept'
  | 'failed'
  | 'verification'
  | 'cancel'
  | 'blank'
  | 'details'
  | 'stale';

export const dealTexts: TextTable<DealTextKey> = textTable(
  {
    offer: 'Privatna ponuda',
    send: 'Pošalji ponudu',
    replace: 'Pošalji izmenjenu ponudu',
    accept: 'Prihvati ovu ponudu',
    confirmation: 'Potvrda rezervacije',
    confirmText:
      'Prihvatate prikazanu cenu i uslove. Plaćanje prevoza dogovarate direktno sa drugom stranom.',
    accepted: 'Rezervacija prihvaćena',
    download: 'Preuzmi potvrdu (.txt)',
    operations: 'Dodeli / prati posao',
    history: 'Ranije verzije',
    none: 'Još nema ponude. Detalje prvo možete razjasniti porukom.',
    closed: 'Ovaj oglas je zatvoren. Nove ponude nisu moguće.',
    noAccept: 'Samo vlasnik ili ovlašćeni dispečer može da prihvati.',
    failed: 'Radnja nije završena. Osvežite i proverite vezu, ovlašćenja i važenje ponude.',
    verification: 'Završite proveru profila pre slanja ponude.',
    cancel: 'Otkaži',
    blank: 'Izaberite razgovor',
    details: 'Adrese i kontakti rezervacije',
    stale: 'Ponuda je zamenjena, istekla ili je oglas izmenjen.',
  },
  {
    offer: 'Private offer',
    send: 'Send offer',
    replace: 'Send revised offer',
    accept: 'Accept this offer',
    confirmation: 'Booking confirmation',
    confirmText:
      'You accept the displayed price and terms. Freight payment is arranged directly with the other party.',
    accepted: 'Booking accepted',
    download: 'Download confirmation (.txt)',
    operations: 'Assign / track job',
    history: 'Earlier versions',
    none: 'No offer yet. You can clarify details by message first.',
    closed: 'This listing is closed. New offers are unavailable.',
    noAccept: 'Only an owner or authorised dispatcher can accept.',
    failed:
      'The action did not complete. Refresh and check your connection, permissions and offer validity.',
    verification: 'Complete the profile review before bidding.',
    cancel: 'Cancel',
    blank: 'Choose a conversation',
    details: 'Booking addresses and contacts',
    stale: 'Offer was replaced, expired or the listing changed.',
  },
  () => germanTexts('deals'),
);

export type DealChatTextKey = 'readOnly' | 'openExchange' | 'mine';

/** The conversation's own lines besides the account area's message texts. */
export const dealChatTexts: TextTable<DealChatTextKey> = textTable(
  {
    readOnly: 'Ovaj razgovor je samo za čitanje. Sledeći posao započnite na berzi.',
    openExchange: 'Otvori berzu',
    mine: 'Vi',
  },
  {
    readOnly: 'This chat is read-only. Start your next job on the exchange.',
    openExchange: 'Open exchange',
    mine: 'You',
  },
  () => germanTexts('dealChat'),
);

/**
 * The words the deals functions refuse with (in the error's message), the refusal of a bid whose
 * terms the domain rules reject, and a refused privilege; each gets its own text.
 */
export const DEAL_REFUSAL_WORDS = [
  'verification_required',
  'thread_closed',
  'bid_stale',
  'offer_expired',
  'document_limit',
  'progress_changed',
  'request_conflict',
  'ambiguous_side',
  'invalid_offer',
  'not_allowed',
] as const;
export type DealRefusalWord = (typeof DEAL_REFUSAL_WORDS)[number];

export const dealRefusalTexts: TextTable<DealRefusalWord> = textTable(
  {
    verification_required: 'Završite proveru profila pre slanja ponude.',
    thread_closed: 'Ovaj razgovor je zatvoren. Ponude i izmene više nisu moguće.',
    bid_stale:
      'Ponuda je zamenjena ili je oglas izmenjen. Osvežite i pošaljite ponudu za trenutnu verziju.',
    offer_expired: 'Rok važenja ponude mora biti u budućnosti.',
    document_limit: 'Razgovor već ima 40 dokumenata, uključujući verzije.',
    progress_changed:
      'Drugi član tima je u međuvremenu promenio status. Osvežite napredak i pokušajte ponovo.',
    request_conflict: 'Isti zahtev je već poslat sa drugim podacima. Osvežite i pokušajte ponovo.',
    ambiguous_side:
      'Vaš nalog pripada obema stranama ovog razgovora. Izaberite firmu sa kojom radite.',
    invalid_offer: 'Uslovi ponude nisu ispravni. Proverite cenu, rokove i ponudu špedicije.',
    not_allowed: 'Vaša uloga u ovoj firmi nema pravo na ovu radnju.',
  },
  {
    verification_required: 'Complete the profile review before bidding.',
    thread_closed: 'This conversation is closed. Offers and changes are no longer possible.',
    bid_stale:
      'The offer was replaced or the listing changed. Refresh and send an offer for the current version.',
    offer_expired: 'The offer’s validity must end in the future.',
    document_limit: 'This conversation already holds 40 documents, versions included.',
    progress_changed:
      'Another team member changed the status meanwhile. Refresh the progress and try again.',
    request_conflict: 'The same request was already sent with other data. Refresh and try again.',
    ambiguous_side:
      'Your account belongs to both sides of this conversation. Choose the company you act for.',
    invalid_offer: 'The offer terms are not valid. Check the price, dates and forwarding quote.',
    not_allowed: 'Your role in this company does not allow this action.',
  },
  () => germanTexts('dealRefusals'),
);

export type MessageHistoryTextKey = 'older' | 'loading' | 'error' | 'retry';

export const messageHistoryTexts: TextTable<MessageHistoryTextKey> = textTable(
  {
    older: 'Učitaj starije poruke',
    loading: 'Učitavanje poruka…',
    error: 'Poruke nisu osvežene. Ranije učitane poruke ostaju vidljive.',
    retry: 'Osveži poruke',
  },
  {
    older: 'Load older messages',
    loading: 'Loading messages…',
    error: 'Messages could not be refreshed. Previously loaded messages remain visible.',
    retry: 'Refresh messages',
  },
  () => germanTexts('messageHistory'),
);

export type FreightDocumentTextKey =
  | 'title'
  | 'hint'
  | 'kind'
  | 'file'
  | 'previous'
  | 'new'
  | 'send'
  | 'retry'
  | 'failure'
  | 'reload'
  | 'download'
  | 'history'
  | 'closed'
  | 'working';

export const freightDocumentTexts: TextTable<FreightDocumentTextKey> = textTable(
  {
    title: 'Privatna dokumenta posla',
    hint: 'Samo učesnici ovog razgovora. PDF, JPG, PNG ili WebP do 5 MB; do 40 fajlova uključujući verzije. Poslovna dokumenta ostaju i posle završetka, odvojeno od fotografija tereta. Ovde ne otpremajte pasoše ni lične isprave.',
    kind: 'Vrsta dokumenta',
    file: 'Izaberite dokument',
    previous: 'Nova verzija dokumenta',
    new: 'Novi dokument',
    send: 'Dodaj privatni dokument',
    retry: 'Ponovi potvrdu otpremanja',
    failure:
      'Otpremanje dokumenta nije potvrđeno. Ponovite potvrdu; ako otpremanje nije završeno ili je starije od 24 sata, ponovo izaberite fajl.',
    reload: 'Osveži dokumenta',
    download: 'Preuzmi dokument',
    history: 'Ranije verzije',
    closed: 'Ovaj zatvoreni oglas više ne prima dokumenta.',
    working: 'Otpremanje dokumenta…',
  },
  {
    title: 'Private job documents',
    hint: 'Only participants in this conversation. PDF, JPG, PNG or WebP up to 5 MB; up to 40 files including versions. Business documents remain after completion, separately from cargo photos. Do not upload passports or identity papers here.',
    kind: 'Document type',
    file: 'Choose document',
    previous: 'New document version',
    new: 'New document',
    send: 'Add private document',
    retry: 'Retry upload confirmation',
    failure:
      'Document upload is unconfirmed. Retry confirmation; if upload did not finish or is over 24 hours old, select the file again.',
    reload: 'Refresh documents',
    download: 'Download document',
    history: 'Earlier versions',
    closed: 'This closed listing no longer accepts documents.',
    working: 'Uploading document…',
  },
  () => germanTexts('freightDocuments'),
);

export type FreightProgressTextKey =
  | 'title'
  | 'hint'
  | 'reference'
  | 'note'
  | 'save'
  | 'retry'
  | 'reload'
  | 'failure'
  | 'issue'
  | 'cancelled'
  | 'rate'
  | 'rating'
  | 'comment'
  | 'rated'
  | 'confirm'
  | 'accepted'
  | 'booking_requested'
  | 'booked'
  | 'received'
  | 'departed'
  | 'arrived'
  | 'delivered';

export const freightProgressTexts: TextTable<FreightProgressTextKey> = textTable(
  {
    title: 'Napredak špediterske pošiljke',
    hint: 'Statuse i reference unosi agent. Ovo nije praćenje avio-kompanije ili brodara uživo. Otkazivanje ovde ne otkazuje rezervaciju kod prevoznika; to agent dogovara direktno. Vozača za lokalnu drumsku deonicu dodelite kroz poseban drumski posao.',
    reference: 'Referenca rezervacije / AWB / B/L / kontejnera',
    note: 'Napomena / razlog',
    save: 'Potvrdi sledeću fazu',
    retry: 'Ponovi istu radnju',
    reload: 'Osveži napredak',
    failure:
      'Radnja nije potvrđena. Ponovite istu radnju ili osvežite ako je drugi član tima promenio status.',
    issue: 'Prijavi problem',
    cancelled: 'Otkaži pošiljku',
    rate: 'Ocenite drugu stranu',
    rating: 'Ocena 1–5',
    comment: 'Komentar',
    rated: 'Ocena je sačuvana.',
    confirm: 'Potvrdi otkazivanje pošiljke',
    accepted: 'Ugovor o rezervaciji prihvaćen',
    booking_requested: 'Rezervacija zatražena',
    booked: 'Agent je potvrdio rezervaciju',
    received: 'Teret primljen',
    departed: 'Pošiljka je krenula',
    arrived: 'Pošiljka je stigla',
    delivered: 'Isporuka završena',
  },
  {
    title: 'Forwarding shipment progress',
    hint: 'Statuses and references are entered by the agent. This is not live airline or shipping-line tracking. Cancellation here does not cancel the carrier booking; the agent arranges that directly. Assign a driver for a local road leg through a separate road job.',
    reference: 'Booking / AWB / B/L / container reference',
    note: 'Note / reason',
    save: 'Confirm next milestone',
    retry: 'Retry the same action',
    reload: 'Refresh progress',
    failure:
      'The action is unconfirmed. Retry the same action, or refresh if another team member changed the status.',
    issue: 'Report issue',
    cancelled: 'Cancel shipment',
    rate: 'Rate the other party',
    rating: 'Rating 1–5',
    comment: 'Comment',
    rated: 'Rating saved.',
    confirm: 'Confirm shipment cancellation',
    accepted: 'Booking agreement accepted',
    booking_requested: 'Booking requested',
    booked: 'Agent confirmed booking',
    received: 'Cargo received',
    departed: 'Shipment departed',
    arrived: 'Shipment arrived',
    delivered: 'Delivery completed',
  },
  () => germanTexts('freightProgress'),
);
