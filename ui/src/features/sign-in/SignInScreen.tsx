// The sign-in and registration forms. The root shows this screen in place of
// the batch wizard until the user is signed in and takes over on success.
import { useLayoutEffect, useRef, useState, type FormEvent } from 'react';
import { openUrl, register, signIn } from '../../lib/commands';
import { errorMessage } from '../../lib/errors';
import { artwork } from '../../lib/artwork';
import { SIGN_IN_PAGE_URL } from '../../lib/site';
import { validateSignIn, type SignInFields, type SignInMode } from './validation';

export interface SignInScreenProps {
  /** Shown above the form, e.g. why the user was signed out. */
  notice: string | null;
  onSignedIn: () => void;
}

interface FieldProps {
  label: string;
  name: keyof SignInFields;
  type?: 'text' | 'email' | 'password';
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  autoComplete: string;
  autoFocus?: boolean;
}

function Field({ label, name, type = 'text', value, onChange, placeholder, autoComplete, autoFocus }: FieldProps) {
  const ref = useRef<HTMLInputElement>(null);
  const secret = type === 'password';
  // React mirrors a controlled input's value into its "value" attribute,
  // where the markup and attribute selectors can read it. A password is
  // handed to the field as its live value only, never as an attribute.
  useLayoutEffect(() => {
    if (secret && ref.current && ref.current.value !== value) ref.current.value = value;
  }, [secret, value]);
  return (
    <label className="signin-field">
      {label}
      <input
        ref={ref}
        type={type}
        name={name}
        autoFocus={autoFocus}
        placeholder={placeholder}
        autoComplete={autoComplete}
        {...(secret ? {} : { value })}
        onChange={(e) => onChange(e.target.value)}
      />
    </label>
  );
}

export const SIGN_IN_FAILED = 'Sign-in failed. Please try again.';

const EMPTY_FIELDS: SignInFields = { email: '', password: '', confirmation: '', firstName: '', lastName: '' };

export function SignInScreen({ notice, onSignedIn }: SignInScreenProps) {
  const [mode, setMode] = useState<SignInMode>('signin');
  const [fields, setFields] = useState<SignInFields>(EMPTY_FIELDS);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const registering = mode === 'register';

  const bind = (key: keyof SignInFields) => ({
    value: fields[key],
    onChange: (value: string) => setFields((f) => ({ ...f, [key]: value })),
  });

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (busy) return;
    setError(null);
    const problem = validateSignIn(mode, fields);
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    try {
      // Sent exactly as typed: the back end trims what it must.
      const result = registering
        ? await register(fields.email, fields.password, fields.firstName, fields.lastName)
        : await signIn(fields.email, fields.password);
      if (result?.status === 'ok') {
        onSignedIn();
      } else {
        setError(result?.message || SIGN_IN_FAILED);
      }
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  };

  const switchTo = (next: SignInMode) => {
    setMode(next);
    setError(null);
  };

  const submitLabel = registering
    ? busy
      ? 'Creating account…'
      : 'Create account'
    : busy
      ? 'Signing in…'
      : 'Sign in';

  return (
    <div id="signin-root" className="signin-root">
      <div className="signin-card">
        <div className="signin-header">
          <img className="signin-icon" src={artwork.license} alt="" />
          <h1 className="signin-title">{registering ? 'Create your Kelvra account' : 'Sign in to Kelvra'}</h1>
          <p className="signin-subtitle">
            Your Kelvra account keeps your presets in sync between the desktop app and the Lightroom plugin.
          </p>
        </div>
        {notice && <div className="signin-notice">{notice}</div>}
        <form className="signin-form" onSubmit={(e) => void submit(e)} noValidate>
          {registering && (
            <div className="signin-row">
              <Field label="First name" name="firstName" autoFocus placeholder="Ansel" autoComplete="given-name" {...bind('firstName')} />
              <Field label="Last name" name="lastName" placeholder="Adams" autoComplete="family-name" {...bind('lastName')} />
            </div>
          )}
          <Field
            label="Email"
            name="email"
            type="email"
            autoFocus={!registering}
            placeholder="you@example.com"
            autoComplete="username"
            {...bind('email')}
          />
          <Field
            label="Password"
            name="password"
            type="password"
            placeholder={registering ? 'At least 8 characters' : '••••••••'}
            autoComplete={registering ? 'new-password' : 'current-password'}
            {...bind('password')}
          />
          {registering && (
            <Field label="Confirm password" name="confirmation" type="password" autoComplete="new-password" {...bind('confirmation')} />
          )}
          {error && (
            <div className="signin-error" role="alert">
              {error}
            </div>
          )}
          <button type="submit" className="signin-btn signin-btn--primary signin-btn--block" disabled={busy}>
            {submitLabel}
          </button>
        </form>
        <div className="signin-footer">
          {registering ? (
            <>
              <span>Already have an account?</span>
              <button type="button" className="signin-link" onClick={() => switchTo('signin')}>
                Sign in
              </button>
            </>
          ) : (
            <>
              <span>New to Kelvra?</span>
              <button type="button" className="signin-link" onClick={() => switchTo('register')}>
                Create an account
              </button>
              <span className="signin-dot">·</span>
              <button
                type="button"
                className="signin-link"
                onClick={() => openUrl(SIGN_IN_PAGE_URL).catch((e) => console.error('Failed to open link:', e))}
              >
                Forgot password?
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
