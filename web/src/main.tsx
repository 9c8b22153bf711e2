import { createRoot } from 'react-dom/client';
import { App } from './App';
import { bridge } from './ipc';
import './styles.css';

createRoot(document.getElementById('root')!).render(<App />);
document.body.dataset.ready = '1';
bridge()?.ready();
