import { act } from '@testing-library/react';
import type * as Client from 'react-dom/client';

// The page proper makes its root itself, with no handle to unmount it by. A
// test file that starts it mocks the client with `recordingClient`, so that
// the roots are kept as made and `unmountPageRoots` stops what a test drew
// rather than letting it run on into the next test, or past the file's end:
//   vi.mock('react-dom/client', async (original) => (await import('../test/pageRoots')).recordingClient(await original()));
const roots: Client.Root[] = [];

export function recordingClient(client: typeof Client): typeof Client {
  return {
    ...client,
    createRoot: (...args: Parameters<typeof client.createRoot>) => {
      const root = client.createRoot(...args);
      roots.push(root);
      return root;
    },
  };
}

export function unmountPageRoots(): void {
  act(() => roots.splice(0).forEach((root) => root.unmount()));
}
