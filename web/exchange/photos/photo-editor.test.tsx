import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { validateListing, type Listing, type ListingPhoto } from '../../domain';
import { sampleListing, SAMPLE_PHOTO_DATA } from '../../domain/workspace-fixtures';
import { PhotoEditor, PhotoGallery } from './index';
import { preparePhoto, type PhotoJob } from '../../shell/photos/prepare-photo';

vi.mock('../../shell/photos/prepare-photo', () => ({ preparePhoto: vi.fn() }));

const prepare = vi.mocked(preparePhoto);

function photo(id: string): ListingPhoto {
  return { id, dataUrl: SAMPLE_PHOTO_DATA, width: 4, height: 3 };
}

function draft(photoCount: number, archived = false): Listing {
  const photos = Array.from({ length: photoCount }, (_, index) => photo(`p${index + 1}`));
  return { ...validateListing(sampleListing()), photos, archived };
}

/** A preparation the test settles by hand. */
function pendingJob() {
  let settle: { resolve: (photo: ListingPhoto) => void; reject: (error: Error) => void } = {
    resolve: () => undefined,
    reject: () => undefined,
  };
  const promise = new Promise<ListingPhoto>((resolve, reject) => {
    settle = { resolve, reject };
  });
  const job: PhotoJob = {
    promise,
    cancel: vi.fn(() => settle.reject(new Error('photo_cancelled'))),
  };
  prepare.mockReturnValueOnce(job);
  return { job, ...settle };
}

function chooser(container: HTMLElement): HTMLInputElement {
  return container.querySelector<HTMLInputElement>('input[type="file"]')!;
}

function choose(
  input: HTMLInputElement,
  file = new File(['x'], 'cargo.jpg', { type: 'image/jpeg' }),
) {
  // jsdom keeps `files` read-only; the editor reads it and then empties the value.
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  fireEvent.change(input);
}

beforeEach(() => prepare.mockReset());

describe('PhotoEditor', () => {
  it('prepares a chosen photo and saves the draft with it appended', async () => {
    const onChange = vi.fn(async () => true);
    const listing = draft(1);
    const { container } = render(
      <PhotoEditor listing={listing} language="en" busy={false} onChange={onChange} />,
    );
    const pending = pendingJob();
    const input = chooser(container);
    // A chosen file leaves its name in the value; the editor must empty it.
    const emptied = vi.fn();
    Object.defineProperty(input, 'value', {
      configurable: true,
      get: () => 'C:\\fakepath\\cargo.jpg',
      set: emptied,
    });
    choose(input);
    expect(emptied).toHaveBeenCalledWith('');
    expect(screen.getByRole('button', { name: 'Preparing photo…' })).toBeDisabled();
    await act(async () => pending.resolve(photo('new')));
    expect(onChange).toHaveBeenCalledWith({
      ...listing,
      photos: [...listing.photos, photo('new')],
    });
    expect(screen.getByRole('button', { name: 'Add photo' })).toBeEnabled();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each(['photo_failed', 'photo_timeout'])(
    'shows the error text on %s and saves nothing',
    async (code) => {
      const onChange = vi.fn(async () => true);
      const { container } = render(
        <PhotoEditor listing={draft(0)} language="en" busy={false} onChange={onChange} />,
      );
      const pending = pendingJob();
      choose(chooser(container));
      await act(async () => pending.reject(new Error(code)));
      expect(screen.getByRole('alert')).toHaveTextContent(
        'Photo could not be processed. Choose JPG, PNG or WebP up to 8 MB.',
      );
      expect(onChange).not.toHaveBeenCalled();

      // The next choice clears the error line.
      const next = pendingJob();
      choose(chooser(container));
      expect(screen.queryByRole('alert')).toBeNull();
      await act(async () => next.resolve(photo('again')));
      expect(onChange).toHaveBeenCalledTimes(1);
    },
  );

  it.each([
    ['a fifth photo', draft(4), false],
    ['a photo while the workspace is busy', draft(1), true],
    ['a photo on an archived draft', draft(1, true), false],
  ])('refuses %s', (_case, listing, busy) => {
    const onChange = vi.fn(async () => true);
    const { container } = render(
      <PhotoEditor listing={listing} language="en" busy={busy} onChange={onChange} />,
    );
    expect(screen.getByRole('button', { name: 'Add photo' })).toBeDisabled();
    choose(chooser(container));
    expect(prepare).not.toHaveBeenCalled();
    expect(onChange).not.toHaveBeenCalled();
  });

  it('ignores a second choice while a photo is being prepared', async () => {
    const { container } = render(
      <PhotoEditor listing={draft(0)} language="en" busy={false} onChange={async () => true} />,
    );
    const pending = pendingJob();
    choose(chooser(container));
    choose(chooser(container));
    expect(prepare).toHaveBeenCalledTimes(1);
    await act(async () => pending.resolve(photo('one')));
  });

  it('removes a photo by saving the draft without it', async () => {
    const onChange = vi.fn(async () => true);
    const listing = draft(3);
    render(<PhotoEditor listing={listing} language="en" busy={false} onChange={onChange} />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Remove photo 2' })));
    expect(onChange).toHaveBeenCalledWith({
      ...listing,
      photos: [listing.photos[0], listing.photos[2]],
    });
  });

  it.each([
    ['busy', draft(2), true],
    ['archived', draft(2, true), false],
  ])('offers no removal while %s', (_case, listing, busy) => {
    render(<PhotoEditor listing={listing} language="en" busy={busy} onChange={async () => true} />);
    for (const button of screen.getAllByRole('button', { name: /^Remove photo/ })) {
      expect(button).toBeDisabled();
    }
  });

  it('shows the empty text only without photos', () => {
    const { rerender } = render(
      <PhotoEditor listing={draft(0)} language="en" busy={false} onChange={async () => true} />,
    );
    expect(screen.getByText('Add a photo to show the cargo or available space.')).toBeVisible();
    rerender(
      <PhotoEditor listing={draft(1)} language="en" busy={false} onChange={async () => true} />,
    );
    expect(screen.queryByText('Add a photo to show the cargo or available space.')).toBeNull();
  });

  it('cancels a running preparation when it leaves the page', () => {
    const { container, unmount } = render(
      <PhotoEditor listing={draft(0)} language="en" busy={false} onChange={async () => true} />,
    );
    const pending = pendingJob();
    choose(chooser(container));
    unmount();
    expect(pending.job.cancel).toHaveBeenCalledTimes(1);
  });

  it('limits the file chooser to the accepted types', () => {
    const { container } = render(
      <PhotoEditor listing={draft(0)} language="de" busy={false} onChange={async () => true} />,
    );
    expect(chooser(container)).toHaveAttribute('accept', 'image/jpeg,image/png,image/webp');
    expect(screen.getByRole('button', { name: 'Foto hinzufügen' })).toBeEnabled();
  });
});

describe('PhotoGallery', () => {
  it('links each photo for download and labels it by position', () => {
    const photos = [photo('a1'), photo('b2')];
    render(<PhotoGallery photos={photos} language="en" />);
    const links = screen.getAllByRole('link');
    expect(links.map((link) => link.getAttribute('download'))).toEqual([
      'cargo-a1.jpg',
      'cargo-b2.jpg',
    ]);
    expect(links[1]).toHaveAttribute('aria-label', 'Cargo photo 2');
    const image = screen.getByAltText('Cargo photo 1');
    expect(image).toHaveAttribute('loading', 'lazy');
    expect(image).toHaveAttribute('width', '4');
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('calls back with the id of the removed photo', () => {
    const onRemove = vi.fn();
    render(<PhotoGallery photos={[photo('a1'), photo('b2')]} language="en" onRemove={onRemove} />);
    fireEvent.click(screen.getByRole('button', { name: 'Remove photo 2' }));
    expect(onRemove).toHaveBeenCalledWith('b2');
  });
});
