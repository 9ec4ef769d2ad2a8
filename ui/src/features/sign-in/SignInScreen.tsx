import { ScreenPlaceholder } from '../../components/ScreenPlaceholder';

export interface SignInScreenProps {
  /** Shown above the form, e.g. why the user was signed out. */
  notice: string | null;
  onSignedIn: () => void;
}

export function SignInScreen(_props: SignInScreenProps) {
  return <ScreenPlaceholder name="Sign-in screen" />;
}
