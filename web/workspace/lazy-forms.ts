/**
 * The record forms, loaded on demand: the four views share the one forms module, which is fetched
 * the first time any of them renders.
 */
import { lazy } from 'react';

const forms = () => import('./forms');

export const LazyCompanyForm = lazy(() =>
  forms().then((module) => ({ default: module.CompanyForm })),
);
export const LazyVehicleForm = lazy(() =>
  forms().then((module) => ({ default: module.VehicleForm })),
);
export const LazyDriverForm = lazy(() =>
  forms().then((module) => ({ default: module.DriverForm })),
);
export const LazyTripForm = lazy(() => forms().then((module) => ({ default: module.TripForm })));
