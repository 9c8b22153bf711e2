import { useEffect, useState } from 'react';
import { invoke } from './ipc';

export function App() {
  const [status, setStatus] = useState<string>('…');
  useEffect(() => {
    invoke<unknown>('get_shell_status')
      .then((s) => setStatus(JSON.stringify(s)))
      .catch((e) => setStatus(`error: ${String(e)}`));
  }, []);
  return (
    <main className="app">
      <h1>Zarn Vantor</h1>
      <p>
        Shell status: <code id="shell-status">{status}</code>
      </p>
    </main>
  );
}
