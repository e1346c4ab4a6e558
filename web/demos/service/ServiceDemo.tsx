import { useState, type FormEvent } from 'react';
import { TRANSPORT_MODES, currencyMinorDigits, isDomainError } from '../../domain';
import { ServicePricingFields } from '../../exchange/standing/fields';
import { ServiceOfferSummary } from '../../exchange/standing/ServiceOfferSummary';
import { SERVICE_DEMO_TEXTS } from '../../i18n/forwarding-demo-texts';
import { forwardingText } from '../../i18n/forwarding-texts';
import { SERVICE_OFFER_TEXTS } from '../../i18n/service-offer-texts';
import { Field } from '../../shell/ui/Field';
import { DemoTopBar } from '../kit/DemoTopBar';
import { useDemoLanguage } from '../kit/language';
import { useStoredState } from '../kit/stored';
import {
  DEMO_CUSTOMERS,
  MAX_DESCRIPTION,
  STANDING_DEMO_KEY,
  acceptJob,
  addEnquiry,
  canTogglePause,
  changeTariff,
  completeJob,
  defaultStandingDemo,
  offerActive,
  readStandingDemo,
  renewOffer,
  skipDays,
  togglePause,
  type DemoPrice,
  type StandingDemoState,
} from './standing';
import '../kit/demos.css';

function formString(form: FormData, name: string): string {
  const value = form.get(name);
  return typeof value === 'string' ? value : '';
}

/** An amount in minor units as the decimal text of its currency ("1.8" for 180 EUR cents). */
function decimalAmount(price: DemoPrice): string {
  return String(price.amountMinor / 10 ** currencyMinorDigits(price.currency));
}

/**
 * The standing-service demonstration: one standing air offer with renewal, pause, tariff changes
 * and expiry on a simulated clock, and private enquiries that become separate jobs, shown with
 * the exchange's own standing-offer pieces and kept in local storage only.
 */
export default function ServiceDemo() {
  const [language, setLanguage] = useDemoLanguage();
  const texts = SERVICE_OFFER_TEXTS[language];
  const labels = SERVICE_DEMO_TEXTS[language];
  const [state, update] = useStoredState(STANDING_DEMO_KEY, readStandingDemo);
  const [error, setError] = useState(false);
  const [editing, setEditing] = useState(false);
  // Each opening of the tariff form starts from the offer as it is then.
  const [tariffForm, setTariffForm] = useState(0);

  /** Saves a change; one the rules refuse shows the error and saves nothing. */
  const change = (step: (current: StandingDemoState) => StandingDemoState): boolean => {
    try {
      update(step);
    } catch (failure) {
      if (!isDomainError(failure)) throw failure;
      setError(true);
      return false;
    }
    setError(false);
    return true;
  };

  const { offer } = state;
  const active = offerActive(state);

  const saveTariff = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const form = new FormData(event.currentTarget);
    const saved = change((current) =>
      changeTariff(current, {
        mode: form.get('mode'),
        basis: form.get('service_basis'),
        pricing: form.get('service_pricing'),
        price: formString(form, 'price'),
      }),
    );
    if (saved) setEditing(false);
  };

  const sendEnquiry = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const field = event.currentTarget;
    const form = new FormData(field);
    const id = crypto.randomUUID();
    const sent = change((current) =>
      addEnquiry(current, form.get('customer'), formString(form, 'description'), id),
    );
    if (sent) field.reset();
  };

  const acceptProposal = (event: FormEvent<HTMLFormElement>, id: string) => {
    event.preventDefault();
    const typed = formString(new FormData(event.currentTarget), 'proposal');
    change((current) => acceptJob(current, id, typed));
  };

  return (
    <div className="demo-page service-demo">
      <DemoTopBar
        backHref="#/showcase"
        backText="← Lornavi"
        language={language}
        onLanguage={setLanguage}
      />
      <h1>{texts.demo}</h1>
      <p>{texts.demoHint}</p>
      <div className="demo-actions">
        <a href="#/forwarding-demo">{labels.modes}</a>
        <button
          type="button"
          className="text-button"
          onClick={() => {
            change(() => defaultStandingDemo());
            setEditing(false);
          }}
        >
          {texts.reset}
        </button>
      </div>
      {error ? (
        <p className="demo-error" role="alert">
          {texts.error}
        </p>
      ) : null}

      <section className="demo-section" aria-labelledby="service-offer">
        <h2 id="service-offer">{`Frankfurt → Beograd · ${forwardingText(offer.mode, language)}`}</h2>
        <ServiceOfferSummary row={offer} price={offer.price} language={language} now={state.now} />
        <p className="hint">{texts.hint}</p>
        <div className="demo-actions">
          <button type="button" onClick={() => change(renewOffer)}>
            {texts.renew}
          </button>
          <button
            type="button"
            disabled={!canTogglePause(state)}
            onClick={() => change(togglePause)}
          >
            {offer.service_paused ? texts.resume : texts.pause}
          </button>
          <button
            type="button"
            aria-expanded={editing}
            onClick={() => {
              setEditing((open) => !open);
              setTariffForm((value) => value + 1);
            }}
          >
            {texts.edit}
          </button>
          <button type="button" onClick={() => change(skipDays)}>
            {texts.day}
          </button>
        </div>
        {editing ? (
          <form key={tariffForm} onSubmit={saveTariff}>
            <div className="demo-grid">
              <ServicePricingFields
                language={language}
                basis={offer.service_basis}
                pricing={offer.service_pricing}
              />
              <Field label={`${texts.price} EUR`}>
                <input
                  type="text"
                  name="price"
                  inputMode="decimal"
                  defaultValue={offer.price ? decimalAmount(offer.price) : ''}
                />
              </Field>
              <Field label={labels.mode}>
                <select name="mode" defaultValue={offer.mode}>
                  {TRANSPORT_MODES.map((mode) => (
                    <option key={mode} value={mode}>
                      {forwardingText(mode, language)}
                    </option>
                  ))}
                </select>
              </Field>
            </div>
            <div className="demo-actions">
              <button type="submit">{texts.save}</button>
            </div>
          </form>
        ) : null}
      </section>

      <section className="demo-section" aria-labelledby="service-enquiry">
        <h2 id="service-enquiry">{texts.newJob}</h2>
        <p className="hint">{texts.inquiryHint}</p>
        <form onSubmit={sendEnquiry}>
          <fieldset disabled={!active}>
            <div className="demo-grid">
              <Field label={texts.customer}>
                <select name="customer" defaultValue={DEMO_CUSTOMERS[0]}>
                  {DEMO_CUSTOMERS.map((customer) => (
                    <option key={customer} value={customer}>
                      {customer}
                    </option>
                  ))}
                </select>
              </Field>
              <Field label={texts.description} wide>
                <textarea name="description" rows={3} maxLength={MAX_DESCRIPTION} required />
              </Field>
            </div>
            <div className="demo-actions">
              <button type="submit">{texts.send}</button>
            </div>
          </fieldset>
        </form>
      </section>

      <section className="demo-section" aria-labelledby="service-jobs">
        <h2 id="service-jobs">{`${texts.jobs} · ${state.jobs.length}`}</h2>
        {state.jobs.map((job, index) => (
          <article key={job.id} className="demo-job">
            <h3>{`${job.customer} · ${index + 1}`}</h3>
            <p>{job.description}</p>
            <p>
              <span className="demo-tag">{texts[job.stage]}</span>
            </p>
            {job.stage === 'waiting' ? (
              <form onSubmit={(event) => acceptProposal(event, job.id)}>
                <Field label={`${texts.proposal} EUR`}>
                  <input type="text" name="proposal" inputMode="decimal" required />
                </Field>
                <div className="demo-actions">
                  <button type="submit">{texts.accept}</button>
                </div>
              </form>
            ) : (
              <p>{`${decimalAmount({ amountMinor: job.amount ?? 0, currency: 'EUR' })} EUR`}</p>
            )}
            {job.stage === 'agreed' ? (
              <div className="demo-actions">
                <button
                  type="button"
                  onClick={() => change((current) => completeJob(current, job.id))}
                >
                  {texts.complete}
                </button>
              </div>
            ) : null}
            <p>
              {`${texts.reference}: ${
                job.tariff
                  ? `${decimalAmount(job.tariff)} ${job.tariff.currency}`
                  : texts.on_request
              }`}
            </p>
          </article>
        ))}
      </section>
    </div>
  );
}
