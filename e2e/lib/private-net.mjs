// Runs a journey file again inside fresh network and mount namespaces
// (private-net.sh) where the given https hosts resolve to loopback stand-ins,
// and checks that the inner test passed.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const SCRIPT = join(dirname(fileURLToPath(import.meta.url)), 'private-net.sh');

// `t` is the outer test's context; `inner` the name of the file's test that
// runs inside. The inner run is a runner of its own (not a subtest of this
// one) in a process group of its own, so a timeout here ends it, its driver
// and its app together rather than leaving them to run on.
export async function runInPrivateNet(t, file, hosts, inner) {
  const env = { ...process.env };
  delete env.NODE_TEST_CONTEXT;
  const args = ['-mn', 'bash', SCRIPT, hosts.join(','), '--', process.execPath, '--test', '--test-force-exit', '--test-reporter=tap', file];
  const child = spawn('unshare', args, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  const killGroup = () => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      /* already gone */
    }
  };
  t.signal.addEventListener('abort', killGroup);
  process.on('exit', killGroup);
  let out = '';
  for (const stream of [child.stdout, child.stderr]) {
    stream.on('data', (d) => {
      out += d;
      if (process.env.ZV_E2E_VERBOSE) process.stderr.write(d);
    });
  }
  const code = await new Promise((r) => child.on('close', r));
  t.signal.removeEventListener('abort', killGroup);
  process.off('exit', killGroup);
  assert.equal(code, 0, out);
  const escaped = inner.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  assert.match(out, new RegExp(`^ok 1 - ${escaped}`, 'm'), out);
}
