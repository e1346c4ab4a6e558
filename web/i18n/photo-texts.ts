/**
 * Texts of the cargo photos: the editor of a local draft, the photo strip and the photo field of
 * a published listing.
 */
import { germanTexts } from './german';
import { textTable, type TextTable } from './texts';

export type PhotoTextKey =
  'title' | 'add' | 'remove' | 'help' | 'error' | 'processing' | 'alt' | 'empty';

export const photoCopy: TextTable<PhotoTextKey> = textTable(
  {
    title: 'Fotografije tereta',
    add: 'Dodaj fotografiju',
    remove: 'Ukloni fotografiju',
    help: 'Neobavezno. Do 4 JPG / PNG / WebP fotografije; originali do 8 MB smanjuju se na najviše 260 KB (ispod 1 MB) pre slanja. Povučeni oglasi gube slike; rezervisani poslovi ih čuvaju do završetka ili otkazivanja. Istorija teksta ostaje. Bez AI naplate.',
    error: 'Fotografija nije obrađena. Izaberite JPG, PNG ili WebP do 8 MB.',
    processing: 'Priprema fotografije…',
    alt: 'Fotografija tereta',
    empty: 'Dodajte fotografiju koja prikazuje teret ili slobodan prostor.',
  },
  {
    title: 'Cargo photos',
    add: 'Add photo',
    remove: 'Remove photo',
    help: 'Optional. Up to 4 JPG / PNG / WebP photos; originals up to 8 MB are resized to at most 260 KB (under 1 MB) before upload. Withdrawn listings lose images; booked jobs keep them until completion or cancellation. Text history remains. No AI charge.',
    error: 'Photo could not be processed. Choose JPG, PNG or WebP up to 8 MB.',
    processing: 'Preparing photo…',
    alt: 'Cargo photo',
    empty: 'Add a photo to show the cargo or available space.',
  },
  () => germanTexts('photos'),
);
