/**
 * The exchange showcase at `#/showcase`: the demo listings on the real exchange board with its
 * filters and the company-area filter, then one road job played through every role, from a
 * private offer and its acceptance through the dispatcher's assignment to the driver's pickup,
 * delivery and rating. No sign-in and no backend: the scenario and the demo company areas live in
 * local storage, and a storage that refuses writes only makes them last for the page's life.
 */
import { ArrowRight, Bell, Navigation, RotateCcw } from 'lucide-react';
import { useCallback, useMemo, useState, type FormEvent, type ReactNode } from 'react';
import { MemberCard } from '../../account/MemberCard';
import { matchesCompanyAreas, type CompanyAreas } from '../../account/member-profile';
import { companyAreaTexts } from '../../account/member-texts';
import { TRANSPORT_MODES } from '../../domain/enums';
import { FORWARDING_SCOPES } from '../../domain/forwarding';
import type { Listing } from '../../domain/listing';
import {
  BOARD_TEXTS,
  EMPTY_FILTERS,
  FilterPanel,
  ListingBoard,
  listingRowFields,
  SpaceFilters,
  compareListings,
  listingMatchesFilters,
  withFilter,
  type BoardFilterKey,
  type BoardFilters,
  type BoardRow,
} from '../../exchange/board';
import { ListingPrice } from '../../exchange/ListingPrice';
import { LoadSpaceSummary } from '../../exchange/summaries';
import { forwardingText } from '../../i18n/forwarding-texts';
import type { UiLanguage } from '../../i18n/language';
import {
  SHOWCASE_OPTION_KEYS,
  SHOWCASE_STATUS_KEYS,
  SHOWCASE_TAB_KEYS,
  SHOWCASE_TEXTS,
} from '../../i18n/showcase-texts';
import type { Texts } from '../../i18n/texts';
import { CountryFlag } from '../../shell/ui/CountryFlag';
import { DEMO_COMPANY_EMAIL } from '../../workspace/data/demo-data';
import {
  DEMO_PARTY,
  demoPartyProfile,
  directionsUrl,
  downloadPageUrl,
  placeLine,
  showcaseListings,
} from './listings';
import { DemoTopBar } from '../kit/DemoTopBar';
import { useDemoLanguage } from '../kit/language';
import { readStoredText } from '../kit/stored';
import { sendDemoNotice } from './notice';
import {
  COMPANY_AREAS_STORAGE_KEY,
  DEFAULT_SHOWCASE_STATE,
  MAX_AMOUNT_TEXT,
  MAX_MESSAGE_LENGTH,
  SHOWCASE_STORAGE_KEY,
  advanced,
  fitShowcaseState,
  offerAmountMinor,
  readCompanyAreas,
  readShowcaseState,
  receivedOffers,
  scenarioFor,
  withMessage,
  type ShowcaseState,
} from './scenario';
import './showcase.css';

type ShowcaseTexts = Texts<keyof (typeof SHOWCASE_TEXTS)['en']>;
type OfferView = 'carrier' | 'customer';

const DISPATCH_LINE = 'Demo Marko · Demo kombi NS-DEMO · 12 m³ / 4 pallets';
const PICKUP_TIME = ': 09:00 · Gate 2 · REF-DEMO-01';
const DELIVERY_TIME = ': 16:00 · Demo depot · REF-DEMO-02';
const COMPETITORS = ['Demo Logistics: ', 'Demo Carrier B: ', 'Demo Carrier C: '] as const;
const ACTIVITY = [
  ['Demo Berlin → Novi Sad · ', 'status4'],
  ['Demo München → Zagreb · ', 'status3'],
  ['Demo Wien → Beograd · ', 'status5'],
] as const;
const CHAT_LINES = {
  sr: ['Može li utovar sutra u 09:00?', 'Da, javite se na kapiji 2. Dobićete referencu uz turu.'],
  other: ['Pickup tomorrow at 09:00?', 'Yes, gate 2. The reference will be attached to the job.'],
} as const;

/** Writes quietly: a storage that refuses leaves the demo working for this page. */
function writeStored(key: string, text: string): void {
  try {
    localStorage.setItem(key, text);
  } catch {
    // Blocked or full: kept in the page only.
  }
}

function toggled<T>(list: readonly T[], value: T): T[] {
  return list.includes(value) ? list.filter((item) => item !== value) : [...list, value];
}

function boardRow(listing: Listing, language: UiLanguage, t: ShowcaseTexts, open: () => void) {
  const row: BoardRow = {
    ...listingRowFields(listing),
    standing: false,
    member: DEMO_PARTY.name,
    memberCountry: DEMO_PARTY.country,
    memberType: DEMO_PARTY.memberType,
    status: '',
    price: (
      <ListingPrice value={listing.askingPrice ?? null} kind={listing.kind} language={language} />
    ),
    action: (
      <button
        type="button"
        className="showcase-button"
        onClick={(event) => {
          event.stopPropagation();
          open();
        }}
      >
        {t.open}
      </button>
    ),
    onOpen: open,
  };
  return row;
}

interface AreasPanelProps {
  areas: CompanyAreas;
  language: UiLanguage;
  onChange: (areas: CompanyAreas) => void;
}

function DemoCompanyAreasPanel({ areas, language, onChange }: AreasPanelProps) {
  const texts = companyAreaTexts[language];
  return (
    <FoldedSection className="showcase-areas" summary={texts.demo}>
      <p className="showcase-hint">{texts.demoHint}</p>
      <fieldset>
        <legend>{forwardingText('capabilities', language)}</legend>
        {TRANSPORT_MODES.map((mode) => (
          <label key={mode}>
            <input
              type="checkbox"
              checked={areas.modes.includes(mode)}
              onChange={() => onChange({ ...areas, modes: toggled(areas.modes, mode) })}
            />
            {forwardingText(mode, language)}
          </label>
        ))}
      </fieldset>
      <fieldset>
        <legend>{forwardingText('scope', language)}</legend>
        {FORWARDING_SCOPES.map((scope) => (
          <label key={scope}>
            <input
              type="checkbox"
              checked={areas.scopes.includes(scope)}
              onChange={() => onChange({ ...areas, scopes: toggled(areas.scopes, scope) })}
            />
            {forwardingText(scope, language, true)}
          </label>
        ))}
      </fieldset>
    </FoldedSection>
  );
}

function Route({ listing, language }: { listing: Listing; language: UiLanguage }) {
  return (
    <p className="showcase-route">
      <CountryFlag country={listing.origin.country} language={language} compact />{' '}
      {placeLine(listing.origin)} <ArrowRight aria-hidden="true" size={16} />{' '}
      <CountryFlag country={listing.destination.country} language={language} compact />{' '}
      {placeLine(listing.destination)}
    </p>
  );
}

export default function Showcase() {
  const [language, chooseLanguage] = useDemoLanguage();
  const listings = showcaseListings(language);
  const roadListings = useMemo(
    () => listings.filter((listing) => listing.mode === 'road'),
    [listings],
  );
  const [scenario, setScenario] = useState<ShowcaseState>(() =>
    readShowcaseState(
      readStoredText(SHOWCASE_STORAGE_KEY),
      roadListings.map((listing) => listing.id),
    ),
  );
  const [areas, setAreas] = useState<CompanyAreas>(() =>
    readCompanyAreas(readStoredText(COMPANY_AREAS_STORAGE_KEY)),
  );
  const [tab, setTab] = useState(0);
  const [search, setSearch] = useState('');
  const [filters, setFilters] = useState<BoardFilters>(EMPTY_FILTERS);
  const [areasApply, setAreasApply] = useState(true);
  const [view, setView] = useState<OfferView>('carrier');
  const [draft, setDraft] = useState('');
  const [notice, setNotice] = useState(false);

  const t = SHOWCASE_TEXTS[language];
  const listing =
    roadListings.find((entry) => entry.id === scenario.id) ?? roadListings[0] ?? listings[0];

  const save = useCallback((next: ShowcaseState) => {
    const fitted = fitShowcaseState(next);
    setScenario(fitted.state);
    writeStored(SHOWCASE_STORAGE_KEY, fitted.text);
  }, []);

  function step(from: number) {
    const next = advanced(scenario, from);
    if (next) save(next);
  }

  function changeAreas(next: CompanyAreas) {
    setAreas(next);
    writeStored(COMPANY_AREAS_STORAGE_KEY, JSON.stringify(next));
  }

  function reset() {
    save({ ...DEFAULT_SHOWCASE_STATE, messages: [] });
    setTab(0);
    setView('carrier');
  }

  const scenarioListingId = listing?.id;
  const openListing = useCallback(
    (chosen: Listing) => {
      if (chosen.mode !== 'road') {
        window.location.hash = '#/forwarding-demo';
        return;
      }
      if (chosen.id !== scenarioListingId) save(scenarioFor(chosen.id, chosen.askingPrice));
      setTab(1);
    },
    [save, scenarioListingId],
  );

  function showNotice() {
    setNotice(true);
    sendDemoNotice(language);
  }

  return (
    <div className="showcase">
      <DemoTopBar
        backHref="#/home"
        backText={t.return}
        arrow
        language={language}
        onLanguage={chooseLanguage}
      />
      <main className="showcase-main">
        <h1>{t.title}</h1>
        <p className="showcase-intro">{t.intro}</p>
        <nav className="showcase-toolbar">
          <a className="showcase-button" href="#/account/exchange">
            {t.liveExchange}
          </a>
          <a className="showcase-button" href="#/service-demo">
            {t.standingDemo}
          </a>
          <a className="showcase-button" href={downloadPageUrl(language)}>
            {t.downloadDemo}
          </a>
          <button type="button" className="showcase-button" onClick={showNotice}>
            <Bell aria-hidden="true" size={16} /> {t.notices}
          </button>
          <button type="button" className="showcase-button" onClick={reset}>
            <RotateCcw aria-hidden="true" size={16} /> {t.reset}
          </button>
        </nav>
        {notice && (
          <p className="showcase-notice" role="status">
            {t.notification}
            <button type="button" aria-label={t.close} onClick={() => setNotice(false)}>
              ×
            </button>
          </p>
        )}
        <div className="showcase-tabs" role="tablist">
          {SHOWCASE_TAB_KEYS.map((key, index) => (
            <button
              key={key}
              type="button"
              role="tab"
              aria-selected={tab === index}
              onClick={() => setTab(index)}
            >
              {t[key]}
            </button>
          ))}
        </div>
        {tab === 0 ? (
          <ExchangeTab
            listings={listings}
            language={language}
            t={t}
            areas={areas}
            onAreas={changeAreas}
            areasApply={areasApply}
            onAreasApply={setAreasApply}
            search={search}
            onSearch={setSearch}
            filters={filters}
            onFilters={setFilters}
            onOpen={openListing}
          />
        ) : listing ? (
          <section className="showcase-job" role="tabpanel">
            <JobHeader listing={listing} stage={scenario.stage} language={language} t={t} />
            {tab === 1 && (
              <OffersTab
                listing={listing}
                scenario={scenario}
                language={language}
                t={t}
                view={view}
                onView={setView}
                draft={draft}
                onDraft={setDraft}
                onSave={save}
                onStep={step}
                onTab={setTab}
              />
            )}
            {tab === 2 && (
              <DispatcherTab
                listing={listing}
                stage={scenario.stage}
                t={t}
                onStep={step}
                onTab={setTab}
              />
            )}
            {tab === 3 && (
              <DriverTab
                listing={listing}
                scenario={scenario}
                t={t}
                onStep={step}
                onStars={(stars) => save({ ...scenario, stars })}
                onTab={setTab}
              />
            )}
          </section>
        ) : null}
      </main>
    </div>
  );
}

interface FoldedSectionProps {
  className: string;
  summary: string;
  children: ReactNode;
}

/**
 * A collapsed section whose contents are made only when it is first opened, then kept: the
 * board's first rows need not wait for a panel nobody has opened.
 */
function FoldedSection({ className, summary, children }: FoldedSectionProps) {
  const [opened, setOpened] = useState(false);
  return (
    <details
      className={className}
      onToggle={(event) => {
        if (event.currentTarget.open) setOpened(true);
      }}
    >
      <summary>{summary}</summary>
      {opened ? children : null}
    </details>
  );
}

interface ExchangeTabProps {
  listings: readonly Listing[];
  language: UiLanguage;
  t: ShowcaseTexts;
  areas: CompanyAreas;
  onAreas: (areas: CompanyAreas) => void;
  areasApply: boolean;
  onAreasApply: (apply: boolean) => void;
  search: string;
  onSearch: (search: string) => void;
  filters: BoardFilters;
  onFilters: (filters: BoardFilters) => void;
  onOpen: (listing: Listing) => void;
}

function ExchangeTab(props: ExchangeTabProps) {
  const { listings, language, t, areas, areasApply, search, filters, onFilters, onOpen } = props;
  const areaTexts = companyAreaTexts[language];
  const inAreas = useMemo(
    () =>
      areasApply
        ? listings.filter((listing) =>
            matchesCompanyAreas(
              areas,
              listing.mode,
              listing.forwarding?.scope,
              listing.forwarding?.modeChoice,
            ),
          )
        : listings,
    [listings, areas, areasApply],
  );
  const shown = useMemo(
    () =>
      inAreas
        .filter((listing) => listingMatchesFilters(filters, listing, search, DEMO_PARTY.name))
        .sort((a, b) => compareListings(a, b, filters.sort)),
    [inAreas, filters, search],
  );
  const rows = useMemo(
    () => shown.map((listing) => boardRow(listing, language, t, () => onOpen(listing))),
    [shown, language, t, onOpen],
  );
  const change = (key: BoardFilterKey, value: string) => onFilters(withFilter(filters, key, value));

  return (
    <section className="showcase-exchange" role="tabpanel">
      <DemoCompanyAreasPanel areas={areas} language={language} onChange={props.onAreas} />
      <label className="showcase-check">
        <input
          type="checkbox"
          checked={areasApply}
          onChange={(event) => props.onAreasApply(event.target.checked)}
        />
        {areaTexts.active}
      </label>
      <input
        type="search"
        className="showcase-search"
        aria-label={t.search}
        placeholder={t.search}
        value={search}
        maxLength={160}
        onChange={(event) => props.onSearch(event.target.value)}
      />
      <SpaceFilters value={filters} onChange={change} language={language} />
      <FoldedSection className="showcase-filters" summary={BOARD_TEXTS[language].demoFilters}>
        <FilterPanel
          showSpace={false}
          value={filters}
          onChange={change}
          language={language}
          onReset={() => {
            onFilters(EMPTY_FILTERS);
            props.onSearch('');
          }}
        />
      </FoldedSection>
      {areasApply && inAreas.length === 0 ? (
        <p className="showcase-empty">{areaTexts.empty}</p>
      ) : (
        <ListingBoard
          rows={rows}
          language={language}
          sort={filters.sort}
          onSort={(sort) => onFilters(withFilter(filters, 'sort', sort))}
        />
      )}
    </section>
  );
}

interface JobHeaderProps {
  listing: Listing;
  stage: number;
  language: UiLanguage;
  t: ShowcaseTexts;
}

function JobHeader({ listing, stage, language, t }: JobHeaderProps) {
  const profile = useMemo(() => demoPartyProfile(language), [language]);
  return (
    <header className="showcase-job-header">
      <h2>{listing.title}</h2>
      <MemberCard data={profile} language={language} />
      <Route listing={listing} language={language} />
      <LoadSpaceSummary value={listing.space ?? null} language={language} kind={listing.kind} />
      <p className="showcase-status">{t[SHOWCASE_STATUS_KEYS[stage] ?? 'status0']}</p>
    </header>
  );
}

interface OffersTabProps {
  listing: Listing;
  scenario: ShowcaseState;
  language: UiLanguage;
  t: ShowcaseTexts;
  view: OfferView;
  onView: (view: OfferView) => void;
  draft: string;
  onDraft: (draft: string) => void;
  onSave: (scenario: ShowcaseState) => void;
  onStep: (from: number) => void;
  onTab: (tab: number) => void;
}

function OffersTab(props: OffersTabProps) {
  const { listing, scenario, language, t, view, draft } = props;
  const currency = listing.askingPrice?.currency ?? 'EUR';
  const option = t[SHOWCASE_OPTION_KEYS[scenario.terms] ?? 'option0'];
  const offers = receivedOffers(scenario.amount);
  const chat = language === 'sr' ? CHAT_LINES.sr : CHAT_LINES.other;

  function submitOffer(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (offerAmountMinor(scenario.amount) === null) return;
    if (scenario.stage === 0) props.onStep(0);
    props.onView('customer');
  }

  function sendMessage(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    const messages = withMessage(scenario.messages, draft);
    if (messages) props.onSave({ ...scenario, messages });
    props.onDraft('');
  }

  return (
    <div className="showcase-offers">
      <p className="showcase-hint">{t.private}</p>
      <div className="showcase-views" role="group">
        {(['carrier', 'customer'] as const).map((choice) => (
          <button
            key={choice}
            type="button"
            className="showcase-button"
            aria-pressed={view === choice}
            onClick={() => props.onView(choice)}
          >
            {t[choice]}
          </button>
        ))}
      </div>
      {scenario.stage < 2 ? (
        <form className="showcase-offer-form" onSubmit={submitOffer}>
          <label>
            {t.price}
            <input
              type="number"
              name="amount"
              min={1}
              max={1_000_000}
              step="0.01"
              required
              value={scenario.amount}
              onChange={(event) =>
                props.onSave({
                  ...scenario,
                  amount: event.target.value.slice(0, MAX_AMOUNT_TEXT),
                })
              }
            />
          </label>
          <label>
            {t.terms}
            <select
              name="terms"
              value={scenario.terms}
              onChange={(event) => props.onSave({ ...scenario, terms: Number(event.target.value) })}
            >
              {SHOWCASE_OPTION_KEYS.map((key, index) => (
                <option key={key} value={index}>
                  {t[key]}
                </option>
              ))}
            </select>
          </label>
          {offers === null && (
            <p className="showcase-error" role="alert">
              {t.priceInvalid}
            </p>
          )}
          {view === 'carrier' && (
            <button type="submit" className="showcase-button primary">
              {t.send}
            </button>
          )}
        </form>
      ) : (
        <p className="showcase-agreed">
          {offers?.[0] ?? scenario.amount} {currency} · {option}
        </p>
      )}
      {scenario.stage === 1 && view === 'customer' && offers !== null && (
        <div className="showcase-received">
          <ul>
            {COMPETITORS.map((name, index) => (
              <li key={name}>
                {name}
                {offers[index]} {currency}
              </li>
            ))}
          </ul>
          <button type="button" className="showcase-button primary" onClick={() => props.onStep(1)}>
            {t.accept}
          </button>
        </div>
      )}
      {scenario.stage >= 2 && (
        <button type="button" className="showcase-button" onClick={() => props.onTab(2)}>
          {t.tabDispatcher}
        </button>
      )}
      <section className="showcase-chat">
        <h3>{t.tabOffers} · Demo</h3>
        <ul>
          <li>Demo: {chat[0]}</li>
          <li>Demo: {chat[1]}</li>
          {scenario.messages.map((message, index) => (
            <li key={index} className="showcase-own">
              {message}
            </li>
          ))}
        </ul>
        {scenario.stage < 5 ? (
          <form onSubmit={sendMessage}>
            <textarea
              name="message"
              aria-label={t.message}
              placeholder={t.message}
              maxLength={MAX_MESSAGE_LENGTH}
              required
              rows={2}
              value={draft}
              onChange={(event) => props.onDraft(event.target.value)}
            />
            <button type="submit" className="showcase-button">
              {t.sendMessage}
            </button>
          </form>
        ) : (
          <p className="showcase-hint">{t.closed}</p>
        )}
      </section>
    </div>
  );
}

interface DispatcherTabProps {
  listing: Listing;
  stage: number;
  t: ShowcaseTexts;
  onStep: (from: number) => void;
  onTab: (tab: number) => void;
}

function DispatcherTab({ listing, stage, t, onStep, onTab }: DispatcherTabProps) {
  return (
    <div className="showcase-dispatch">
      <div>
        {stage < 2 ? (
          <p className="showcase-hint">{t.noAssign}</p>
        ) : (
          <>
            <ul className="showcase-lines">
              <li>{DISPATCH_LINE}</li>
              <li>
                {placeLine(listing.origin)}
                {PICKUP_TIME}
              </li>
              <li>
                {placeLine(listing.destination)}
                {DELIVERY_TIME}
              </li>
            </ul>
            {stage === 2 ? (
              <button type="button" className="showcase-button primary" onClick={() => onStep(2)}>
                {t.assign}
              </button>
            ) : (
              <>
                <p>{t.assigned}</p>
                <button type="button" className="showcase-button" onClick={() => onTab(3)}>
                  {t.tabDriver}
                </button>
              </>
            )}
          </>
        )}
      </div>
      <aside className="showcase-activity">
        <h3>{t.activity}</h3>
        <ul>
          {ACTIVITY.map(([line, status]) => (
            <li key={line}>
              {line}
              {t[status]}
            </li>
          ))}
        </ul>
        <p className="showcase-info" role="note">
          {t.suggestion}
        </p>
      </aside>
    </div>
  );
}

interface DriverTabProps {
  listing: Listing;
  scenario: ShowcaseState;
  t: ShowcaseTexts;
  onStep: (from: number) => void;
  onStars: (stars: number) => void;
  onTab: (tab: number) => void;
}

function DriverTab({ listing, scenario, t, onStep, onStars, onTab }: DriverTabProps) {
  const { stage } = scenario;
  if (stage < 3) return <p className="showcase-hint">{t.noDriver}</p>;
  if (stage === 5) {
    return (
      <div className="showcase-driver">
        <p className="showcase-hint">{t.closed}</p>
        <label>
          {t.ratings}
          <select
            name="stars"
            value={scenario.stars}
            onChange={(event) => onStars(Number(event.target.value))}
          >
            {[0, 1, 2, 3, 4, 5].map((stars) => (
              <option key={stars} value={stars}>
                {stars === 0 ? '—' : '★'.repeat(stars)}
              </option>
            ))}
          </select>
        </label>
        <button type="button" className="showcase-button" onClick={() => onTab(0)}>
          {t.tabExchange}
        </button>
      </div>
    );
  }
  const pickup = stage === 3;
  const place = placeLine(pickup ? listing.origin : listing.destination);
  return (
    <div className="showcase-driver">
      <h3>
        {t.next}: {place}
      </h3>
      <p>
        {place}
        {pickup ? PICKUP_TIME : DELIVERY_TIME}
      </p>
      <p>Demo contact · {DEMO_COMPANY_EMAIL}</p>
      <a
        className="showcase-button"
        href={directionsUrl(place)}
        target="_blank"
        rel="noopener noreferrer"
      >
        <Navigation aria-hidden="true" size={16} /> {t.map}
      </a>
      <button type="button" className="showcase-button primary" onClick={() => onStep(stage)}>
        {pickup ? t.pickup : t.deliver}
      </button>
    </div>
  );
}
