/**
 * The alert settings of the account area's notifications tab: live preferences, web push of
 * this device, the desktop's test alert and, for owners and dispatchers, the watched route
 * whose new offers raise alerts.
 */
import { useEffect, useRef, useState } from 'react';
import type { UiLanguage } from '../i18n/language';
import { alertTexts } from '../shell/alerts/alert-copy';
import { backendClient, callRpc, CLOUD_NOT_CONNECTED } from '../shell/backend/client';
import { isNativeDesktop } from '../shell/desktop/platform';
import { LivePreferencesPanel } from './LivePreferencesPanel';
import { PushSettings } from './PushSettings';
import { useLivePreferences } from './useLivePreferences';

/** The longest origin or destination text of a route watch. */
export const ROUTE_TEXT_LIMIT = 100;

export interface AlertSettingsProps {
  org: string;
  userId: string;
  language: UiLanguage;
  /** Owners and dispatchers: they may watch a route. */
  commercial: boolean;
}

interface RouteWatchRow {
  origin?: unknown;
  destination?: unknown;
}

/** The member's own route watch in the organisation: one row, or none yet. */
async function routeWatch(org: string, userId: string): Promise<RouteWatchRow | null> {
  if (!backendClient) throw new Error(CLOUD_NOT_CONNECTED);
  const { data, error } = await backendClient
    .from('lq_route_watch')
    .select('origin,destination,enabled')
    .eq('org_id', org)
    .eq('user_id', userId)
    .maybeSingle();
  if (error) throw error;
  return data as RouteWatchRow | null;
}

export function AlertSettings({ org, userId, language, commercial }: AlertSettingsProps) {
  const t = alertTexts[language];
  const prefs = useLivePreferences(userId);
  const desktop = isNativeDesktop();
  const [origin, setOrigin] = useState('');
  const [destination, setDestination] = useState('');
  const [saving, setSaving] = useState(false);
  const savingNow = useRef(false);
  const [routeStatus, setRouteStatus] = useState<'saved' | 'error' | null>(null);
  const [testFailed, setTestFailed] = useState(false);

  // Another organisation or user starts from an empty form until its own row has loaded.
  const routeKey = `${org}:${userId}`;
  const [routeFor, setRouteFor] = useState(routeKey);
  if (routeFor !== routeKey) {
    setRouteFor(routeKey);
    setOrigin('');
    setDestination('');
    setRouteStatus(null);
  }

  useEffect(() => {
    if (!commercial) return undefined;
    let current = true;
    routeWatch(org, userId).then(
      (row) => {
        if (!current || !row) return;
        setOrigin(typeof row.origin === 'string' ? row.origin : '');
        setDestination(typeof row.destination === 'string' ? row.destination : '');
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [org, userId, commercial]);

  async function saveRoute(enabled: boolean) {
    if (savingNow.current) return;
    savingNow.current = true;
    setSaving(true);
    setRouteStatus(null);
    try {
      await callRpc('lq_route_watch_save', {
        p_org: org,
        p_origin: origin.trim(),
        p_destination: destination.trim(),
        p_enabled: enabled,
      });
      setRouteStatus('saved');
    } catch {
      setRouteStatus('error');
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
  }

  async function testDesktopAlert() {
    setTestFailed(false);
    try {
      const { invokeCommand } = await import('../shell/desktop/bridge');
      await invokeCommand('test_alert', { language });
    } catch {
      setTestFailed(true);
    }
  }

  const bothEmpty = origin.trim() === '' && destination.trim() === '';

  return (
    <section className="alert-settings" aria-labelledby="alert-settings-title">
      <h2 id="alert-settings-title">{t.title}</h2>
      <LivePreferencesPanel language={language} prefs={prefs} />
      <PushSettings userId={userId} language={language} />
      <p>{desktop ? t.desktop : t.web}</p>
      <p className="alert-settings-help">{t.help}</p>
      {desktop ? (
        <div>
          <button
            type="button"
            className="button secondary"
            onClick={() => void testDesktopAlert()}
          >
            {t.test}
          </button>
          {testFailed ? <p role="alert">{t.error}</p> : null}
        </div>
      ) : null}
      {commercial ? (
        <form
          className="route-watch"
          aria-label={t.route}
          onSubmit={(event) => {
            event.preventDefault();
            if (!bothEmpty) void saveRoute(true);
          }}
        >
          <h3>{t.route}</h3>
          <label>
            {t.from}
            <input
              value={origin}
              maxLength={ROUTE_TEXT_LIMIT}
              onChange={(event) => setOrigin(event.target.value)}
            />
          </label>
          <label>
            {t.to}
            <input
              value={destination}
              maxLength={ROUTE_TEXT_LIMIT}
              onChange={(event) => setDestination(event.target.value)}
            />
          </label>
          <div className="route-watch-actions">
            <button type="submit" className="button primary" disabled={saving || bothEmpty}>
              {t.save}
            </button>
            <button
              type="button"
              className="button secondary"
              disabled={saving}
              onClick={() => void saveRoute(false)}
            >
              {t.stop}
            </button>
          </div>
          {routeStatus ? (
            <p role={routeStatus === 'saved' ? 'status' : 'alert'}>{t[routeStatus]}</p>
          ) : null}
        </form>
      ) : null}
    </section>
  );
}

export default AlertSettings;
