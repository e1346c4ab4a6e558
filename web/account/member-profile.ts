/**
 * The member profile's rules: the data the card shows, the company-area filter, the initials of
 * a portrait without picture and the avatar's drawing on its square.
 */
import type { TransportMode } from '../domain';
import type { ForwardingScope } from '../domain/forwarding';

export interface MemberReview {
  stars: number;
  author: string;
  comment: string;
  created_at: string;
}

export interface MemberProfileData {
  name: string;
  avatar: string;
  bio: string;
  accountType: 'business' | 'individual';
  country: string;
  kind: 'customer' | 'carrier' | 'agent';
  completion: number;
  services: string[];
  verification: { verified: boolean; identity: boolean; company: boolean; vehicle: boolean };
  reputation: { count: number; average: number; reviews: MemberReview[] };
  version: number;
}

export interface CompanyAreas {
  modes: TransportMode[];
  scopes: ForwardingScope[];
}

export const AVATAR_SIDE = 192;
export const AVATAR_QUALITY = 0.78;
export const MAX_AVATAR_URL = 65_559;
export const MAX_BIO = 400;

/**
 * Whether a listing belongs to the company's areas: an empty list allows everything, and a
 * multimodal listing that leaves the route to the agent fits any mode.
 */
export function matchesCompanyAreas(
  areas: Pick<CompanyAreas, 'modes' | 'scopes'>,
  mode: string,
  scope: unknown,
  modeChoice: unknown,
): boolean {
  const modeFits =
    areas.modes.length === 0 ||
    (areas.modes as readonly string[]).includes(mode) ||
    (mode === 'multimodal' && modeChoice === 'agent_proposal');
  const scopeFits =
    areas.scopes.length === 0 ||
    (typeof scope === 'string' && (areas.scopes as readonly string[]).includes(scope));
  return modeFits && scopeFits;
}

/** The first letter of each of the first two words of the name ("" for an empty name). */
export function initialsOf(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .filter((word) => word !== '')
    .slice(0, 2)
    .map((word) => [...word][0] ?? '')
    .join('');
}

/** Where a picture of this size lands on the avatar square: scaled to fit and centred. */
export function avatarPlacement(width: number, height: number) {
  const scale = Math.min(AVATAR_SIDE / width, AVATAR_SIDE / height);
  const drawnWidth = width * scale;
  const drawnHeight = height * scale;
  return {
    x: (AVATAR_SIDE - drawnWidth) / 2,
    y: (AVATAR_SIDE - drawnHeight) / 2,
    width: drawnWidth,
    height: drawnHeight,
  };
}

/** The completeness the page shows after a save, before the backend is asked again. */
export function savedCompletion(avatar: string, bio: string): number {
  return 60 + (avatar ? 20 : 0) + (bio.trim() ? 20 : 0);
}
