// What every stand-in shares: it listens on a real address inside the
// journey's private network, keeps its open connections, and on stop ends
// them at once (a held or stalled answer would keep close() waiting forever).
export class StandInServer {
  constructor() {
    this.server = null;
    this.sockets = new Set();
  }

  // Listens with `server` on host:port; `event` names the server's event for a
  // new connection (TLS servers: 'secureConnection').
  async listen(server, port, host = '127.0.0.1', event = 'connection') {
    this.server = server;
    server.on(event, (s) => {
      this.sockets.add(s);
      s.on('close', () => this.sockets.delete(s));
    });
    await new Promise((ok, fail) => {
      server.once('error', fail);
      server.listen(port, host, ok);
    });
    return this;
  }

  async stop() {
    if (!this.server) return;
    for (const s of this.sockets) s.destroy();
    await new Promise((ok) => this.server.close(() => ok()));
    this.server = null;
  }
}
