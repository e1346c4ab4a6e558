/**
 * Words in the three interface languages that the word search also finds for a mode, service,
 * vehicle type or cargo category, so that "strasse" finds road listings and "frigo" refrigerated
 * vehicles whatever language the listing was written in. The backend's search text carries the
 * same words; change both together.
 */
export const LISTING_SEARCH_SYNONYMS: Readonly<Record<string, string>> = Object.freeze({
  road: 'drumski drum put road strasse lkw',
  air: 'avio vazdusni avion air plane luftfracht flugzeug',
  sea: 'pomorski more brod sea ship ocean seefracht schiff',
  rail: 'zeleznicki zeleznica voz rail train bahn zug schiene',
  multimodal: 'multimodalni intermodalni multimodal intermodal kombinierter',
  groupage: 'zbirni zbirno groupage consolidated ltl sammelgut stuckgut',
  full_load: 'solo ceo kamion sleper full load ftl komplettladung',
  parcel: 'paket paketi posiljka parcel package courier kurir paketdienst',
  moving: 'selidba preseljenje moving removal umzug',
  vehicle: 'vozilo vozila automobil auto vehicle car fahrzeug pkw',
  container: 'kontejner container',
  special:
    'specijalni vanredni vangabaritni special oversize heavy sondertransport schwertransport',
  van: 'kombi dostavno van sprinter transporter',
  rigid: 'kamion solo rigid truck lkw',
  tractor: 'tegljac sleper sattelzug tractor trailer semi auflieger',
  refrigerated: 'frigo hladnjaca refrigerated reefer kuhlfahrzeug kuhlung',
  car_transporter: 'autotransporter prevoz automobila car transporter autotransport',
  parcels: 'paketi paket parcels packages pakete',
  pallets: 'palete paleta pallets pallet paletten palette',
  furniture: 'namestaj furniture mobel',
  appliances: 'bela tehnika uredjaji appliances haushaltsgerate gerate',
  machines: 'masine masina machines machinery maschinen',
});

/** The synonym text of a value, or the empty text for a value without one. */
export function synonymsOf(value: string | undefined | null): string {
  if (!value || !Object.hasOwn(LISTING_SEARCH_SYNONYMS, value)) return '';
  return LISTING_SEARCH_SYNONYMS[value] ?? '';
}
