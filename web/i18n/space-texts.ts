/**
 * Texts of the space fields and filters (measures, the space estimate, the quick cargo
 * selection) in the three languages.
 */
import type { SpaceClass, SpaceMeasure, Stackable } from '../domain/space';
import { germanTexts } from './german';
import { textTable, type TextTable } from './texts';

export type SpaceTextKey =
  | SpaceMeasure
  | 'pieces'
  | 'lengthCm'
  | 'widthCm'
  | 'heightCm'
  | 'stackable'
  | Stackable
  | 'details'
  | 'eur'
  | 'calculate'
  | 'deck'
  | 'hint'
  | 'required'
  | 'free'
  | 'total'
  | 'used'
  | SpaceClass
  | 'all'
  | 'filter'
  | 'limits'
  | 'limitHint'
  | 'kg'
  | 'pallets'
  | 'invalid'
  | 'dimensions'
  | 'manual';

/** Texts of the space fields and filters. */
export const SPACE_TEXTS: TextTable<SpaceTextKey> = textTable(
  {
    floorM2: 'Površina poda m²',
    loadingMetres: 'Utovarni metri LDM',
    volumeM3: 'Zapremina m³',
    pieces: 'Broj komada',
    lengthCm: 'Dužina komada cm',
    widthCm: 'Širina komada cm',
    heightCm: 'Visina komada cm',
    stackable: 'Može da se slaže',
    unknown: 'Nije navedeno',
    yes: 'Da',
    no: 'Ne',
    details: 'Dimenzije i procena prostora',
    eur: 'EUR palete 120 × 80 cm',
    calculate: 'Izračunaj i primeni procenu',
    deck: 'Korisna širina poda m',
    hint: 'Procena bez slaganja: dužina × širina × broj komada. LDM = m² / korisna širina poda. Proverite stvarni raspored, otvore i nosivost. Paletna mesta, m², m³ i kg su zasebna ograničenja.',
    required: 'Zauzima',
    free: 'Slobodno',
    total: 'Ukupan koristan kapacitet',
    used: 'Zauzeto',
    parcel: 'Mali paketi',
    all: 'Sve pošiljke',
    pallet: 'Palete / zbirno',
    other: 'Ostale pošiljke',
    filter: 'Brzi izbor robe',
    limits: 'Prostor i nosivost',
    limitHint:
      'Teret: najviše koliko možete da primite. Slobodan prostor: najmanje koliko vam treba. Nepoznata mera ne prolazi zadatu granicu.',
    kg: 'Masa kg',
    pallets: 'Paletna mesta',
    invalid:
      'Unesite ispravne pozitivne mere. Za procenu su potrebni dužina, širina i broj komada.',
    dimensions: 'Dimenzije jednog komada / iste grupe',
    manual: 'Ručno proveriti: nedostaju mere',
  },
  {
    floorM2: 'Floor area m²',
    loadingMetres: 'Loading metres LDM',
    volumeM3: 'Volume m³',
    pieces: 'Number of pieces',
    lengthCm: 'Piece length cm',
    widthCm: 'Piece width cm',
    heightCm: 'Piece height cm',
    stackable: 'Stackable',
    unknown: 'Not specified',
    yes: 'Yes',
    no: 'No',
    details: 'Dimensions and space estimate',
    eur: 'EUR pallets 120 × 80 cm',
    calculate: 'Calculate and apply estimate',
    deck: 'Usable deck width m',
    hint: 'Unstacked estimate: length × width × piece count. LDM = m² / usable deck width. Confirm actual layout, doors and payload. Pallet places, m², m³ and kg are separate constraints.',
    required: 'Required',
    free: 'Available',
    total: 'Total usable capacity',
    used: 'Occupied',
    parcel: 'Small parcels',
    all: 'All shipments',
    pallet: 'Pallets / groupage',
    other: 'Other shipments',
    filter: 'Quick cargo selection',
    limits: 'Space and payload',
    limitHint:
      'Cargo: maximum you can carry. Capacity: minimum space you need. Unknown measurements do not match an active limit.',
    kg: 'Weight kg',
    pallets: 'Pallet places',
    invalid:
      'Enter valid positive measurements. Estimation requires length, width and piece count.',
    dimensions: 'One piece / identical group dimensions',
    manual: 'Manual check: measurements missing',
  },
  () => germanTexts('space'),
);
