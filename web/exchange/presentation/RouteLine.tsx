import type { RouteEnds, RoutePlace } from './text';
import './presentation.css';

export interface RouteLineProps {
  /** A listing, or anything with origin and destination places. */
  value: RouteEnds;
}

function RouteEnd({ place }: { place: RoutePlace }) {
  return (
    <span className="route-end">
      <small className="route-country">{place.country}</small>{' '}
      {place.postalCode ? (
        <>
          <strong className="route-postal">{place.postalCode}</strong>{' '}
        </>
      ) : null}
      <span className="route-place">{place.place}</span>
    </span>
  );
}

/** Origin and destination on one line: country code, postal code (bold) and place of each. */
export function RouteLine({ value }: RouteLineProps) {
  return (
    <p className="route-line">
      <RouteEnd place={value.origin} />
      <span className="route-arrow"> → </span>
      <RouteEnd place={value.destination} />
    </p>
  );
}
