import { Calculator } from 'lucide-react';
import { useState } from 'react';
import type { Texts } from '../../i18n/texts';
import type { BenefitTextKey } from '../../i18n/welcome-texts';
import {
  ESTIMATE_MAX_MINUTES,
  ESTIMATE_START,
  estimateMinimum,
  estimateResult,
  estimateValue,
} from './estimate';

export interface SavingsEstimateProps {
  t: Texts<BenefitTextKey>;
}

/** Three minute fields and, for the last two, the time they save against the first. */
export function SavingsEstimate({ t }: SavingsEstimateProps) {
  const [minutes, setMinutes] = useState<number[]>(() => [...ESTIMATE_START]);
  const labels = [t.manual, t.platform, t.assisted];
  const manual = minutes[0] ?? ESTIMATE_START[0];
  const change = (index: number, typed: string) =>
    setMinutes((current) =>
      current.map((value, at) => (at === index ? estimateValue(index, typed) : value)),
    );
  return (
    <section className="welcome-savings" aria-labelledby="welcome-savings-title">
      <h2 id="welcome-savings-title">
        <Calculator aria-hidden="true" /> {t.savingsTitle}
      </h2>
      <p className="welcome-note">{t.savingsNote}</p>
      <div className="welcome-savings-fields">
        {minutes.map((value, index) => {
          const result = index === 0 ? null : estimateResult(manual, value);
          return (
            <div className="welcome-savings-field" key={labels[index]}>
              <label htmlFor={`planning-minutes-${index}`}>{labels[index]}</label>
              <span className="welcome-savings-input">
                <input
                  id={`planning-minutes-${index}`}
                  type="number"
                  inputMode="numeric"
                  step={1}
                  min={estimateMinimum(index)}
                  max={ESTIMATE_MAX_MINUTES}
                  value={value}
                  onChange={(event) => change(index, event.currentTarget.value)}
                />
                <span>{t.minutes}</span>
              </span>
              {result && (
                <output htmlFor={`planning-minutes-0 planning-minutes-${index}`}>
                  <strong>{result.percent}%</strong> {result.more ? t.more : t.less}
                </output>
              )}
            </div>
          );
        })}
      </div>
      <p className="welcome-note">{t.formula}</p>
      <h3>{t.clarityTitle}</h3>
      <p>{t.clarityText}</p>
    </section>
  );
}
