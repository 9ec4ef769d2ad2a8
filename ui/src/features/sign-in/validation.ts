// What the sign-in screen checks before it sends anything. Only the first
// problem is reported.

export type SignInMode = 'signin' | 'register';

export interface SignInFields {
  email: string;
  password: string;
  confirmation: string;
  firstName: string;
  lastName: string;
}

export const MIN_PASSWORD_LENGTH = 8;

export function validateSignIn(mode: SignInMode, f: SignInFields): string | null {
  if (f.email.trim() === '' || f.password === '') return 'Enter your email and password.';
  if (mode === 'register') {
    if (f.firstName.trim() === '') return 'Enter your first name.';
    // Counted in characters, not UTF-16 units.
    if ([...f.password].length < MIN_PASSWORD_LENGTH) return 'Password must be at least 8 characters.';
    if (f.confirmation !== f.password) return 'Passwords do not match.';
  }
  return null;
}
