/**
 * The member profile: the card's loader and the owner's editor of portrait and description. The
 * portrait and the card themselves are drawn by MemberCard.tsx and exported from here as well.
 */
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { preparePhoto, type PhotoJob } from '../shell/photos';
import type { UiLanguage } from '../i18n/language';
import { isPermanentBackendError } from '../shell/backend';
import { useAccountEnvironment } from './environment';
import { MemberCard, MemberIdentity } from './MemberCard';
import { memberProfileTexts } from './member-texts';
import {
  AVATAR_QUALITY,
  AVATAR_SIDE,
  MAX_AVATAR_URL,
  MAX_BIO,
  avatarPlacement,
  savedCompletion,
  type MemberProfileData,
} from './member-profile';

export { MemberCard, MemberIdentity } from './MemberCard';
export type { MemberCardProps, MemberIdentityProps } from './MemberCard';

async function readProfile(
  call: (name: string, params: object) => Promise<unknown>,
  orgId: string,
): Promise<MemberProfileData> {
  const data = await call('lq_member_profile', { p_org: orgId });
  if (data === null || typeof data !== 'object' || Array.isArray(data)) {
    throw new Error('invalid_profile');
  }
  return data as MemberProfileData;
}

function useRpc() {
  const { client } = useAccountEnvironment();
  return async (name: string, params: object): Promise<unknown> => {
    if (!client) throw new Error('cloud_not_connected');
    const { data, error } = await client.rpc(name, params);
    if (error) throw error;
    return data;
  };
}

export interface MemberProfileCardProps {
  orgId: string;
  language: UiLanguage;
  name?: string;
}

/** What the card loader has: nothing yet, the profile, a refusal, or a failed load. */
type CardState =
  | { status: 'loading' }
  | { status: 'loaded'; data: MemberProfileData }
  | { status: 'refused' }
  | { status: 'failed' };

function ProfileCardLoader({ orgId, language, name = '' }: MemberProfileCardProps) {
  const rpc = useRpc();
  const t = memberProfileTexts[language];
  const [attempt, setAttempt] = useState(0);
  const [state, setState] = useState<CardState>({ status: 'loading' });
  useEffect(() => {
    let live = true;
    readProfile(rpc, orgId).then(
      (data) => live && setState({ status: 'loaded', data }),
      // The backend refused this reader or this organisation: asking again gives the same
      // answer, so the card says the profile is not available instead of blaming the connection.
      (error: unknown) =>
        live && setState({ status: isPermanentBackendError(error) ? 'refused' : 'failed' }),
    );
    return () => {
      live = false;
    };
    // The loader reads again only for another organisation or a retry.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [orgId, attempt]);
  if (state.status === 'loaded') return <MemberCard data={state.data} language={language} />;
  return (
    <div className="member-card">
      {name && <MemberIdentity name={name} />}
      {state.status === 'failed' ? (
        <p role="alert">
          {t.failure}{' '}
          <button
            type="button"
            onClick={() => {
              setState({ status: 'loading' });
              setAttempt((value) => value + 1);
            }}
          >
            {t.retry}
          </button>
        </p>
      ) : (
        <p>{state.status === 'refused' ? t.unavailable : t.loading}</p>
      )}
    </div>
  );
}

/** The card of another organisation, loaded by its id. */
export function MemberProfileCard(props: MemberProfileCardProps) {
  return <ProfileCardLoader key={props.orgId} {...props} />;
}

/** Draws a photo's data URL on the white avatar square and encodes it as a small JPEG. */
async function drawAvatar(dataUrl: string): Promise<string> {
  const picture = new Image();
  picture.src = dataUrl;
  try {
    await picture.decode();
    const canvas = document.createElement('canvas');
    canvas.width = AVATAR_SIDE;
    canvas.height = AVATAR_SIDE;
    const context = canvas.getContext('2d');
    if (!context) throw new Error('photo_failed');
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, AVATAR_SIDE, AVATAR_SIDE);
    const place = avatarPlacement(picture.naturalWidth, picture.naturalHeight);
    context.drawImage(picture, place.x, place.y, place.width, place.height);
    const avatar = canvas.toDataURL('image/jpeg', AVATAR_QUALITY);
    if (avatar.length > MAX_AVATAR_URL) throw new Error('avatar_too_large');
    return avatar;
  } finally {
    picture.src = '';
  }
}

export interface MemberProfileEditorProps {
  orgId: string;
  language: UiLanguage;
  canEdit: boolean;
}

function ProfileEditor({ orgId, language, canEdit }: MemberProfileEditorProps) {
  const rpc = useRpc();
  const t = memberProfileTexts[language];
  const [attempt, setAttempt] = useState(0);
  const [profile, setProfile] = useState<MemberProfileData | null>(null);
  const [avatar, setAvatar] = useState('');
  const [bio, setBio] = useState('');
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState(false);
  const [failed, setFailed] = useState(false);
  const job = useRef<PhotoJob | null>(null);

  useEffect(() => {
    let live = true;
    readProfile(rpc, orgId).then(
      (data) => {
        if (!live) return;
        setProfile(data);
        setAvatar(data.avatar ?? '');
        setBio(data.bio ?? '');
      },
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [orgId, attempt]);

  useEffect(() => () => job.current?.cancel(), []);

  async function choosePhoto(file: File) {
    setBusy(true);
    setSaved(false);
    setFailed(false);
    const running = preparePhoto(file);
    job.current = running;
    try {
      const photo = await running.promise;
      setAvatar(await drawAvatar(photo.dataUrl));
    } catch {
      setFailed(true);
    } finally {
      job.current = null;
      setBusy(false);
    }
  }

  async function save(event: FormEvent) {
    event.preventDefault();
    if (!profile || busy) return;
    setBusy(true);
    setSaved(false);
    setFailed(false);
    try {
      const version = (await rpc('lq_save_member_profile', {
        p_org: orgId,
        p_avatar: avatar,
        p_bio: bio,
        p_version: profile.version,
      })) as number;
      setProfile({
        ...profile,
        avatar,
        bio: bio.trim(),
        version,
        completion: savedCompletion(avatar, bio),
      });
      setSaved(true);
    } catch {
      setFailed(true);
    } finally {
      setBusy(false);
    }
  }

  return (
    <section className="member-profile-editor">
      <h2>{t.title}</h2>
      {profile && <MemberCard data={profile} language={language} />}
      {!profile && !failed && <p>{t.loading}</p>}
      <p className="hint">{t.privacy}</p>
      {!canEdit && <p>{t.readonly}</p>}
      {canEdit && profile && (
        <form onSubmit={save}>
          <fieldset disabled={busy}>
            <label>
              {t.photo}
              <input
                type="file"
                accept="image/jpeg,image/png,image/webp"
                onChange={(event) => {
                  const file = event.currentTarget.files?.[0];
                  event.currentTarget.value = '';
                  if (file) void choosePhoto(file);
                }}
              />
            </label>
            <p className="hint">{t.help}</p>
            {avatar && (
              <p>
                <img src={avatar} alt={t.photo} width={80} height={80} />
                <button
                  type="button"
                  onClick={() => {
                    setAvatar('');
                    setSaved(false);
                  }}
                >
                  {t.remove}
                </button>
              </p>
            )}
            <label>
              {t.bio}
              <textarea
                rows={3}
                maxLength={MAX_BIO}
                value={bio}
                onChange={(event) => {
                  setBio(event.currentTarget.value);
                  setSaved(false);
                }}
              />
            </label>
            <ul className="hint">
              {!avatar && <li>{t.missingPhoto}</li>}
              {!bio.trim() && <li>{t.missingBio}</li>}
            </ul>
            <button type="submit">{busy ? t.loading : t.save}</button>
          </fieldset>
        </form>
      )}
      {saved && <p role="status">{t.saved}</p>}
      {failed && <p role="alert">{t.failure}</p>}
      <button
        type="button"
        disabled={busy}
        onClick={() => {
          setSaved(false);
          setFailed(false);
          setAttempt((value) => value + 1);
        }}
      >
        {t.retry}
      </button>
    </section>
  );
}

/** The owner's editor of portrait and description; others see the card only. */
export function MemberProfileEditor(props: MemberProfileEditorProps) {
  return <ProfileEditor key={props.orgId} {...props} />;
}
