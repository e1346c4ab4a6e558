// The road equipment texts live with the other text tables; the exchange's widgets and the jobs
// area read them from here.
export { ROAD_EQUIPMENT_TEXTS, type RoadEquipmentTextKey } from '../i18n/road-equipment-texts';
