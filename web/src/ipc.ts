// The bridge the window shell injects into the page.
export interface IpcBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  on(name: string, fn: (payload: unknown) => void): () => void;
  ready(): void;
}

declare global {
  interface Window {
    __ipc?: IpcBridge;
  }
}

export function bridge(): IpcBridge | undefined {
  return window.__ipc;
}

export async function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) throw new Error('IPC bridge is not available');
  return (await b.invoke(name, args)) as T;
}
