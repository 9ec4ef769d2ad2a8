import { createRoot } from 'react-dom/client';
import '@fontsource/lato/400.css';

function App() {
  return <h1>Kelvra Helper</h1>;
}

createRoot(document.getElementById('root')!).render(<App />);
