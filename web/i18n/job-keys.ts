/**
 * Keys of the jobs area's text table, kept beside the shared German chunk. The member card reads
 * the reputation texts; the jobs area adds its other keys here.
 */
export type JobTextKey = 'reputation' | 'noReviews';
