import type { ListingPhoto } from '../../domain';
import type { UiLanguage } from '../../i18n/language';
import { photoCopy } from '../../i18n/photo-texts';
import './photos.css';

export interface PhotoGalleryProps {
  photos: readonly ListingPhoto[];
  language: UiLanguage;
  /** Given when photos may be removed: called with the photo's id. */
  onRemove?: (photoId: string) => void;
  /** Disables the remove buttons while an action runs. */
  disabled?: boolean;
}

/**
 * The photo strip: each photo in order, linked to itself for download as `cargo-<id>.jpg`, with
 * a remove button when the caller allows removing.
 */
export function PhotoGallery({ photos, language, onRemove, disabled = false }: PhotoGalleryProps) {
  const texts = photoCopy[language];
  if (photos.length === 0) return null;
  return (
    <div className="photo-gallery">
      {photos.map((photo, index) => {
        const label = `${texts.alt} ${index + 1}`;
        return (
          <figure key={photo.id}>
            <a href={photo.dataUrl} download={`cargo-${photo.id}.jpg`} aria-label={label}>
              <img
                src={photo.dataUrl}
                alt={label}
                width={photo.width}
                height={photo.height}
                loading="lazy"
                decoding="async"
              />
            </a>
            {onRemove && (
              <button type="button" disabled={disabled} onClick={() => onRemove(photo.id)}>
                {`${texts.remove} ${index + 1}`}
              </button>
            )}
          </figure>
        );
      })}
    </div>
  );
}
