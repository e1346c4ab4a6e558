/**
 * Text tables. Each area keeps its texts as { sr, en, de } with the same keys in all three
 * objects; a component indexes the table with the current language and then with a key. The
 * German objects of all areas live in one shared module (german.ts) and are built the first time
 * a German table is read, so a Serbian or English session never builds them.
 */
import type { UiLanguage } from './language';

export type Texts<K extends string> = Readonly<Record<K, string>>;

export type TextTable<K extends string> = Readonly<Record<UiLanguage, Texts<K>>>;

/**
 * Builds a table whose German object is produced on first use and then kept. The German object
 * must have exactly the table's keys: a missing one or one the other languages lack is a type
 * error here, so german.ts itself needs none of the areas' key types.
 */
export function textTable<K extends string, D extends Texts<K> = Texts<K>>(
  sr: Texts<K>,
  en: Texts<K>,
  de: () => D & Readonly<Record<Exclude<keyof D, K>, never>>,
): TextTable<K> {
  let german: Texts<K> | undefined;
  const table = { sr, en } as { sr: Texts<K>; en: Texts<K>; de: Texts<K> };
  Object.defineProperty(table, 'de', {
    enumerable: true,
    get: () => (german ??= de()),
  });
  return Object.freeze(table);
}

/** The keys of one language object of a table (the same for all three). */
export function textKeys<K extends string>(table: TextTable<K>): K[] {
  return Object.keys(table.en) as K[];
}
