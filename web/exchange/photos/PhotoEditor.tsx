import { useEffect, useRef, useState, type ChangeEvent } from 'react';
import { MAX_LISTING_PHOTOS, type Listing, type ListingPhoto } from '../../domain';
import type { UiLanguage } from '../../i18n/language';
import { PhotoGallery } from './PhotoGallery';
import { photoCopy } from '../../i18n/photo-texts';
import { PHOTO_TYPES } from '../../shell/photos';
import { preparePhoto, type PhotoJob } from '../../shell/photos';
import './photos.css';

export interface PhotoEditorProps {
  /** The local draft whose photos are edited. */
  listing: Listing;
  language: UiLanguage;
  /** A workspace write is running. */
  busy: boolean;
  /**
   * Saves the draft with its new photo list (the caller issues the draft's save with the draft's
   * version); true when it was stored. A failed save is reported by the caller.
   */
  onChange: (listing: Listing) => Promise<boolean>;
}

/**
 * The photo section of a local draft: the strip with remove buttons and an "Add photo" button
 * that prepares one chosen file at a time and saves the draft with the photo appended.
 */
export function PhotoEditor({ listing, language, busy, onChange }: PhotoEditorProps) {
  const texts = photoCopy[language];
  const chooser = useRef<HTMLInputElement>(null);
  const job = useRef<PhotoJob | null>(null);
  // Set synchronously so that a second choice or click before the next render is dropped.
  const running = useRef(false);
  const [preparing, setPreparing] = useState(false);
  const [failed, setFailed] = useState(false);

  useEffect(() => () => job.current?.cancel(), []);

  const full = listing.photos.length >= MAX_LISTING_PHOTOS;
  const locked = busy || preparing || listing.archived;

  async function save(photos: ListingPhoto[]) {
    try {
      await onChange({ ...listing, photos });
    } catch {
      // The caller shows why a save failed; the draft keeps its photos as they were.
    }
  }

  async function choose(event: ChangeEvent<HTMLInputElement>) {
    const file = event.currentTarget.files?.[0];
    // Emptied at once, so that choosing the same file again is a new choice.
    event.currentTarget.value = '';
    if (!file || running.current || busy || listing.archived) return;
    if (listing.photos.length >= MAX_LISTING_PHOTOS) return;
    running.current = true;
    setFailed(false);
    setPreparing(true);
    const current = preparePhoto(file);
    job.current = current;
    let photo: ListingPhoto | null = null;
    try {
      photo = await current.promise;
    } catch (error) {
      // Leaving the page cancels the preparation; there is nobody left to tell.
      if (!(error instanceof Error && error.message === 'photo_cancelled')) setFailed(true);
    }
    job.current = null;
    try {
      if (photo) await save([...listing.photos, photo]);
    } finally {
      running.current = false;
      setPreparing(false);
    }
  }

  async function remove(photoId: string) {
    if (running.current || busy || listing.archived) return;
    running.current = true;
    try {
      await save(listing.photos.filter((photo) => photo.id !== photoId));
    } finally {
      running.current = false;
    }
  }

  return (
    <section className="photo-editor">
      <h3>{texts.title}</h3>
      <p className="hint">{texts.help}</p>
      {failed && (
        <p className="error" role="alert">
          {texts.error}
        </p>
      )}
      {listing.photos.length === 0 && <p className="empty">{texts.empty}</p>}
      <PhotoGallery
        photos={listing.photos}
        language={language}
        onRemove={(photoId) => void remove(photoId)}
        disabled={locked}
      />
      <input
        ref={chooser}
        type="file"
        accept={PHOTO_TYPES.join(',')}
        hidden
        aria-label={texts.add}
        onChange={(event) => void choose(event)}
      />
      <button type="button" disabled={locked || full} onClick={() => chooser.current?.click()}>
        {preparing ? texts.processing : texts.add}
      </button>
    </section>
  );
}
