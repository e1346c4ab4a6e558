// Limits set on the number inputs of the listing widgets; the browser checks them before a form
// is read, and the domain rules check the values again.

/** Floor area, loading metres, volume and piece dimensions. */
export const MEASURE_INPUT = { min: '0.0001', max: '1000000', step: 'any' } as const;

/** The lowest and highest temperature of a road transport, in °C. */
export const TEMPERATURE_INPUT = { min: '-100', max: '100', step: '0.1' } as const;

/** Piece count of a load space. */
export const PIECES_INPUT = { min: '1', max: '1000000', step: '1' } as const;

/** Usable deck width in metres. */
export const DECK_WIDTH_INPUT = { min: '0.1', max: '10', step: 'any' } as const;

/** Payment days: none to a year, whole days. */
export const PAYMENT_DAYS_INPUT = { min: '0', max: '365', step: '1' } as const;
