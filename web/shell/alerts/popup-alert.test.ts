import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { followPopupAlert, type PopupAlertView } from './popup-alert';
import { fakeBridge, type FakeBridge } from '../desktop/test-bridge';

const payload = (title: string) => ({ title, body: 'Subotica → Brno', route: '#/account' });

function view(): PopupAlertView & {
  update: ReturnType<typeof vi.fn>;
  failed: ReturnType<typeof vi.fn>;
} {
  return { update: vi.fn(), failed: vi.fn() };
}

describe('followPopupAlert', () => {
  let desktop: FakeBridge;
  beforeEach(() => {
    desktop = fakeBridge();
    desktop.install();
  });
  afterEach(() => desktop.remove());

  it('has the pending alert before any view attaches, then hands later alerts to the view', async () => {
    desktop.answer('alert_current', payload('pending'));
    const follower = followPopupAlert();
    await vi.waitFor(() => expect(follower.state().alert).toEqual(payload('pending')));
    expect(desktop.listeners('lornav-alert')).toBe(1);
    expect(desktop.calls.map((c) => c.cmd)).toEqual(['alert_current']);

    const seen = follower.state().version;
    const shown = view();
    const detach = follower.attach(shown, follower.state().version);
    expect(shown.update).not.toHaveBeenCalled();
    desktop.emit('lornav-alert', payload('next'));
    expect(shown.update).toHaveBeenCalledWith(payload('next'));
    expect(follower.state()).toEqual({ alert: payload('next'), failed: false, version: seen + 1 });

    detach();
    desktop.emit('lornav-alert', payload('after the view'));
    expect(shown.update).toHaveBeenCalledTimes(1);
    // Still followed: a view attached later starts from the newest alert.
    expect(follower.state().alert).toEqual(payload('after the view'));
  });

  it('records a refused read, and a later alert clears it', async () => {
    desktop.answer('alert_current', () => {
      throw 'forbidden';
    });
    const follower = followPopupAlert();
    await vi.waitFor(() => expect(follower.state().failed).toBe(true));
    expect(follower.state().alert).toBeNull();
    const shown = view();
    follower.attach(shown, follower.state().version);
    desktop.emit('lornav-alert', payload('arrived'));
    expect(follower.state()).toMatchObject({ alert: payload('arrived'), failed: false });
    expect(shown.update).toHaveBeenCalledWith(payload('arrived'));
  });

  it('leaves a detached view alone when a newer view has attached', () => {
    const follower = followPopupAlert();
    const first = view();
    const second = view();
    const detachFirst = follower.attach(first, 0);
    follower.attach(second, 0);
    detachFirst();
    return vi
      .waitFor(() => expect(desktop.listeners('lornav-alert')).toBe(1))
      .then(() => {
        desktop.emit('lornav-alert', payload('to the second'));
        expect(second.update).toHaveBeenCalledWith(payload('to the second'));
        expect(first.update).not.toHaveBeenCalled();
      });
  });

  it('hands a view the state it has not drawn: a newer alert, a failure after it', async () => {
    desktop.answer('alert_current', () => {
      throw 'no window';
    });
    const follower = followPopupAlert();
    await vi.waitFor(() => expect(desktop.listeners('lornav-alert')).toBe(1));
    desktop.emit('lornav-alert', payload('drawn'));
    const drawn = follower.state().version;
    await vi.waitFor(() => expect(follower.state().failed).toBe(true));
    // Up to date: nothing to hand over.
    const current = view();
    follower.attach(current, follower.state().version);
    await Promise.resolve();
    expect(current.update).not.toHaveBeenCalled();
    expect(current.failed).not.toHaveBeenCalled();
    // Behind: the newest alert, then the failure, after the attaching code has run.
    const behind = view();
    follower.attach(behind, drawn - 1);
    expect(behind.update).not.toHaveBeenCalled();
    await Promise.resolve();
    expect(behind.update).toHaveBeenCalledWith(payload('drawn'));
    expect(behind.failed).toHaveBeenCalledTimes(1);
    expect(behind.update.mock.invocationCallOrder[0]).toBeLessThan(
      behind.failed.mock.invocationCallOrder[0]!,
    );
  });
});
