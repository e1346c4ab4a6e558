// The listing assistant, the load matcher and the pending store of their requests.
export { default as ListingAssistant, type ListingAssistantProps } from './ListingAssistant';
export { default as LoadMatcher, type LoadMatcherProps } from './LoadMatcher';
export * from './pending';
