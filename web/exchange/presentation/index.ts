// Read-only presentation of listings and offers: the facts and terms views, the route line and
// the plain-text pieces, and the agreement draft's text file.
export { agreementText } from './agreement-text';
export { ListingFacts, type ListingFactsProps } from './ListingFacts';
export { OfferTerms, type OfferTermsProps } from './OfferTerms';
export { RouteLine, type RouteLineProps } from './RouteLine';
export {
  browserTimeZone,
  listingDate,
  payment,
  placeText,
  price,
  quantities,
  routeText,
  type ExchangeTexts,
  type RouteEnds,
  type RoutePlace,
} from './text';
