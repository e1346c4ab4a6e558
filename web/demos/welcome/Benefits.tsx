import {
  ArrowRight,
  ClipboardCheck,
  Lock,
  Navigation,
  Package,
  PackageOpen,
  ScanText,
  Sparkles,
  Truck,
  Users,
  type LucideIcon,
} from 'lucide-react';
import { Suspense } from 'react';
import type { UiLanguage } from '../../i18n/language';
import { BENEFIT_TEXTS, SIMPLE_START_TEXTS } from '../../i18n/welcome-texts';
import { PilotProgramView } from '../pilot';
import { SavingsEstimate } from './SavingsEstimate';
import { EXCHANGE_TARGET, HERO_PICTURE } from './targets';

interface Card {
  icon: LucideIcon;
  title: string;
  text: string;
}

function Cards({ cards }: { cards: Card[] }) {
  return (
    <ul className="welcome-cards">
      {cards.map(({ icon: Icon, title, text }) => (
        <li key={title}>
          <Icon aria-hidden="true" />
          <h3>{title}</h3>
          <p>{text}</p>
        </li>
      ))}
    </ul>
  );
}

export interface BenefitsProps {
  language: UiLanguage;
  onOpen: () => void;
}

/** What the product offers, from the pilot programme down to the closing lines. */
export function Benefits({ language, onOpen }: BenefitsProps) {
  const s = SIMPLE_START_TEXTS[language];
  const t = BENEFIT_TEXTS[language];
  const steps = [t.step1, t.step2, t.step3, t.step4, t.step5];
  return (
    <div className="welcome-benefits">
      <Suspense fallback={null}>
        <PilotProgramView language={language} />
      </Suspense>

      <section className="welcome-section" aria-labelledby="welcome-start-title">
        <h2 id="welcome-start-title">{s.title}</h2>
        <p>{s.intro}</p>
        <Cards
          cards={[
            { icon: Package, title: s.shipTitle, text: s.shipText },
            { icon: Truck, title: s.transportTitle, text: s.transportText },
            { icon: PackageOpen, title: s.spaceTitle, text: s.spaceText },
          ]}
        />
        <div className="welcome-scopes">
          <article>
            <h3>{s.individualTitle}</h3>
            <p>{s.individualText}</p>
          </article>
          <article>
            <h3>{s.businessTitle}</h3>
            <p>{s.businessText}</p>
          </article>
        </div>
        <p className="welcome-note">
          <Lock aria-hidden="true" /> {s.privateNote}
        </p>
        <a className="welcome-button" href={EXCHANGE_TARGET} onClick={onOpen}>
          {s.exchangeLink} <ArrowRight aria-hidden="true" />
        </a>
      </section>

      <section className="welcome-section welcome-lead" aria-labelledby="welcome-lead-title">
        <div>
          <p className="welcome-eyebrow">{t.eyebrow}</p>
          <h2 id="welcome-lead-title">{t.leadTitle}</h2>
          <p>{t.leadIntro}</p>
        </div>
        <figure>
          <img src={HERO_PICTURE} width={1536} height={1024} loading="lazy" alt="" />
          <figcaption>{t.caption}</figcaption>
        </figure>
      </section>

      <section className="welcome-section" aria-labelledby="welcome-why-title">
        <h2 id="welcome-why-title">{t.whyTitle}</h2>
        <Cards
          cards={[
            { icon: Truck, title: t.why1Title, text: t.why1Text },
            { icon: Lock, title: t.why2Title, text: t.why2Text },
            { icon: ClipboardCheck, title: t.why3Title, text: t.why3Text },
            { icon: Navigation, title: t.why4Title, text: t.why4Text },
          ]}
        />
      </section>

      <section className="welcome-section" aria-labelledby="welcome-flow-title">
        <h2 id="welcome-flow-title">{t.flowTitle}</h2>
        <ol className="welcome-steps">
          {steps.map((step, index) => (
            <li key={step}>
              <span aria-hidden="true">{String(index + 1).padStart(2, '0')}</span> {step}
            </li>
          ))}
        </ol>
      </section>

      <section className="welcome-section" aria-labelledby="welcome-ai-title">
        <p className="welcome-eyebrow">{t.aiLabel}</p>
        <h2 id="welcome-ai-title">{t.aiTitle}</h2>
        <p>{t.aiIntro}</p>
        <Cards
          cards={[
            { icon: Sparkles, title: t.ai1Title, text: t.ai1Text },
            { icon: ScanText, title: t.ai2Title, text: t.ai2Text },
            { icon: Users, title: t.ai3Title, text: t.ai3Text },
          ]}
        />
        <p className="welcome-note" role="note">
          {t.aiNote}
        </p>
      </section>

      <SavingsEstimate t={t} />

      <section className="welcome-closing">
        <p>
          <strong>{t.footerLead}</strong>
        </p>
        <p>{t.footerLine}</p>
      </section>
    </div>
  );
}
