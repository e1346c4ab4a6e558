import { useState } from 'react';
import type { UiLanguage } from '../../i18n/language';
import { ChoiceField, Field } from '../../shell/ui';
import type { ServiceBasis, ServicePricing } from '../published/types';
import { SERVICE_BASES, SERVICE_PRICINGS } from './service';
import { SERVICE_OFFER_TEXTS } from './texts';
import '../widgets.css';

export interface ServicePricingFieldsProps {
  language: UiLanguage;
  basis?: ServiceBasis;
  pricing?: ServicePricing;
  disabled?: boolean;
}

/** The tariff's rate basis (`service_basis`) and price kind (`service_pricing`). */
export function ServicePricingFields({
  language,
  basis = 'total',
  pricing = 'on_request',
  disabled = false,
}: ServicePricingFieldsProps) {
  const texts = SERVICE_OFFER_TEXTS[language];
  return (
    <div className="service-pricing">
      <ChoiceField
        label={texts.basis}
        name="service_basis"
        options={SERVICE_BASES}
        text={(value) => texts[value]}
        defaultValue={basis}
        disabled={disabled}
      />
      <ChoiceField
        label={texts.pricing}
        name="service_pricing"
        options={SERVICE_PRICINGS}
        text={(value) => texts[value]}
        defaultValue={pricing}
        disabled={disabled}
      />
    </div>
  );
}

export interface StandingKindChoiceProps {
  language: UiLanguage;
  disabled?: boolean;
}

/**
 * Whether a capacity is published as one departure (`standing` = `no`) or as a standing service
 * offer (`yes`), which also asks for the tariff's basis and price kind.
 */
export function StandingKindChoice({ language, disabled = false }: StandingKindChoiceProps) {
  const texts = SERVICE_OFFER_TEXTS[language];
  const [standing, setStanding] = useState<'no' | 'yes'>('no');
  return (
    <fieldset className="standing-kind" disabled={disabled}>
      <legend>{texts.kind}</legend>
      <Field label={texts.kind}>
        <select
          name="standing"
          value={standing}
          onChange={(event) => setStanding(event.target.value === 'yes' ? 'yes' : 'no')}
        >
          <option value="no">{texts.spot}</option>
          <option value="yes">{texts.standing}</option>
        </select>
      </Field>
      {standing === 'yes' ? (
        <>
          <p className="standing-hint">{texts.hint}</p>
          <ServicePricingFields language={language} disabled={disabled} />
        </>
      ) : null}
    </fieldset>
  );
}
