/** The exchange's text table as the local exchange reads it. */
import type { ExchangeTextKey } from '../../i18n/exchange-texts';
import type { Texts } from '../../i18n/texts';

/** One language's part of `EXCHANGE_TEXTS`. */
export type ExchangeTexts = Texts<ExchangeTextKey>;
