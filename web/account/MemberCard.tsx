/**
 * The member's portrait with name and the profile card the other side of a conversation sees.
 * Drawing only: the card loader and the editor (MemberProfile.tsx) bring the backend.
 */
import { Building2, Star, User } from 'lucide-react';
import { formatDateTime } from '../domain';
import { CountryFlag } from '../shell/ui/CountryFlag';
import { forwardingText } from '../i18n/forwarding-texts';
import type { UiLanguage } from '../i18n/language';
import { jobTexts } from '../i18n/job-texts';
import { memberProfileTexts, memberTypeTexts } from './member-texts';
import { initialsOf, type MemberProfileData } from './member-profile';
import './member-card.css';

export interface MemberIdentityProps {
  name: string;
  avatar?: string;
  individual?: boolean;
}

export function MemberIdentity({ name, avatar = '', individual = false }: MemberIdentityProps) {
  const initials = initialsOf(name);
  return (
    <div className="member-identity">
      <span className="member-portrait" style={{ width: 56, height: 56 }}>
        {avatar ? (
          <img src={avatar} alt="" width={56} height={56} />
        ) : initials ? (
          <span data-testid="member-initials">{initials}</span>
        ) : individual ? (
          <User aria-label="individual" />
        ) : (
          <Building2 aria-label="business" />
        )}
      </span>
      <strong>{name}</strong>
    </div>
  );
}

function ratingText(data: MemberProfileData, language: UiLanguage): string {
  const { count, average } = data.reputation;
  return count === 0 ? jobTexts[language].noReviews : `${average}/5 (${count})`;
}

export interface MemberCardProps {
  data: MemberProfileData;
  language: UiLanguage;
}

export function MemberCard({ data, language }: MemberCardProps) {
  const t = memberProfileTexts[language];
  const types = memberTypeTexts[language];
  const individual = data.accountType === 'individual';
  const rating = ratingText(data, language);
  return (
    <article className="member-card">
      <MemberIdentity name={data.name} avatar={data.avatar} individual={individual} />
      <p className="member-facts">
        <span>
          {individual ? <User aria-hidden="true" /> : <Building2 aria-hidden="true" />}
          {individual ? types.individual : types.business}
        </span>
        <CountryFlag country={data.country} language={language} />
        {data.kind === 'agent' && <span>{forwardingText('agent', language)}</span>}
        <span>
          <Star aria-hidden="true" /> {rating}
        </span>
      </p>
      <ul className="member-checks">
        <li className={data.verification.verified ? 'done' : 'pending'}>
          {data.verification.verified ? t.verified : t.pending}
        </li>
        {(['identity', 'company', 'vehicle'] as const)
          .filter((badge) => data.verification[badge])
          .map((badge) => (
            <li key={badge} className="done">
              {t[badge]}
            </li>
          ))}
      </ul>
      {data.services.length > 0 && (
        <p>
          {forwardingText('capabilities', language)}:{' '}
          {data.services.map((service) => forwardingText(service, language, true)).join(', ')}
        </p>
      )}
      {data.bio && <p className="member-bio">{data.bio}</p>}
      <p>
        {t.completion}: {data.completion}%{' '}
        <progress max={100} value={data.completion} aria-label={t.completion} />
      </p>
      <p className="hint">{t.distinct}</p>
      <details>
        <summary>
          {jobTexts[language].reputation} {rating}
        </summary>
        <ul>
          {data.reputation.reviews.map((review, index) => (
            <li key={index}>
              {review.stars}/5 – {review.author}
              {review.comment && <q>{review.comment}</q>}
              <time>{formatDateTime(review.created_at, language)}</time>
            </li>
          ))}
        </ul>
      </details>
    </article>
  );
}
