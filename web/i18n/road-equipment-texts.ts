/**
 * Texts of the road equipment fields: the section, the temperature range and one label per
 * equipment. The jobs area reads the equipment labels too.
 */
import type { RoadEquipment } from '../domain/space';
import { germanTexts } from './german';
import { textTable, type TextTable } from './texts';

export type RoadEquipmentTextKey =
  'title' | 'equipment' | 'min' | 'max' | 'hint' | 'all' | RoadEquipment;

export const ROAD_EQUIPMENT_TEXTS: TextTable<RoadEquipmentTextKey> = textTable(
  {
    title: 'Oprema i temperatura',
    equipment: 'Potrebna / dostupna oprema',
    min: 'Temperatura od °C',
    max: 'Temperatura do °C',
    hint: 'Prazno znači da nije navedeno, a ne da je usklađenost potvrđena.',
    all: 'Sve',
    tail_lift: 'Hidraulična rampa',
    pallet_jack: 'Paletni viljuškar',
    crane: 'Kran',
    side_loading: 'Bočni utovar',
    top_loading: 'Utovar odozgo',
    ramps: 'Utovarne rampe',
  },
  {
    title: 'Equipment and temperature',
    equipment: 'Required / available equipment',
    min: 'Temperature from °C',
    max: 'Temperature to °C',
    hint: 'Blank means unspecified, not confirmed compatibility.',
    all: 'All',
    tail_lift: 'Tail lift',
    pallet_jack: 'Pallet jack',
    crane: 'Crane',
    side_loading: 'Side loading',
    top_loading: 'Top loading',
    ramps: 'Loading ramps',
  },
  () => germanTexts('roadEquipment'),
);
