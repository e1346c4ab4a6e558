/**
 * A country shown as its flag tile and region name in the interface language. Codes are two
 * letters; anything else shows nothing.
 */
import type { UiLanguage } from '../../i18n/language';
import flagCodes from './flag-codes.json';
import './country-flag.css';

/**
 * The region codes that have a flag tile, in alphabetical order; a code's position is its tile
 * number in the flag sprite (web/static, drawn by tools/flag-sprite). Other two-letter codes show
 * their name alone. The flags are pictures of our own rather than the platform's emoji flags,
 * which many systems draw as two letters in boxes (Windows, Linux without a colour emoji font).
 */
const FLAG_CODES: readonly string[] = flagCodes;

/** Size of one tile and the number of tiles in a row of the sprite. */
const TILE_WIDTH = 22;
const TILE_HEIGHT = 16;
const TILES_PER_ROW = 16;

/** Tile number of each code with a flag tile. */
export const FLAG_SPRITE_INDEX: ReadonlyMap<string, number> = new Map(
  FLAG_CODES.map((code, index) => [code, index]),
);

const LOCALES: Readonly<Record<UiLanguage, string>> = { sr: 'sr-Latn', en: 'en', de: 'de' };
const regionNames = new Map<UiLanguage, Intl.DisplayNames | null>();

function regionName(code: string, language: UiLanguage): string {
  if (!regionNames.has(language)) {
    let names: Intl.DisplayNames | null = null;
    try {
      names = new Intl.DisplayNames([LOCALES[language]], { type: 'region' });
    } catch {
      names = null;
    }
    regionNames.set(language, names);
  }
  try {
    return regionNames.get(language)?.of(code) ?? code;
  } catch {
    return code;
  }
}

/** Where tile `index` lies in the sprite, as a background position. */
function tilePosition(index: number): string {
  const column = index % TILES_PER_ROW;
  const row = Math.floor(index / TILES_PER_ROW);
  return `${-column * TILE_WIDTH}px ${-row * TILE_HEIGHT}px`;
}

export interface CountryFlagProps {
  country: string;
  language: UiLanguage;
  compact?: boolean;
}

export function CountryFlag({ country, language, compact = false }: CountryFlagProps) {
  const code = country.trim().toUpperCase();
  if (!/^[A-Z]{2}$/.test(code)) return null;
  const name = regionName(code, language);
  const tile = FLAG_SPRITE_INDEX.get(code);
  return (
    <span className="country-flag" title={`${name} (${code})`}>
      {tile !== undefined && (
        <span
          className="country-flag-tile"
          aria-hidden="true"
          style={{ backgroundPosition: tilePosition(tile) }}
        />
      )}
      <span>{compact ? code : name}</span>
    </span>
  );
}
