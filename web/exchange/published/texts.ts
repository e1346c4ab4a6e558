/**
 * Texts of the published exchange: the board frame, the publish section, the listing detail and
 * its owner controls, and the lines of the detail's background photo loading.
 */
import { germanTexts } from '../../i18n/german';
import { textTable, type TextTable } from '../../i18n/texts';

export type PublishedExchangeTextKey =
  | 'title'
  | 'empty'
  | 'publish'
  | 'draft'
  | 'choose'
  | 'noDrafts'
  | 'openDrafts'
  | 'publicFrom'
  | 'publicTo'
  | 'publicText'
  | 'publicHint'
  | 'publishButton'
  | 'retryPublish'
  | 'retryHint'
  | 'published'
  | 'photoPartial'
  | 'mine'
  | 'search'
  | 'previous'
  | 'next'
  | 'open'
  | 'ask'
  | 'close'
  | 'closed'
  | 'active'
  | 'back'
  | 'closeConfirm'
  | 'cancel'
  | 'confirm'
  | 'private'
  | 'ownerTalk'
  | 'verification'
  | 'unknown'
  | 'upload'
  | 'photosLimit'
  | 'refresh'
  | 'failure'
  | 'needsVerification'
  | 'page'
  | 'readOnly';

export const PUBLISHED_EXCHANGE_TEXTS: TextTable<PublishedExchangeTextKey> = textTable(
  {
    title: 'Objavljena berza',
    empty: 'Nijedan oglas ne odgovara ovoj pretrazi.',
    publish: 'Objavi sačuvani nacrt',
    draft: 'Nacrt sa ovog uređaja',
    choose: 'Izaberite nacrt',
    noDrafts: 'Prvo napravite nacrt u lokalnoj berzi.',
    openDrafts: 'Otvori lokalne nacrte',
    publicFrom: 'Javno mesto utovara — grad / terminal',
    publicTo: 'Javno mesto istovara — grad / terminal',
    publicText: 'Javni opis tereta (opciono)',
    publicHint:
      'Prijavljeni korisnici vide ove podatke i fotografije. Tačne adrese i kontakti iz nacrta dele se samo sa učesnicima prihvaćenog posla. Pregledajte fotografije pre objave.',
    publishButton: 'Objavi oglas',
    retryPublish: 'Proveri prethodnu objavu',
    retryHint:
      'Ishod slanja nije potvrđen. Proverite iste podatke ponovo pre nego što objavite novi oglas.',
    published: 'Oglas je objavljen.',
    photoPartial:
      'Oglas je objavljen, ali neke fotografije nisu sačuvane. Otvorite ga i dodajte ih ponovo.',
    mine: 'Samo moji oglasi',
    search: 'Pretraži oglase',
    previous: 'Prethodna',
    next: 'Sledeća',
    open: 'Otvori oglas',
    ask: 'Razgovaraj / pošalji ponudu',
    close: 'Zatvori oglas',
    closed: 'Zatvoren',
    active: 'Otvoren',
    back: 'Nazad na oglase',
    closeConfirm:
      'Zatvaranje zaustavlja ponude i uklanja fotografije oglasa. Razgovori postaju samo za čitanje; tekst posla i istorija ostaju sačuvani.',
    cancel: 'Otkaži',
    confirm: 'Potvrdi',
    private: 'Ponude i razgovori su privatni između učesnika.',
    ownerTalk: 'Ponude i razgovore za ovaj oglas pogledajte u privatnim razgovorima.',
    verification: 'Provera pružaoca',
    unknown: 'Nije navedeno',
    upload: 'Dodaj fotografiju objavljenom oglasu',
    photosLimit:
      'Najviše 4 fotografije. Dodavanje fotografije menja verziju oglasa; ponuđači moraju da obnove ranije ponude.',
    refresh: 'Osveži',
    failure: 'Radnja nije završena. Proverite vezu i ovlašćenja.',
    needsVerification: 'Dovršite profil i proveru dokumenata pre nego što ponudite prevoz.',
    page: 'Strana',
    readOnly:
      'Ova uloga može da pregleda berzu. Za objavljivanje i pregovore potreban je vlasnik ili dispečer.',
  },
  {
    title: 'Published exchange',
    empty: 'No listings match this search.',
    publish: 'Publish a saved draft',
    draft: 'Draft from this device',
    choose: 'Choose a draft',
    noDrafts: 'Create a draft in the local exchange first.',
    openDrafts: 'Open local drafts',
    publicFrom: 'Public origin — city / terminal',
    publicTo: 'Public destination — city / terminal',
    publicText: 'Public cargo description (optional)',
    publicHint:
      'Signed-in users see these details and photos. Exact addresses and contacts from the draft are shared only with the accepted booking participants. Review photos before publishing.',
    publishButton: 'Publish listing',
    retryPublish: 'Check previous publication',
    retryHint:
      'The submission outcome is unconfirmed. Check the same details again before publishing a new listing.',
    published: 'Listing published.',
    photoPartial:
      'Listing was published but some photos were not saved. Open it and add them again.',
    mine: 'Only my listings',
    search: 'Search listings',
    previous: 'Previous',
    next: 'Next',
    open: 'Open listing',
    ask: 'Discuss / make an offer',
    close: 'Close listing',
    closed: 'Closed',
    active: 'Open',
    back: 'Back to listings',
    closeConfirm:
      'Closing stops offers and removes the listing photos. Conversations become read-only; job text and history are retained.',
    cancel: 'Cancel',
    confirm: 'Confirm',
    private: 'Offers and conversations are private between participants.',
    ownerTalk: 'View offers and conversations for this listing in Private conversations.',
    verification: 'Provider review',
    unknown: 'Not specified',
    upload: 'Add photo to published listing',
    photosLimit:
      'Maximum 4 photos. Adding a photo changes the listing version; bidders must renew earlier offers.',
    refresh: 'Refresh',
    failure: 'The action did not complete. Check your connection and permissions.',
    needsVerification: 'Complete the profile and document review before offering transport.',
    page: 'Page',
    readOnly:
      'This role can browse the exchange. Publishing and negotiations require an owner or dispatcher.',
  },
  () => germanTexts('publishedExchange'),
);

export type ExchangeStatusTextKey = 'loading' | 'photosLoading' | 'photosFailed';

/** Status lines of the board while it loads and of a detail's photos loading in the background. */
export const EXCHANGE_STATUS_TEXTS: TextTable<ExchangeStatusTextKey> = textTable(
  {
    loading: 'Učitavanje oglasa…',
    photosLoading: 'Fotografije se učitavaju u pozadini…',
    photosFailed:
      'Neke fotografije nisu učitane. Osvežite detalje; tekst i ponude ostaju dostupni.',
  },
  {
    loading: 'Loading listings…',
    photosLoading: 'Photos are loading in the background…',
    photosFailed: 'Some photos could not load. Refresh details; text and offers remain available.',
  },
  () => germanTexts('publishedStatus'),
);
