// Interface languages, their locales and the text tables of the areas. Plain TypeScript: it
// reads the domain's vocabulary for its keys and nothing else.
export * from './language';
export { textKeys, textTable } from './texts';
export type { TextTable, Texts } from './texts';
export { germanTexts } from './german';
export type { GermanArea } from './german';
export * from './domain-texts';
export * from './space-texts';
export * from './road-equipment-texts';
export * from './exchange-texts';
export * from './service-offer-texts';
