// Standing service offers: their rules, fields, summary, owner controls and enquiry, for the
// published exchange, the deals and the service demo.
export { SERVICE_OFFER_TEXTS, type ServiceOfferTextKey } from './texts';
export {
  MAX_SERVICE_ENTRY_LENGTH,
  SERVICE_BASES,
  SERVICE_PRICINGS,
  SERVICE_VALIDITY_MS,
  basisKey,
  isServiceActive,
  isServiceExpired,
  serviceCommandKey,
  serviceExpiry,
  serviceInquiryKey,
  serviceState,
  type ServiceState,
  type ServiceStateRow,
} from './service';
export { ServicePricingFields, StandingKindChoice } from './fields';
export type { ServicePricingFieldsProps, StandingKindChoiceProps } from './fields';
export {
  ServiceOfferSummary,
  ServiceReference,
  readServicePrice,
  serviceRateText,
} from './ServiceOfferSummary';
export type {
  ServiceOfferSummaryProps,
  ServiceReferenceProps,
  ServiceReferenceValue,
  ServiceSummaryRow,
} from './ServiceOfferSummary';
export { useDurableServiceRequest } from './useDurableServiceRequest';
export type { DurableServiceRequest, ServiceCallArgs } from './useDurableServiceRequest';
export { ServiceManagePanel } from './ServiceManagePanel';
export type { ServiceAction, ServiceManagePanelProps } from './ServiceManagePanel';
export { ServiceInquiry, inquiryDatesValid, todayUtc } from './ServiceInquiry';
export type { ServiceInquiryProps } from './ServiceInquiry';
