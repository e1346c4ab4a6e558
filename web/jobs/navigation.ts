/** The next stop's navigation link and the member's choice of navigation app on this device. */
import { directionsUrl } from '../shell/ui/maps';

export type NavigationChoice = 'google' | 'apple' | 'external';

export const NAVIGATION_CHOICES: readonly NavigationChoice[] = ['google', 'apple', 'external'];
export const NAVIGATION_KEY = 'lornav-navigation';

/** The stored choice; anything else, or a storage that cannot be read, means Google Maps. */
export function readNavigationChoice(): NavigationChoice {
  try {
    const value = window.localStorage.getItem(NAVIGATION_KEY);
    return value === 'apple' || value === 'external' ? value : 'google';
  } catch {
    return 'google';
  }
}

/** Keeps the choice; a storage that refuses only loses it for the next visit. */
export function writeNavigationChoice(choice: NavigationChoice): void {
  try {
    window.localStorage.setItem(NAVIGATION_KEY, choice);
  } catch {
    // The choice still holds for this view.
  }
}

export function navigationUrl(address: string, choice: NavigationChoice): string {
  const encoded = encodeURIComponent(address);
  if (choice === 'apple') return `https://maps.apple.com/?daddr=${encoded}`;
  if (choice === 'external') return `geo:0,0?q=${encoded}`;
  return directionsUrl(address);
}
