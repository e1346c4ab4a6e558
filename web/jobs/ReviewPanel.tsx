/**
 * The two-way reviews of a delivered job, for the dispatchers of either side: the organisation's
 * own review, the other party's once the backend reveals it, and the rating form while the
 * organisation has not rated and the 14 days after completion have not passed. The window is
 * judged on the backend's clock as the area knows it, and a refusal of the window by the backend
 * closes the form for good.
 *
 * Mounted by the detail as `<ReviewPanel job={job} reviews={reviews} />` inside the area's
 * `JobAreaContext`; `reviews` are the job's `lq_reviews` rows the detail read.
 */
import { useEffect, useState, type FormEvent } from 'react';
import { jobTexts } from '../i18n/job-texts';
import { Field } from '../shell/ui/Field';
import { useJobArea } from './area';
import { reviewFormOpen, type Job, type Review } from './job-data';

export const COMMENT_MAX = 1000;
const STARS = [1, 2, 3, 4, 5] as const;

export interface ReviewPanelProps {
  job: Job;
  reviews: readonly Review[];
}

export function ReviewPanel({ job, reviews }: ReviewPanelProps) {
  const area = useJobArea();
  const t = jobTexts[area.language];
  const [stars, setStars] = useState(0);
  const [comment, setComment] = useState('');
  const { noteServerTime } = area;

  useEffect(() => noteServerTime(job.completed_at), [noteServerTime, job.completed_at]);

  if (!area.dispatcher || job.status !== 'delivered') return null;
  const own = reviews.find((review) => review.author_org === area.orgId) ?? null;
  const other = reviews.find((review) => review.recipient_org === area.orgId) ?? null;
  const formShown =
    reviewFormOpen(job, own, area.serverNow()) && !area.ratingClosed(job.agreement_id);
  const blocked = area.busy || area.pending || !area.online;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (blocked || stars < 1 || stars > 5 || comment.length > COMMENT_MAX) return;
    const done = await area.runJobMutation({
      name: 'lq_rate_job',
      args: {
        p_agreement: job.agreement_id,
        p_org: area.orgId,
        p_stars: stars,
        p_comment: comment.trim(),
      },
    });
    if (done) {
      setStars(0);
      setComment('');
    }
  };

  return (
    <section className="job-reviews" aria-labelledby="job-reviews-title">
      <h3 id="job-reviews-title">{t.reviewTitle}</h3>
      <p className="hint">{t.reviewIntro}</p>
      <p className="hint">{t.blind}</p>
      {own && (
        <p>
          {t.yourRating}: {own.stars}/5 {own.comment}
        </p>
      )}
      {other ? (
        <p>
          {t.receivedRating}: {other.stars}/5 {other.comment}
        </p>
      ) : (
        <p>{t.hiddenRating}</p>
      )}
      {formShown && (
        <form onSubmit={(event) => void submit(event)}>
          <h4>{t.rate}</h4>
          <fieldset>
            <legend>{t.stars}</legend>
            {STARS.map((value) => (
              <label key={value}>
                <input
                  type="radio"
                  name={`job-stars-${job.id}`}
                  value={value}
                  required
                  checked={stars === value}
                  disabled={area.busy}
                  onChange={() => setStars(value)}
                />
                {value}
              </label>
            ))}
          </fieldset>
          <Field label={t.comment} wide>
            <textarea
              maxLength={COMMENT_MAX}
              value={comment}
              disabled={area.busy}
              onChange={(event) => setComment(event.target.value)}
            />
          </Field>
          <button type="submit" disabled={blocked}>
            {t.submitRating}
          </button>
        </form>
      )}
      {!formShown && !own && <p>{t.reviewUnavailable}</p>}
    </section>
  );
}

export default ReviewPanel;
