import { ScreenPlaceholder } from '../../components/ScreenPlaceholder';

export type ToolsMode = 'camera' | 'film' | 'lens';

export interface ToolsScreenProps {
  mode: ToolsMode;
  onExit: () => void;
}

const TITLES: Record<ToolsMode, string> = {
  camera: 'Camera manager',
  film: 'Film manager',
  lens: 'Lens manager',
};

export function ToolsScreen({ mode }: ToolsScreenProps) {
  return <ScreenPlaceholder name={TITLES[mode]} />;
}
