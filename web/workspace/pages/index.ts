// The fleet pages of the workspace application.
import './fleet.css';

export { CompanyPage } from './Company';
export { DriversPage } from './Drivers';
export { OverviewPage } from './Overview';
export { TripsPage } from './Trips';
export { VEHICLE_PAGE_SIZE, VehiclesPage } from './Vehicles';
export { canPlanTrip, companyDraft, setupSteps } from './fleet';
export { NewTripButton } from './NewTripButton';
export { TRIP_ROWS_STEP, TripRows } from './TripRows';
