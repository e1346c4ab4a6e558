/**
 * A country shown as its flag tile and region name in the interface language. Codes are two
 * letters; anything else shows nothing.
 */
import type { UiLanguage } from '../../i18n/language';

/**
 * The region codes that have a flag tile, in alphabetical order; a code's position is its tile
 * number. Other two-letter codes show their name alone. The tiles are drawn from the platform's
 * regional-indicator emoji.
 */
const FLAG_CODES = (
  'AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ ' +
  'BR BS BT BV BW BY BZ CA CC CD CF CG CH CI CK CL CM CN CO CP CR CU CV CW CX CY CZ DE DG DJ ' +
  'DK DM DO DZ EC EE EG EH ER ES ET EU FI FJ FK FM FO FR GA GB GD GE GF GG GH GI GL GM GN GP ' +
  'GQ GR GS GT GU GW GY HK HM HN HR HT HU IC ID IE IL IM IN IO IQ IR IS IT JE JM JO JP KE KG ' +
  'KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM ' +
  'MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PC PE PF ' +
  'PG PH PK PL PM PN PR PS PT PW PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN ' +
  'SO SR SS ST SV SX SY SZ TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG UM UN US UY ' +
  'UZ VA VC VE VG VI VN VU WF WS XK XX YE YT ZA ZM ZW'
).split(' ');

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

function flagEmoji(code: string): string {
  return String.fromCodePoint(...[...code].map((letter) => 0x1f1e6 + letter.charCodeAt(0) - 65));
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
  return (
    <span className="country-flag" title={`${name} (${code})`}>
      {FLAG_SPRITE_INDEX.has(code) && (
        <span className="country-flag-tile" aria-hidden="true">
          {flagEmoji(code)}
        </span>
      )}
      <span>{compact ? code : name}</span>
    </span>
  );
}
