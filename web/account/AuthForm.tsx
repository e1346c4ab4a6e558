/**
 * The sign-in, sign-up, password reset and new-password form, with the Google block above the
 * first two.
 */
import { useState, type FormEvent } from 'react';
import { passwordLimits, passwordsWithinLimits, type AuthMode } from './auth';
import type { AccountTexts } from './texts';

export interface AuthSubmission {
  mode: AuthMode;
  email: string;
  password: string;
  confirm: string;
}

export interface AuthFormProps {
  t: AccountTexts;
  mode: AuthMode;
  busy: boolean;
  connected: boolean;
  email: string;
  pendingInvite: boolean;
  onMode: (mode: AuthMode) => void;
  onSubmit: (submission: AuthSubmission) => void;
  onGoogle: () => void;
}

const HEADINGS = {
  login: 'login',
  signup: 'signup',
  reset: 'reset',
  recovery: 'newPassword',
} as const;
const SUBMITS = {
  login: 'login',
  signup: 'signup',
  reset: 'sendReset',
  recovery: 'newPassword',
} as const;

export function AuthForm(props: AuthFormProps) {
  const { t, mode, busy, connected } = props;
  const [email, setEmail] = useState(props.email);
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const limits = passwordLimits(mode);
  const needsConfirm = mode === 'signup' || mode === 'recovery';
  const disabled = busy || !connected;

  function submit(event: FormEvent) {
    event.preventDefault();
    if (disabled || !passwordsWithinLimits(mode, password, confirm)) return;
    props.onSubmit({ mode, email: email.trim(), password, confirm });
  }

  return (
    <section className="auth-form">
      {props.pendingInvite && <p className="hint">{t.pendingInviteHint}</p>}
      <h2>{t[HEADINGS[mode]]}</h2>
      {(mode === 'login' || mode === 'signup') && (
        <div className="google-block">
          <button type="button" disabled={disabled} onClick={props.onGoogle}>
            {t.googleSignIn}
          </button>
          <p className="hint">{t.googleHelp}</p>
          <a href="#/home">{t.demoLink}</a>
          <p className="divider">{t.orEmail}</p>
        </div>
      )}
      <form onSubmit={submit}>
        <label>
          {t.email}
          <input
            name="email"
            type="email"
            required={mode !== 'recovery'}
            disabled={mode === 'recovery'}
            value={email}
            onChange={(event) => setEmail(event.currentTarget.value)}
          />
        </label>
        {mode !== 'reset' && (
          <label>
            {t.password}
            <input
              name="password"
              type="password"
              required
              minLength={limits.min}
              maxLength={limits.max}
              autoComplete={mode === 'login' ? 'current-password' : 'new-password'}
              value={password}
              onChange={(event) => setPassword(event.currentTarget.value)}
            />
          </label>
        )}
        {mode !== 'reset' && mode !== 'login' && <small>{t.passwordHelp}</small>}
        {needsConfirm && (
          <label>
            {t.confirm}
            <input
              name="confirm"
              type="password"
              required
              minLength={12}
              maxLength={128}
              autoComplete="new-password"
              value={confirm}
              onChange={(event) => setConfirm(event.currentTarget.value)}
            />
          </label>
        )}
        <button type="submit" disabled={disabled}>
          {busy ? t.busy : t[SUBMITS[mode]]}
        </button>
      </form>
      {mode !== 'recovery' && (
        <p className="auth-switch">
          {(['login', 'signup', 'reset'] as const)
            .filter((other) => other !== mode)
            .map((other) => (
              <button
                key={other}
                type="button"
                className="text"
                onClick={() => props.onMode(other)}
              >
                {t[other]}
              </button>
            ))}
        </p>
      )}
    </section>
  );
}
