import { useState, type FormEvent } from 'react';
import {
  DomainError,
  checkQuoteAgainstRequest,
  currencyMinorDigits,
  isDomainError,
  parsePriceText,
  validateForwardingQuote,
  validateForwardingRequest,
} from '../../domain';
import {
  ForwardingQuoteFields,
  ForwardingRequestFields,
  ForwardingSummary,
  readForwardingQuoteForm,
  readForwardingRequestForm,
} from '../../exchange/forwarding';
import {
  FORWARDING_DEMO_TEXTS,
  type ForwardingDemoTextKey,
} from '../../i18n/forwarding-demo-texts';
import { forwardingText } from '../../i18n/forwarding-texts';
import { Field } from '../../shell/ui/Field';
import { DemoTopBar } from '../kit/DemoTopBar';
import { useDemoLanguage } from '../kit/language';
import { useStoredState } from '../kit/stored';
import {
  DEMO_MODES,
  FORWARDING_DEMO_KEY,
  LAST_STEP,
  MAX_MESSAGE_LENGTH,
  MAX_MESSAGES,
  MAX_QUANTITY,
  MAX_REFERENCE_LENGTH,
  MIN_QUANTITY,
  forwardingComplete,
  forwardingScenario,
  readForwardingDemo,
  requireCurrencyCode,
  type DemoMode,
  type ForwardingDemoState,
} from './scenario';
import '../kit/demos.css';

const ROUTES: Readonly<Record<DemoMode, string>> = {
  air: ' · FRA → JFK',
  sea: ' · Shanghai → Hamburg',
  rail: ' · Hamburg → Beograd',
  multimodal: ' · Shanghai → Beograd',
};

function formString(form: FormData, name: string): string {
  const value = form.get(name);
  return typeof value === 'string' ? value : '';
}

/** A typed quantity within the forms' range; blank gives null. */
function readQuantity(typed: string): number | null {
  const text = typed.trim();
  if (text === '') return null;
  const value = Number(text);
  if (!Number.isFinite(value) || value < MIN_QUANTITY || value > MAX_QUANTITY) {
    throw new DomainError('invalid_number');
  }
  return value;
}

function readDays(typed: string): number {
  const text = typed.trim();
  const value = text === '' ? Number.NaN : Number(text);
  if (!Number.isSafeInteger(value) || value < 0 || value > 365) {
    throw new DomainError('invalid_number');
  }
  return value;
}

function stateText(step: number): ForwardingDemoTextKey {
  return `state${Math.min(Math.max(step, 0), LAST_STEP)}` as ForwardingDemoTextKey;
}

/** An amount in minor units as the decimal text of its currency ("1250", "12.5"). */
function decimalAmount(amountMinor: number, currency: string): string {
  return String(amountMinor / 10 ** currencyMinorDigits(currency));
}

/**
 * The forwarding demonstration: a fictional buyer's request, an agent's private quote, its review
 * and acceptance, the agent's milestones and a private chat, checked by the exchange's own
 * forwarding forms and rules and kept in local storage only.
 */
export default function ForwardingDemo() {
  const [language, setLanguage] = useDemoLanguage();
  const texts = FORWARDING_DEMO_TEXTS[language];
  const [state, update] = useStoredState(FORWARDING_DEMO_KEY, readForwardingDemo);
  const [error, setError] = useState(false);
  // A new scenario mounts the forms afresh, so they show its values.
  const [generation, setGeneration] = useState(0);

  const save = (change: (current: ForwardingDemoState) => ForwardingDemoState) => {
    update(change);
    setError(false);
  };
  /** Runs a step that reads typed values; a refusal of the rules shows the error and saves nothing. */
  const attempt = (step: () => void) => {
    try {
      step();
    } catch (failure) {
      if (!isDomainError(failure)) throw failure;
      setError(true);
    }
  };
  const start = (mode: DemoMode) => {
    save(() => forwardingScenario(mode));
    setGeneration((value) => value + 1);
  };

  const submitRequest = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const form = new FormData(event.currentTarget);
    attempt(() => {
      const kg = readQuantity(formString(form, 'kg'));
      if (kg === null) throw new DomainError('invalid_number');
      const volume = readQuantity(formString(form, 'volume')) ?? 0;
      const request = validateForwardingRequest(
        readForwardingRequestForm(form),
        state.mode,
        'cargo',
        kg,
        volume,
      );
      save((current) => ({ ...current, request, kg, volume, stage: 1 }));
    });
  };

  const submitQuote = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const form = new FormData(event.currentTarget);
    attempt(() => {
      const currency = requireCurrencyCode(formString(form, 'currency').trim().toUpperCase());
      const amount = formString(form, 'total');
      const amountMinor = parsePriceText(amount, currency);
      const typedMethod = formString(form, 'method');
      if (typedMethod !== 'bank' && typedMethod !== 'cash') throw new DomainError('invalid_choice');
      const days = readDays(formString(form, 'days'));
      const quote = validateForwardingQuote(
        readForwardingQuoteForm(form, currency),
        state.mode,
        amountMinor,
      );
      checkQuoteAgainstRequest(state.request, quote, state.mode);
      save((current) => ({
        ...current,
        quote,
        amount,
        currency,
        days,
        method: typedMethod,
        stage: 2,
      }));
    });
  };

  const accept = () => {
    if (state.stage !== 2 || !state.quote || state.quote.priceStatus === 'indicative') return;
    save((current) => ({ ...current, stage: 3, step: 0 }));
  };

  const submitStep = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (state.reference.trim() === '') {
      setError(true);
      return;
    }
    save((current) => ({ ...current, step: Math.min(current.step + 1, LAST_STEP) }));
  };

  const complete = forwardingComplete(state);

  const submitMessage = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const field = event.currentTarget;
    const message = formString(new FormData(field), 'message').trim();
    if (complete || message === '' || state.messages.length >= MAX_MESSAGES) return;
    save((current) => ({ ...current, messages: [...current.messages, message] }));
    field.reset();
  };

  const mode = state.mode;
  const amountMinor = parsePriceText(state.amount, state.currency);

  return (
    <div className="demo-page forwarding-demo">
      <DemoTopBar
        backHref="#/showcase"
        backText={texts.back}
        arrow
        language={language}
        onLanguage={setLanguage}
      />
      <h1>{texts.title}</h1>
      <p>{texts.intro}</p>
      <div className="demo-actions">
        {DEMO_MODES.map((choice) => (
          <button
            key={choice}
            type="button"
            aria-pressed={choice === mode}
            onClick={() => start(choice)}
          >
            {forwardingText(choice, language) + ROUTES[choice]}
          </button>
        ))}
        <button type="button" className="text-button" onClick={() => start(mode)}>
          {texts.reset}
        </button>
      </div>
      {error ? (
        <p className="demo-error" role="alert">
          {texts.error}
        </p>
      ) : null}

      <section className="demo-section" aria-labelledby="forwarding-request">
        <h2 id="forwarding-request">{texts.request}</h2>
        {state.stage === 0 ? (
          <form key={`request-${generation}`} onSubmit={submitRequest}>
            <div className="demo-grid">
              <Field label={texts.kg}>
                <input
                  type="number"
                  name="kg"
                  inputMode="decimal"
                  min={MIN_QUANTITY}
                  max={MAX_QUANTITY}
                  step="any"
                  required
                  defaultValue={state.kg}
                />
              </Field>
              <Field label={texts.volume}>
                <input
                  type="number"
                  name="volume"
                  inputMode="decimal"
                  min={MIN_QUANTITY}
                  max={MAX_QUANTITY}
                  step="any"
                  defaultValue={state.volume === 0 ? '' : state.volume}
                />
              </Field>
            </div>
            <ForwardingRequestFields
              value={state.request}
              language={language}
              mode={mode}
              service={mode === 'air' ? 'groupage' : 'container'}
            />
            <div className="demo-actions">
              <button type="submit">{texts.next}</button>
            </div>
          </form>
        ) : (
          <ForwardingSummary value={state.request} language={language} grossKg={state.kg} />
        )}
      </section>

      {state.stage === 1 ? (
        <section className="demo-section" aria-labelledby="forwarding-quote">
          <h2 id="forwarding-quote">{texts.quote}</h2>
          <form key={`quote-${generation}`} onSubmit={submitQuote}>
            <div className="demo-grid">
              <Field label={texts.total}>
                <input
                  type="text"
                  name="total"
                  inputMode="decimal"
                  required
                  defaultValue={state.amount}
                />
              </Field>
              <Field label={texts.currency}>
                <input
                  type="text"
                  name="currency"
                  required
                  minLength={3}
                  maxLength={3}
                  pattern="[A-Za-z]{3}"
                  defaultValue={state.currency}
                />
              </Field>
              <Field label={texts.method}>
                <select name="method" defaultValue={state.method}>
                  <option value="bank">{texts.bank}</option>
                  <option value="cash">{texts.cash}</option>
                </select>
              </Field>
              <Field label={texts.days}>
                <input
                  type="number"
                  name="days"
                  min="0"
                  max="365"
                  step="1"
                  required
                  defaultValue={state.days}
                />
              </Field>
            </div>
            <ForwardingQuoteFields
              value={state.quote}
              request={state.request}
              language={language}
              mode={mode}
              currency={state.currency}
            />
            <div className="demo-actions">
              <button type="submit">{texts.send}</button>
            </div>
          </form>
        </section>
      ) : null}

      {state.stage >= 2 && state.quote ? (
        <section className="demo-section" aria-labelledby="forwarding-review">
          <h2 id="forwarding-review">{texts.review}</h2>
          <p>
            <strong>{`${decimalAmount(amountMinor, state.currency)} ${state.currency}`}</strong>
          </p>
          <p>{`${texts[state.method]} · ${state.days} ${texts.daysWord}`}</p>
          <p className="hint">{texts.advance}</p>
          <ForwardingSummary
            value={state.quote}
            language={language}
            quote
            currency={state.currency}
          />
          {state.stage === 2 ? (
            <div className="demo-actions">
              <button
                type="button"
                disabled={state.quote.priceStatus === 'indicative'}
                onClick={accept}
              >
                {texts.accept}
              </button>
              <button type="button" onClick={() => save((current) => ({ ...current, stage: 1 }))}>
                {texts.edit}
              </button>
            </div>
          ) : null}
        </section>
      ) : null}

      {state.stage === 3 ? (
        <section className="demo-section" aria-labelledby="forwarding-progress">
          <h2 id="forwarding-progress">{texts.progress}</h2>
          <p>
            <span className="demo-tag">{texts[stateText(state.step)]}</span>
          </p>
          <progress max={LAST_STEP} value={state.step} />
          {complete ? (
            <>
              <p>{texts.closed}</p>
              <Field label={texts.rating}>
                <select
                  value={state.stars}
                  onChange={(event) => {
                    const stars = Number(event.target.value);
                    save((current) => ({ ...current, stars }));
                  }}
                >
                  <option value={0}>—</option>
                  {[5, 4, 3, 2, 1].map((stars) => (
                    <option key={stars} value={stars}>{`${stars}/5`}</option>
                  ))}
                </select>
              </Field>
              <p>
                <a href="#/showcase">{texts.back}</a>
              </p>
            </>
          ) : (
            <form onSubmit={submitStep}>
              <Field label={texts.reference}>
                <input
                  type="text"
                  name="reference"
                  maxLength={MAX_REFERENCE_LENGTH}
                  required
                  value={state.reference}
                  onChange={(event) => {
                    const reference = event.target.value.slice(0, MAX_REFERENCE_LENGTH);
                    save((current) => ({ ...current, reference }));
                  }}
                />
              </Field>
              <div className="demo-actions">
                <button type="submit">
                  {`${texts.step}: ${texts[stateText(state.step + 1)]}`}
                </button>
              </div>
            </form>
          )}
        </section>
      ) : null}

      <section className="demo-section" aria-labelledby="forwarding-chat">
        <h2 id="forwarding-chat">{texts.chat}</h2>
        <p>{`Demo: ${state.request.originCode} → ${state.request.destinationCode}`}</p>
        {state.messages.length > 0 ? (
          <ul className="demo-messages">
            {state.messages.map((message, index) => (
              <li key={index}>{message}</li>
            ))}
          </ul>
        ) : null}
        {complete ? (
          <p>{texts.closed}</p>
        ) : (
          <form onSubmit={submitMessage}>
            <Field label={texts.message} wide>
              <textarea name="message" rows={2} maxLength={MAX_MESSAGE_LENGTH} required />
            </Field>
            <div className="demo-actions">
              <button type="submit">{texts.sendMessage}</button>
            </div>
          </form>
        )}
      </section>
    </div>
  );
}
