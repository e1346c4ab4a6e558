/**
 * What the published exchange takes from the rest of the page besides the backend client (which
 * comes with the account area): the workspace document with the drafts, the photo preparation
 * and the page's storage for kept publications. A test provides its own.
 */
import { createContext, useContext } from 'react';
import type { WorkspaceDocument } from '../../domain';
import { readWorkspace } from '../../workspace/data';
import { preparePhoto, type PhotoJob } from '../../shell/photos';

export interface PublishedEnvironment {
  readWorkspace: () => Promise<WorkspaceDocument>;
  preparePhoto: (file: Blob) => PhotoJob;
  storage: () => Storage;
}

export const PAGE_PUBLISHED_ENVIRONMENT: PublishedEnvironment = {
  readWorkspace: () => readWorkspace(),
  preparePhoto: (file) => preparePhoto(file),
  storage: () => window.localStorage,
};

export const PublishedEnvironmentContext = createContext<PublishedEnvironment>(
  PAGE_PUBLISHED_ENVIRONMENT,
);

export function usePublishedEnvironment(): PublishedEnvironment {
  return useContext(PublishedEnvironmentContext);
}
