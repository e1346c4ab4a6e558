// The standing offers' texts live with the other text tables (the shared German module builds
// their German object); the standing widgets read them from here.
export { SERVICE_OFFER_TEXTS, type ServiceOfferTextKey } from '../../i18n/service-offer-texts';
