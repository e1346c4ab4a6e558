export {
  ForwardingRequestFields,
  type ForwardingRequestFieldsProps,
} from './ForwardingRequestFields';
export { ForwardingQuoteFields, type ForwardingQuoteFieldsProps } from './ForwardingQuoteFields';
export { readForwardingQuoteForm, readForwardingRequestForm } from './read-forms';
export {
  ForwardingSummary,
  forwardingSummaryLines,
  QuoteDifferences,
  type ForwardingSummaryProps,
  type QuoteDifferencesProps,
} from './summary';
