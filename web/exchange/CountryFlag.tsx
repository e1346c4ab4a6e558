/**
 * A country shown as its flag tile and region name in the interface language. Codes are two
 * letters; anything else shows nothing.
 */
import type { UiLanguage } from '../i18n/language';

/** Countries with a flag tile; others show their name alone. */
const FLAG_INDEX: ReadonlySet<string> = new Set(
  (
    'AL AT BA BE BG BY CH CY CZ DE DK EE ES FI FR GB GR HR HU IE IS IT LI LT LU LV MC MD ME MK ' +
    'MT NL NO PL PT RO RS RU SE SI SK SM TR UA XK'
  ).split(' '),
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
      {FLAG_INDEX.has(code) && (
        <span className="country-flag-tile" aria-hidden="true">
          {flagEmoji(code)}
        </span>
      )}
      <span>{compact ? code : name}</span>
    </span>
  );
}
