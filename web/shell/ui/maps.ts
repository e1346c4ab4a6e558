/** Links a driver follows from a stop: directions in a map and a call to the site's phone. */

/** Directions to the address in Google Maps, which opens the phone's or the browser's map. */
export function directionsUrl(address: string): string {
  return `https://www.google.com/maps/dir/?api=1&destination=${encodeURIComponent(address)}`;
}

/** A `tel:` address of the phone as written: only the plus sign and the digits are kept. */
export function callUrl(phone: string): string {
  return `tel:${phone.replace(/[^+0-9]/g, '')}`;
}
