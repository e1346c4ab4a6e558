// The questions a suggestion asks about what the text left open, in the three languages.

import type { AssistLanguage } from './types';

export type QuestionKey = 'origin' | 'destination' | 'category' | 'kg' | 'pallets';

export const ASSIST_QUESTIONS: Readonly<
  Record<AssistLanguage, Readonly<Record<QuestionKey, string>>>
> = {
  sr: {
    origin: 'Gde se roba utovara (mesto utovara)?',
    destination: 'Gde se roba istovara (mesto istovara)?',
    category: 'Koja je vrsta robe?',
    kg: 'Kolika je težina robe u kilogramima?',
    pallets: 'Koliko ima paleta?',
  },
  en: {
    origin: 'Where is the cargo loaded (origin)?',
    destination: 'Where is the cargo delivered (destination)?',
    category: 'What type of cargo is it?',
    kg: 'What does the cargo weigh in kilograms?',
    pallets: 'How many pallets are there?',
  },
  de: {
    origin: 'Wo wird die Ware geladen (Ladeort)?',
    destination: 'Wohin wird die Ware geliefert (Entladeort)?',
    category: 'Um welche Art von Ware handelt es sich?',
    kg: 'Wie schwer ist die Ware in Kilogramm?',
    pallets: 'Wie viele Paletten sind es?',
  },
};
