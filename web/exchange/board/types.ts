/** What a caller hands the board table for each listing. */
import type { ReactNode } from 'react';
import type {
  CargoCategory,
  CustomsOption,
  ListingKind,
  Service,
  TransportMode,
  VehicleType,
} from '../../domain/enums';
import type { Price } from '../../domain/listing';
import type { LoadSpace } from '../../domain/space';
import type { BoardForwarding } from './matching';

export type { BoardSort } from './filters';

interface BoardRowBase {
  id: string;
  /** ISO instant of publication or creation; drives the NEW mark. */
  createdAt: string;
  title: string;
  kind: ListingKind;
  /** Place names. */
  origin: string;
  destination: string;
  originCountry: string;
  destinationCountry: string;
  originPostalCode: string;
  destinationPostalCode: string;
  mode: TransportMode | string;
  service: Service | string;
  vehicleType: VehicleType | '' | null;
  categories: readonly CargoCategory[];
  container: string;
  forwarding: (Partial<BoardForwarding> & { incoterm?: string }) | null;
  customs: CustomsOption | '';
  kg: number | null;
  pallets: number | null;
  volumeM3: number | null;
  space: Pick<LoadSpace, 'floorM2' | 'loadingMetres'> | null;
  askingPrice: Price | null;
  /** YYYY-MM-DD. */
  fromDate: string;
  untilDate: string;
  standing: boolean;
  /** The advertiser's name. */
  member: string;
  memberCountry: string;
  memberType: string;
  status: string;
  /** The price cell as the caller renders it; none shows "—". */
  price: ReactNode;
  /** The action cell; none leaves it empty. */
  action?: ReactNode;
  /** A disabled row does not open. */
  disabled?: boolean;
}

/** A row opens by following its link or by calling back. */
export type BoardRow = BoardRowBase &
  ({ href: string; onOpen?: undefined } | { href?: undefined; onOpen: () => void });
