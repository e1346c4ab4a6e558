import { describe, expect, it, vi } from 'vitest';
import { OPEN_INBOX_MESSAGE, followWorkerMessages } from './worker-messages';

describe('followWorkerMessages', () => {
  const inbox = 'https://lornavi.test/#/account/notifications';

  it.each<[string, unknown, string | null]>([
    ['the inbox of this site', { type: OPEN_INBOX_MESSAGE, url: inbox }, inbox],
    ['another site', { type: OPEN_INBOX_MESSAGE, url: 'https://evil.test/#/x' }, null],
    ['a script address', { type: OPEN_INBOX_MESSAGE, url: 'javascript:alert(1)' }, null],
    ['an unreadable address', { type: OPEN_INBOX_MESSAGE, url: 'not a url' }, null],
    ['another message', { type: 'other', url: inbox }, null],
    ['no object', 'open', null],
  ])('%s', (_case, data, followed) => {
    const source = new EventTarget();
    const location = { origin: 'https://lornavi.test', assign: vi.fn() };
    const stop = followWorkerMessages(source, location);
    source.dispatchEvent(new MessageEvent('message', { data }));
    if (followed === null) expect(location.assign).not.toHaveBeenCalled();
    else expect(location.assign).toHaveBeenCalledWith(followed);
    stop();
    source.dispatchEvent(new MessageEvent('message', { data }));
    expect(location.assign.mock.calls.length).toBeLessThanOrEqual(1);
  });
});
