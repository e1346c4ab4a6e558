/**
 * The parts of the workspace application that are loaded on demand: the fleet pages, the record
 * forms, the trip preview, the local exchange and the account area. A part whose code is not in
 * the tree yet has a loader that never settles, so its suspense fallback ("Opening workspace…")
 * stays on screen instead of a made-up page; replacing the loader with the part's import is all it
 * takes to show it.
 */
import { lazy, type ComponentType } from 'react';
import type { Driver, Trip, Vehicle, WorkspaceCommand, WorkspaceDocument } from '../domain';
import type { UiLanguage } from '../i18n/language';
import type { WorkspacePageProps } from './page-props';
import type { WorkspaceTexts } from './texts';

type Loaded<P> = Promise<{ default: ComponentType<P> }>;

function notInTree<P>(): Loaded<P> {
  return new Promise(() => undefined);
}

/** Properties of a record form in the editor dialog. */
export interface RecordFormProps<T> {
  /** The record to edit, or undefined for a new one. */
  value: T | undefined;
  t: WorkspaceTexts;
  busy: boolean;
  onSave: (record: T) => void;
  onCancel: () => void;
}

export interface TripFormProps extends RecordFormProps<Trip> {
  state: WorkspaceDocument;
}

export interface TripPreviewProps {
  state: WorkspaceDocument;
  tripId: string;
  language: UiLanguage;
  t: WorkspaceTexts;
  onEdit: (trip: Trip) => void;
  /** Removes the trip draft (the preview has asked for confirmation); true when removed. */
  onDelete: (tripId: string) => Promise<boolean>;
}

export interface MarketplaceProps {
  state: WorkspaceDocument;
  language: UiLanguage;
  t: WorkspaceTexts;
  /** The listing id of `#/market/…`, or empty. */
  selectedId: string;
  busy: boolean;
  error: string;
  onCommit: (command: WorkspaceCommand) => Promise<boolean>;
  clearError: () => void;
}

export interface AccountShellProps {
  language: UiLanguage;
  /** The tab segment of `#/account/…` with its query, or empty. */
  initialTab: string;
}

export const HomePageView = lazy(() => notInTree<WorkspacePageProps>());
export const CompanyPageView = lazy(() => notInTree<WorkspacePageProps>());
export const VehiclesPageView = lazy(() => notInTree<WorkspacePageProps>());
export const DriversPageView = lazy(() => notInTree<WorkspacePageProps>());
export const TripsPageView = lazy(() => notInTree<WorkspacePageProps>());

// The three record forms come from one module; each view takes its export from it.
export const VehicleFormView = lazy(() => notInTree<RecordFormProps<Vehicle>>());
export const DriverFormView = lazy(() => notInTree<RecordFormProps<Driver>>());
export const TripFormView = lazy(() => notInTree<TripFormProps>());

export const TripPreviewView = lazy(() => notInTree<TripPreviewProps>());
export const MarketplaceView = lazy(() => notInTree<MarketplaceProps>());
export const AccountShellView = lazy(() => notInTree<AccountShellProps>());
