/**
 * The company areas: the transport modes and forwarding scopes the organisation works in, which
 * the exchange uses as its automatic company filter. Owners edit; dispatchers see them.
 */
import { useEffect, useState } from 'react';
import { TRANSPORT_MODES, FORWARDING_SCOPES } from '../domain';
import { forwardingText } from '../i18n/forwarding-texts';
import type { UiLanguage } from '../i18n/language';
import { useAccountEnvironment } from './environment';
import { companyAreaTexts } from './member-texts';
import type { CompanyAreas } from './member-profile';

export interface ForwarderCapabilitiesProps {
  orgId: string;
  language: UiLanguage;
  canEdit: boolean;
  individual?: boolean;
}

function toggled<T>(list: readonly T[], value: T): T[] {
  return list.includes(value) ? list.filter((item) => item !== value) : [...list, value];
}

function AreasEditor({ orgId, language, canEdit, individual = false }: ForwarderCapabilitiesProps) {
  const { client } = useAccountEnvironment();
  const texts = companyAreaTexts[language];
  const [attempt, setAttempt] = useState(0);
  const [areas, setAreas] = useState<CompanyAreas | null>(null);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let live = true;
    const read = client
      ? client.rpc('lq_forwarder_settings', { p_org: orgId })
      : Promise.reject(new Error('cloud_not_connected'));
    read.then(
      ({ data, error }) => {
        if (!live) return;
        if (error) setFailed(true);
        else {
          const value = (data ?? {}) as Partial<CompanyAreas>;
          setAreas({ modes: value.modes ?? [], scopes: value.scopes ?? [] });
        }
      },
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, [client, orgId, attempt]);

  async function save() {
    if (!areas || saving || !client) return;
    setSaving(true);
    setSaved(false);
    try {
      const { error } = await client.rpc('lq_forwarder_settings', {
        p_org: orgId,
        p_modes: areas.modes,
        p_scopes: areas.scopes,
      });
      if (error) throw error;
      setSaved(true);
    } catch {
      setFailed(true);
    } finally {
      setSaving(false);
    }
  }

  const modes = individual ? (['road'] as const) : TRANSPORT_MODES;
  return (
    <section className="company-areas">
      <h2>{forwardingText('capabilities', language)}</h2>
      <p className="hint">{texts.saveHint}</p>
      {!areas && !failed && <p>{texts.loading}</p>}
      {areas && (
        <fieldset disabled={saving || !canEdit}>
          {modes.map((mode) => (
            <label key={mode}>
              <input
                type="checkbox"
                checked={areas.modes.includes(mode)}
                onChange={() => {
                  setAreas({ ...areas, modes: toggled(areas.modes, mode) });
                  setSaved(false);
                }}
              />
              {forwardingText(mode, language)}
            </label>
          ))}
          {FORWARDING_SCOPES.map((scope) => (
            <label key={scope}>
              <input
                type="checkbox"
                checked={areas.scopes.includes(scope)}
                onChange={() => {
                  setAreas({ ...areas, scopes: toggled(areas.scopes, scope) });
                  setSaved(false);
                }}
              />
              {forwardingText(scope, language, true)}
            </label>
          ))}
          {canEdit && (
            <button type="button" onClick={() => void save()}>
              {forwardingText('save', language)}
            </button>
          )}
        </fieldset>
      )}
      {saved && <p role="status">{forwardingText('saved', language)}</p>}
      {failed && (
        <p role="alert">
          {forwardingText('failure', language)}{' '}
          <button
            type="button"
            aria-label={texts.retry}
            onClick={() => {
              setFailed(false);
              setAreas(null);
              setAttempt((value) => value + 1);
            }}
          >
            ↻
          </button>
        </p>
      )}
    </section>
  );
}

export function ForwarderCapabilities(props: ForwarderCapabilitiesProps) {
  return <AreasEditor key={props.orgId} {...props} />;
}
