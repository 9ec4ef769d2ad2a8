import { createRoot } from 'react-dom/client';
import './styles/index.css';
import { AppRoot } from './app/AppRoot';
import { listenForManifestPath } from './app/manifest-path-listener';
import { installExternalLinks } from './lib/links';
import { installTextFieldHygiene } from './lib/text-hygiene';

// Before the first render: the shell hands an event that went out before
// anyone listened to the first listener of its name, and the batch loads
// from it instead of waiting for the first poll.
listenForManifestPath();
installTextFieldHygiene(document);
installExternalLinks(document);

createRoot(document.getElementById('root')!).render(<AppRoot />);
