/**
 * Where the landing page's links lead. The guide and the download page have an English-only
 * version; the trilingual one opens at its German section for German.
 */
import type { UiLanguage } from '../../i18n/language';

function staticPage(name: string, language: UiLanguage): string {
  if (language === 'en') return `/${name}-en.html`;
  return language === 'de' ? `/${name}.html#de` : `/${name}.html`;
}

export function guideTarget(language: UiLanguage): string {
  return staticPage('guide', language);
}

export function downloadTarget(language: UiLanguage): string {
  return staticPage('download', language);
}

export const SERVICE_DEMO_TARGET = '#/service-demo';
export const FORWARDING_DEMO_TARGET = '#/forwarding-demo';
export const SHOWCASE_TARGET = '#/showcase';
export const ACCOUNT_TARGET = '#/account';
export const EXCHANGE_TARGET = '#/account/exchange';
export const HERO_PICTURE = '/assets/hero-logistika.webp';
