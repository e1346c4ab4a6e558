import { afterEach, describe, expect, it, vi } from 'vitest';
import { createActivityTracker } from './activity';

describe('activity tracker', () => {
  const originalFetch = window.fetch;
  afterEach(() => {
    window.fetch = originalFetch;
    document.body.innerHTML = '';
  });

  it('marks edits for good, except inside the settings panel and its update banner', () => {
    document.body.innerHTML = `
      <div class="desktop-settings"><label><input id="settings"></label></div>
      <div class="desktop-update-ready"><select id="banner"></select></div>
      <form><input id="field"></form>`;
    const tracker = createActivityTracker(window);
    tracker.install();
    const fire = (id: string, type: string) =>
      document.getElementById(id)!.dispatchEvent(new Event(type, { bubbles: true }));
    fire('settings', 'input');
    fire('banner', 'change');
    expect(tracker.read().edited).toBe(false);
    fire('field', 'input');
    expect(tracker.read().edited).toBe(true);
    fire('settings', 'input');
    expect(tracker.read().edited).toBe(true);
  });

  it('counts requests in flight and hands back what fetch gave', async () => {
    const answers: Array<{ resolve: (r: Response) => void; reject: (e: unknown) => void }> = [];
    window.fetch = vi.fn(
      () => new Promise<Response>((resolve, reject) => answers.push({ resolve, reject })),
    );
    const tracker = createActivityTracker(window);
    tracker.install();
    tracker.install();

    const first = window.fetch('/a');
    const second = window.fetch('/b', { method: 'POST' });
    expect(tracker.read().busy).toBe(true);
    const response = new Response('ok');
    answers[0]!.resolve(response);
    await expect(first).resolves.toBe(response);
    expect(tracker.read().busy).toBe(true);
    const failure = new TypeError('offline');
    answers[1]!.reject(failure);
    await expect(second).rejects.toBe(failure);
    expect(tracker.read().busy).toBe(false);
    expect(answers).toHaveLength(2);
  });

  it('reports busy while something is marked busy or media plays', () => {
    const tracker = createActivityTracker(window);
    expect(tracker.read()).toEqual({ edited: false, busy: false });
    document.body.innerHTML = '<div aria-busy="true"></div>';
    expect(tracker.read().busy).toBe(true);
    document.body.innerHTML = '<table aria-busy="true" data-drawing></table>';
    expect(tracker.read().busy).toBe(false);
    document.body.innerHTML = '<div aria-busy="false"></div><video></video>';
    expect(tracker.read().busy).toBe(false);
    Object.defineProperty(document.querySelector('video')!, 'paused', { value: false });
    expect(tracker.read().busy).toBe(true);
  });
});
