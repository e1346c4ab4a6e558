// The local exchange's listing draft and offer forms, and what they hand over.
export { ListingForm, type ListingFormProps } from './ListingForm';
export { OfferForm, type OfferFormProps } from './OfferForm';
export {
  listingChoices,
  readListingForm,
  type ListingChoices,
  type ListingDraft,
  type ListingPrefill,
} from './read-listing';
export { offerDefaults, readOfferForm, type OfferDefaults, type OfferDraft } from './read-offer';
