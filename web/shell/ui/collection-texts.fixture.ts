// English texts for a collection in tests and benchmarks: the areas bring their own.
import type { CollectionTexts } from './Collection';

export const COLLECTION_TEXTS_EN: CollectionTexts = {
  status: 'Availability',
  allStatuses: 'All availability',
  sortBy: 'Sort order',
  earliestFirst: 'Earliest departure first',
  latestFirst: 'Latest departure first',
  noResults: 'No matching results',
  noResultsHelp: 'Try a shorter name or clear the selected filters.',
  clearFilters: 'Clear search and filters',
  updatingResults: 'Searching…',
  ofResults: 'of',
  pages: 'Result pages',
  previousPage: 'Previous page',
  nextPage: 'Next page',
};
