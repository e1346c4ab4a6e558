/**
 * The booked listing's cargo photos while the job is active: up to four, each downloaded from the
 * cargo bucket into a temporary object address that is released when the job changes or the panel
 * goes away (also for a download that finishes after that). Failures show nothing.
 */
import { useEffect, useState } from 'react';
import { useAccountEnvironment } from '../account/environment';
import { jobPhotoTexts } from '../i18n/job-detail-texts';
import type { UiLanguage } from '../i18n/language';
import { callRpc } from '../shell/backend';

export const JOB_PHOTO_LIMIT = 4;
export const CARGO_BUCKET = 'lornav-cargo';

export interface JobPhotosProps {
  jobId: string;
  active: boolean;
  language: UiLanguage;
}

interface PhotoRow {
  id: string;
  path: string;
}

export function JobPhotos({ jobId, active, language }: JobPhotosProps) {
  const { client } = useAccountEnvironment();
  const t = jobPhotoTexts[language];
  const [loaded, setLoaded] = useState<{ jobId: string; urls: string[] }>({ jobId: '', urls: [] });

  useEffect(() => {
    if (!active || !client) return undefined;
    let live = true;
    const made: string[] = [];
    const bucket = client.storage.from(CARGO_BUCKET);
    void (async () => {
      let rows: PhotoRow[];
      try {
        const answer = await callRpc<unknown>('lq_job_photos', { p_job: jobId }, client);
        rows = Array.isArray(answer) ? (answer as PhotoRow[]) : [];
      } catch {
        return;
      }
      const paths = rows
        .slice(0, JOB_PHOTO_LIMIT)
        .map((row) => row.path)
        .filter((path): path is string => typeof path === 'string' && path !== '');
      const downloaded = await Promise.all(
        paths.map(async (path) => {
          try {
            const { data, error } = await bucket.download(path);
            if (error || !data) return null;
            const url = URL.createObjectURL(data);
            if (!live) {
              URL.revokeObjectURL(url);
              return null;
            }
            made.push(url);
            return url;
          } catch {
            return null;
          }
        }),
      );
      if (live) {
        setLoaded({ jobId, urls: downloaded.filter((url): url is string => url !== null) });
      }
    })();
    return () => {
      live = false;
      for (const url of made) URL.revokeObjectURL(url);
    };
  }, [client, jobId, active]);

  // Addresses of another job (already released) are never shown.
  const urls = active && loaded.jobId === jobId ? loaded.urls : [];
  if (urls.length === 0) return null;
  return (
    <section className="job-panel job-photos" aria-label={t.title}>
      <h3>{t.title}</h3>
      <div className="job-photo-grid">
        {urls.map((url, index) => (
          <img
            key={url}
            src={url}
            alt={`${t.image} ${index + 1}`}
            loading="lazy"
            decoding="async"
          />
        ))}
      </div>
    </section>
  );
}
