import { describe, expect, it, vi } from 'vitest';
import {
  INVITE_TOKEN_PATTERN,
  PENDING_INVITE_KEY,
  inviteLink,
  parseAccountRoute,
  parseWorkspaceRoute,
  shouldShowLanding,
  takePendingInvite,
} from './routes';

describe('parseWorkspaceRoute', () => {
  it.each([
    ['', '', 'home', ''],
    ['', '#/', 'home', ''],
    ['', '#/vehicles', 'vehicles', ''],
    ['', 'vehicles', 'vehicles', ''],
    ['', '#/market/abc/def', 'market', 'abc'],
    ['', '#/preview/trip-7', 'preview', 'trip-7'],
    ['', '#/nowhere/x', 'home', 'x'],
    ['', '#//vehicles', 'home', 'vehicles'],
    ['', '#/account/messages?org=O&resource=R', 'account', 'messages?org=O&resource=R'],
    ['?auth=callback', '#/vehicles', 'account', ''],
    ['?auth=recovery', '', 'account', ''],
    ['?auth=other', '', 'account', ''],
    ['?auth=other', '#/vehicles', 'vehicles', ''],
    ['?lang=en', '', 'home', ''],
  ])('query %j and hash %j give %s / %j', (search, hash, page, tripId) => {
    expect(parseWorkspaceRoute({ search, hash })).toEqual({ page, tripId });
  });
});

describe('parseAccountRoute', () => {
  it.each([
    ['messages?org=O&resource=R', { tab: 'messages', org: 'O', resource: 'R' }],
    ['exchange?org=a%2Fb&resource=x%26y', { tab: 'exchange', org: 'a/b', resource: 'x&y' }],
    ['operations', { tab: 'operations', org: '', resource: '' }],
    ['team?org=O', { tab: 'account', org: 'O', resource: '' }],
    ['account', { tab: 'account', org: '', resource: '' }],
    ['review', { tab: 'account', org: '', resource: '' }],
    ['', { tab: 'account', org: '', resource: '' }],
    ['Messages', { tab: 'account', org: '', resource: '' }],
    ['notifications?resource=<b>x</b>', { tab: 'notifications', org: '', resource: '<b>x</b>' }],
  ])('%j', (segment, route) => {
    expect(parseAccountRoute(segment)).toEqual(route);
  });
});

const TOKEN = `${'ab12-'.repeat(14)}cd`;

function memoryStorage(): Storage {
  const map = new Map<string, string>();
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (key) => map.get(key) ?? null,
    key: (index) => [...map.keys()][index] ?? null,
    removeItem: (key) => void map.delete(key),
    setItem: (key, value) => void map.set(key, String(value)),
  };
}

function inviteContext(hash: string, storage: Storage = memoryStorage(), now = 1_000_000_000_000) {
  const replaceState = vi.fn();
  return {
    replaceState,
    storage,
    ctx: {
      location: { hash, search: '?lang=en', pathname: '/index.html' },
      history: { replaceState, state: null },
      storage: () => storage,
      now: () => now,
    },
  };
}

describe('team invitations', () => {
  it('accepts 72 hex digits and hyphens in any case, nothing else', () => {
    expect(TOKEN).toHaveLength(72);
    expect(INVITE_TOKEN_PATTERN.test(TOKEN)).toBe(true);
    expect(INVITE_TOKEN_PATTERN.test(TOKEN.toUpperCase())).toBe(true);
    expect(INVITE_TOKEN_PATTERN.test(TOKEN.slice(1))).toBe(false);
    expect(INVITE_TOKEN_PATTERN.test(`${TOKEN.slice(1)}g`)).toBe(false);
  });

  it('keeps a token from the address and replaces the address by the account route', () => {
    const { ctx, replaceState, storage } = inviteContext(`#/account/${TOKEN.toUpperCase()}`);
    expect(takePendingInvite(ctx)).toBe(TOKEN.toUpperCase());
    expect(replaceState).toHaveBeenCalledWith(null, '', '/index.html?lang=en#/account');
    expect(JSON.parse(storage.getItem(PENDING_INVITE_KEY)!)).toEqual({
      token: TOKEN.toUpperCase(),
      at: 1_000_000_000_000,
    });
  });

  it('treats a 71-character token as an account tab and returns nothing', () => {
    const { ctx, replaceState } = inviteContext(`#/account/${TOKEN.slice(1)}`);
    expect(takePendingInvite(ctx)).toBe('');
    expect(replaceState).not.toHaveBeenCalled();
  });

  it.each([
    ['6 days old', { token: TOKEN, at: 1_000_000_000_000 - 6 * 86_400_000 }, TOKEN],
    ['exactly 7 days old', { token: TOKEN, at: 1_000_000_000_000 - 604_800_000 }, ''],
    ['from the future', { token: TOKEN, at: 1_000_000_000_000 + 60_000 }, ''],
    ['with a bad token', { token: 'x'.repeat(72), at: 1_000_000_000_000 }, ''],
    ['without a time', { token: TOKEN }, ''],
  ])('a stored invitation %s', (_name, entry, expected) => {
    const storage = memoryStorage();
    storage.setItem(PENDING_INVITE_KEY, JSON.stringify(entry));
    const { ctx } = inviteContext('#/account', storage);
    expect(takePendingInvite(ctx)).toBe(expected);
    expect(storage.getItem(PENDING_INVITE_KEY) !== null).toBe(expected !== '');
  });

  it('drops an unreadable entry and survives storage that throws', () => {
    const storage = memoryStorage();
    storage.setItem(PENDING_INVITE_KEY, '{not json');
    expect(takePendingInvite(inviteContext('#/account', storage).ctx)).toBe('');
    expect(storage.getItem(PENDING_INVITE_KEY)).toBeNull();

    const broken = memoryStorage();
    broken.getItem = () => {
      throw new Error('blocked');
    };
    broken.setItem = broken.getItem;
    expect(takePendingInvite(inviteContext('#/account', broken).ctx)).toBe('');
    const fromAddress = inviteContext(`#/account/${TOKEN}`, broken);
    expect(takePendingInvite(fromAddress.ctx)).toBe(TOKEN);
    expect(fromAddress.replaceState).toHaveBeenCalled();
  });

  it('builds the invitation link without the current query and hash', () => {
    expect(inviteLink(TOKEN, { origin: 'https://app.example', pathname: '/index.html' })).toBe(
      `https://app.example/index.html#/account/${TOKEN}`,
    );
  });
});

describe('shouldShowLanding', () => {
  const landing = (
    search: string,
    hash: string,
    extra: Partial<{ desktop: boolean; session: boolean; demo: boolean; broken: boolean }> = {},
  ) => {
    const local = memoryStorage();
    const session = memoryStorage();
    if (extra.session) local.setItem('lornav-cloud-auth', '{}');
    if (extra.demo) session.setItem('lornav-demo-open', '1');
    return shouldShowLanding({
      search,
      hash,
      desktop: extra.desktop ?? false,
      localStorage: () => {
        if (extra.broken) throw new Error('blocked');
        return local;
      },
      sessionStorage: () => session,
    });
  };

  it.each([
    ['a first visit', '', '', {}, true],
    ['only lang with #/home', '?lang=en', '#/home', {}, true],
    ['#/ ', '', '#/', {}, true],
    ['another query key', '?lang=en&x=1', '#/home', {}, false],
    ['view=alert in a browser', '?view=alert', '', {}, false],
    ['a workspace hash', '', '#/vehicles', {}, false],
    ['a stored session', '', '', { session: true }, false],
    ['an opened demo', '', '', { demo: true }, false],
    ['the desktop', '', '', { desktop: true }, false],
    ['broken storage', '', '', { broken: true }, false],
    ['view=benefits on the desktop', '?view=benefits', '', { desktop: true }, true],
    ['view=benefits with a session', '?view=benefits&lang=de', '#/', { session: true }, true],
    ['view=benefits with another hash', '?view=benefits', '#/trips', {}, false],
  ] as const)('%s', (_name, search, hash, extra, expected) => {
    expect(landing(search, hash, extra)).toBe(expected);
  });
});
