/**
 * The parts of the workspace application that are loaded on demand: the fleet pages, the record
 * forms, the trip preview, the local exchange and the account area. While a part loads, its
 * suspense fallback ("Opening workspace…") shows.
 */
import { lazy, type ComponentType } from 'react';
import type { Company, Driver, Trip, Vehicle, WorkspaceDocument } from '../domain';
import type { UiLanguage } from '../i18n/language';
import type { WorkspacePageProps } from './page-props';
import type { WorkspaceTexts } from '../i18n/workspace-texts';
import type { TripPreviewProps } from './TripPreview';
import type { MarketplaceProps } from '../exchange/market/Marketplace';

type Loaded<P> = Promise<{ default: ComponentType<P> }>;

/** Properties of a record form in the editor dialog. */
export interface RecordFormProps<T> {
  /** The record to edit, or undefined for a new one. */
  value: T | undefined;
  t: WorkspaceTexts;
  busy: boolean;
  onSave: (record: T) => void;
  onCancel: () => void;
}

/** Properties of the company form on the overview and the company page. */
export interface CompanyFormProps {
  /** The company draft to start from, or null for an empty form. */
  value: Company | null;
  t: WorkspaceTexts;
  busy: boolean;
  onSave: (company: Company) => void;
}

export interface TripFormProps extends RecordFormProps<Trip> {
  state: WorkspaceDocument;
}

export type { TripPreviewProps };
export type { MarketplaceProps };

export interface AccountShellProps {
  language: UiLanguage;
  /** The tab segment of `#/account/…` with its query, or empty. */
  initialTab: string;
}

// The fleet pages come from one module, the record forms from another; each view takes its
// export from it.
const pages = () => import('./pages');
const forms = () => import('./forms');

export const HomePageView = lazy(async (): Loaded<WorkspacePageProps> => ({
  default: (await pages()).OverviewPage,
}));
export const CompanyPageView = lazy(async (): Loaded<WorkspacePageProps> => ({
  default: (await pages()).CompanyPage,
}));
export const VehiclesPageView = lazy(async (): Loaded<WorkspacePageProps> => ({
  default: (await pages()).VehiclesPage,
}));
export const DriversPageView = lazy(async (): Loaded<WorkspacePageProps> => ({
  default: (await pages()).DriversPage,
}));
export const TripsPageView = lazy(async (): Loaded<WorkspacePageProps> => ({
  default: (await pages()).TripsPage,
}));

export const CompanyFormView = lazy(async (): Loaded<CompanyFormProps> => ({
  default: (await forms()).CompanyForm,
}));
export const VehicleFormView = lazy(async (): Loaded<RecordFormProps<Vehicle>> => ({
  default: (await forms()).VehicleForm,
}));
export const DriverFormView = lazy(async (): Loaded<RecordFormProps<Driver>> => ({
  default: (await forms()).DriverForm,
}));
export const TripFormView = lazy(async (): Loaded<TripFormProps> => ({
  default: (await forms()).TripForm,
}));

export const TripPreviewView = lazy(async (): Loaded<TripPreviewProps> => ({
  default: (await import('./TripPreview')).TripPreview,
}));
export const MarketplaceView = lazy(
  async (): Loaded<MarketplaceProps> => import('../exchange/market/Marketplace'),
);
export const AccountShellView = lazy(() => import('../account/AccountPage'));
