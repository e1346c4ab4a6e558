/**
 * Texts of the forwarding demonstration (a fictional buyer and agent through request, quote,
 * review and fulfilment) and the two inline labels of the standing-service demonstration, whose
 * other texts are the demo keys of the standing offers' table.
 */
import { germanTexts } from './german';
import { textTable, type TextTable } from './texts';

export type ForwardingDemoTextKey =
  | 'title'
  | 'intro'
  | 'request'
  | 'quote'
  | 'review'
  | 'progress'
  | 'next'
  | 'send'
  | 'accept'
  | 'edit'
  | 'total'
  | 'currency'
  | 'days'
  | 'method'
  | 'bank'
  | 'cash'
  | 'advance'
  | 'kg'
  | 'volume'
  | 'error'
  | 'chat'
  | 'message'
  | 'sendMessage'
  | 'closed'
  | 'rating'
  | 'reset'
  | 'back'
  | 'reference'
  | 'step'
  | 'state0'
  | 'state1'
  | 'state2'
  | 'state3'
  | 'state4'
  | 'state5'
  | 'state6'
  | 'daysWord';

export const FORWARDING_DEMO_TEXTS: TextTable<ForwardingDemoTextKey> = textTable(
  {
    title: 'DEMO · Međunarodna berza prevoza',
    intro:
      'Izmišljeni kupac i agent. Čuva se samo u ovoj demonstraciji. Nema stvarne rezervacije, plaćanja, poruka ni praćenja prevoznika.',
    request: '1. Kupac: zahtev za prevoz',
    quote: '2. Agent: privatna ponuda',
    review: '3. Kupac: pregled i prihvatanje',
    progress: '4. Agent: izvršenje dogovorenog obima',
    next: 'Nastavi na ponudu',
    send: 'Prikaži ponudu kupcu',
    accept: 'Prihvati demo ponudu',
    edit: 'Izmeni ponudu',
    total: 'Ukupna cena za dogovoreni obim',
    currency: 'Valuta',
    days: 'Rok plaćanja — dana',
    method: 'Način plaćanja',
    bank: 'Banka',
    cash: 'Gotovina po dogovoru',
    advance: 'Avans se navodi posebno u ponudi.',
    kg: 'Ukupna bruto masa kg',
    volume: 'Ukupna zapremina m³',
    error:
      'Proverite obavezne podatke: mesto uz Incoterm, šifre terminala, masu/broj komada ili tip i broj kontejnera.',
    chat: 'Privatni demo razgovor: kupac ↔ agent',
    message: 'Poruka',
    sendMessage: 'Dodaj demo poruku',
    closed:
      'Dogovoreni obim je završen. Razgovor je samo za čitanje; sledeći posao počnite na berzi.',
    rating: 'Ocena agenta',
    reset: 'Počni ponovo',
    back: 'Nazad na berzu',
    reference: 'Demo AWB / B/L / referenca rezervacije',
    step: 'Potvrdi sledeći demo korak',
    state0: 'Dogovor prihvaćen',
    state1: 'Rezervacija zatražena',
    state2: 'Agent je potvrdio rezervaciju',
    state3: 'Roba primljena',
    state4: 'Pošiljka otpremljena',
    state5: 'Pošiljka stigla',
    state6: 'Dogovorena isporuka završena',
    daysWord: 'dana',
  },
  {
    title: 'DEMO · International freight exchange',
    intro:
      'Fictional buyer and agent. Saved only in this demonstration. No real booking, payment, messaging or carrier tracking.',
    request: '1. Buyer: freight request',
    quote: '2. Agent: private quote',
    review: '3. Buyer: review and accept',
    progress: '4. Agent: fulfil agreed scope',
    next: 'Continue to quote',
    send: 'Show quote to buyer',
    accept: 'Accept demo quote',
    edit: 'Edit quote',
    total: 'Total price for agreed scope',
    currency: 'Currency',
    days: 'Payment term — days',
    method: 'Payment method',
    bank: 'Bank',
    cash: 'Cash by agreement',
    advance: 'Deposit is specified separately in the quote.',
    kg: 'Total gross weight kg',
    volume: 'Total volume m³',
    error:
      'Check required data: named Incoterm place, terminal codes, weight/pieces or container type and count.',
    chat: 'Private demo conversation: buyer ↔ agent',
    message: 'Message',
    sendMessage: 'Add demo message',
    closed: 'Agreed scope completed. Chat is read-only; start the next job on the exchange.',
    rating: 'Agent rating',
    reset: 'Start again',
    back: 'Back to exchange',
    reference: 'Demo AWB / B/L / booking reference',
    step: 'Confirm next demo milestone',
    state0: 'Agreement accepted',
    state1: 'Booking requested',
    state2: 'Agent confirmed booking',
    state3: 'Cargo received',
    state4: 'Shipment departed',
    state5: 'Shipment arrived',
    state6: 'Agreed delivery completed',
    daysWord: 'days',
  },
  () => germanTexts('forwardingDemo'),
);

export type ServiceDemoTextKey = 'modes' | 'mode';

/** The standing-service demo's link to the forwarding demo and its mode select. */
export const SERVICE_DEMO_TEXTS: TextTable<ServiceDemoTextKey> = textTable(
  { modes: 'Voz, avio i kombinovano', mode: 'Vrsta prevoza' },
  { modes: 'Rail, air and multimodal', mode: 'Transport mode' },
  () => germanTexts('serviceDemo'),
);
