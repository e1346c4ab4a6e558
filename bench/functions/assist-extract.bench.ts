// The assistant's reading of a freight message of 6,000 characters (the longest a request may
// send): extractListingFacts against one pass of the exchange's fold-and-tokenise (searchWords),
// the least any reading of the words must do. The message mixes the three languages, routes,
// weights, pallet counts and cargo words, several per line, as pasted offer lists do. The
// gazetteer is built before timing: it is built once per process. Target: at most 3 times the
// baseline's time.
import { describe } from 'vitest';

import { extractListingFacts } from '../../backend/functions/src/assist';
import { gazetteer } from '../../backend/functions/src/assist/gazetteer';
import { searchWords } from '../../web/exchange/board';
import { compareBench } from '../web/compare';

const LINES = [
  'Hitno: iz Beograda za Minhen, 12 EUR paleta, ukupno 8.450 kg, utovar sutra ujutru.',
  'From Novi Sad to Vienna: 2 cars on a car transporter, 3,200 kg, customs cleared.',
  'Von München nach Wien, 14 Paletten Maschinen, 12 to, Termin nach Absprache.',
  'Čačak – Frankfurt am Main, nameštaj i bela tehnika, 5,5 t, 20 pal, ADR nije potreban.',
  'Köln → Beograd, Pakete und Paletten, 1,5 Tonnen, Hebebühne erforderlich.',
  'Utovar: Kragujevac, istovar: Zürich, 33 palete, 24 t, frigo +4 °C.',
];
let text = '';
for (let index = 0; text.length < 6000; index += 1) text += `${LINES[index % LINES.length]}\n`;
text = text.slice(0, 6000);

gazetteer();
const result = extractListingFacts(text, 'sr');
if (result.origin === null || result.kg === null) throw new Error('the message reads as nothing');

describe('reading a freight message of 6,000 characters', () => {
  compareBench({
    label: 'assist-extract',
    baseline: { name: 'searchWords (fold and tokenise)', run: () => searchWords(text) },
    measured: { name: 'extractListingFacts', run: () => extractListingFacts(text, 'sr') },
    target: 3,
    time: 3000,
  });
});
