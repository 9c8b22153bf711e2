import { createRoot } from 'react-dom/client';
import { App } from './App';
import './fonts';
import './styles.css';
import { installExternalRoutes } from './providers/install';

// A desktop application has no browser context menu.
document.addEventListener('contextmenu', (e) => e.preventDefault());

installExternalRoutes();

createRoot(document.getElementById('root')!).render(<App />);
