import { createRoot } from 'react-dom/client';
import './styles/index.css';
import { AppRoot } from './app/AppRoot';
import { installExternalLinks } from './lib/links';
import { installTextFieldHygiene } from './lib/text-hygiene';

installTextFieldHygiene(document);
installExternalLinks(document);

createRoot(document.getElementById('root')!).render(<AppRoot />);
