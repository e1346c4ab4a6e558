import { BadgeEuro, ChevronDown, Truck } from 'lucide-react';
import { PILOT_POLICY, PILOT_TEXTS } from '../../i18n/pilot-texts';
import type { UiLanguage } from '../../i18n/language';
import './pilot.css';

export interface PilotProgramProps {
  language: UiLanguage;
}

/** The pilot programme: what is free today, its condition, and the proposal for afterwards. */
export default function PilotProgram({ language }: PilotProgramProps) {
  const t = PILOT_TEXTS[language];
  return (
    <section
      className="pilot-program"
      aria-labelledby="pilot-program-title"
      data-policy-version={PILOT_POLICY.version}
    >
      <div className="pilot-heading">
        <BadgeEuro aria-hidden="true" />
        <div>
          <h2 id="pilot-program-title">{t.title}</h2>
          <p>{t.summary}</p>
        </div>
      </div>
      <p className="pilot-free">{t.free}</p>
      <p className="pilot-fleet">
        <Truck aria-hidden="true" /> {t.fleet}
      </p>
      <p>{t.includes}</p>
      <details>
        <summary>
          <ChevronDown aria-hidden="true" /> {t.condition}
        </summary>
        <p>{t.participation}</p>
        <p>{t.review}</p>
      </details>
      <p>{t.availability}</p>
      <details>
        <summary>
          <ChevronDown aria-hidden="true" /> {t.future}
        </summary>
        <p>{t.plans}</p>
        <p>{t.fees}</p>
        <p>{t.consent}</p>
      </details>
    </section>
  );
}
