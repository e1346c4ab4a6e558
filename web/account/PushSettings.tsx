/**
 * Web push of this device in the alert settings: whether the browser is subscribed, and the one
 * button that subscribes or unsubscribes it. The push client itself is the shell's
 * (`shell/notifications/push`); on the desktop the shell's own alerts serve instead.
 */
import { BellRing } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { UiLanguage } from '../i18n/language';
import { webPushTexts } from '../i18n/web-push-texts';
import { callRpc } from '../shell/backend/client';
import {
  browserPushActive,
  revokeBrowserPush,
  subscribeBrowserPush,
  webPushSupported,
} from '../shell/notifications/push';

export { webPushTexts };

export interface PushPanelProps {
  userId: string;
  language: UiLanguage;
}

/** The backend's push key when it is configured, else "". */
function configuredKey(answer: unknown): string {
  const config = answer as { configured?: unknown; publicKey?: unknown } | null;
  if (!config || config.configured !== true || typeof config.publicKey !== 'string') return '';
  return config.publicKey;
}

export function WebPushPanel({ userId, language }: PushPanelProps) {
  const t = webPushTexts[language];
  const [subscribed, setSubscribed] = useState(false);
  const [key, setKey] = useState('');
  const [working, setWorking] = useState(false);
  const [status, setStatus] = useState<'saved' | 'fail' | null>(null);
  const workingNow = useRef(false);
  const mounted = useRef(false);
  const supported = webPushSupported();

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    let current = true;
    browserPushActive().then(
      (active) => {
        if (current) setSubscribed(active);
      },
      () => undefined,
    );
    callRpc('lq_push_config').then(
      (answer) => {
        if (current) setKey(configuredKey(answer));
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [userId]);

  async function toggle() {
    if (workingNow.current) return;
    workingNow.current = true;
    setWorking(true);
    setStatus(null);
    try {
      if (subscribed) await revokeBrowserPush();
      else await subscribeBrowserPush(language, key);
      const active = await browserPushActive();
      if (mounted.current) {
        setSubscribed(active);
        setStatus('saved');
      }
    } catch {
      if (mounted.current) setStatus('fail');
    } finally {
      workingNow.current = false;
      if (mounted.current) setWorking(false);
    }
  }

  const noKey = key === '' && !subscribed;

  return (
    <details className="web-push">
      <summary>
        <BellRing aria-hidden="true" size={16} /> {t.title}
      </summary>
      <p>{t.help}</p>
      {supported ? (
        <>
          <p>{subscribed ? t.enabled : t.disabled}</p>
          {noKey ? <p>{t.config}</p> : null}
          <button
            type="button"
            className="button secondary"
            disabled={working || noKey}
            onClick={() => void toggle()}
          >
            {subscribed ? t.disable : t.enable}
          </button>
        </>
      ) : (
        <p>{t.unavailable}</p>
      )}
      {status ? <p role={status === 'saved' ? 'status' : 'alert'}>{t[status]}</p> : null}
    </details>
  );
}

/** The device's push settings; in this program always the browser's web push. */
export function PushSettings({ userId, language }: PushPanelProps) {
  return <WebPushPanel userId={userId} language={language} />;
}

export default PushSettings;
