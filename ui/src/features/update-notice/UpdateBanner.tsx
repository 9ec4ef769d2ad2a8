import { ScreenPlaceholder } from '../../components/ScreenPlaceholder';
import type { UpdateCheckResult } from '../../types/backend';

export interface UpdateBannerProps {
  result: UpdateCheckResult;
  canInstallNow: boolean;
  installHint: string;
  onInstallerOpened: () => void;
  onDismiss: () => void;
  onSkip: (version: string) => void;
}

export function UpdateBanner(_props: UpdateBannerProps) {
  return <ScreenPlaceholder name="Update notice" />;
}
