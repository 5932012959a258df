// Load through a tunnel with no public client: the relay itself keeps `n`
// requests for / in flight for `ms`, each one sent to the program as a
// public one would be and counted once its answer has ended. With no public
// sockets to read and write, the relay's share of each request is the
// tunnel's alone, so what this reaches is what the program behind it can
// carry (the tunnel benchmark's "stand-in as client" rows).
import { EventEmitter } from 'node:events';

// The part of a response the relay writes an answer into.
class DrivenAnswer extends EventEmitter {
  constructor(done) {
    super();
    this.done = done;
    this.headersSent = false;
    this.writableEnded = false;
    this.destroyed = false;
    this.status = 0;
  }
  writeHead(status) {
    this.status = status;
    this.headersSent = true;
    return this;
  }
  write() {
    return true;
  }
  end() {
    if (this.writableEnded) return;
    this.writableEnded = true;
    this.done(this);
  }
  destroy() {
    this.destroyed = true;
    this.end();
  }
}

/** Resolves with {requests, rps, failed, p50_ms, p99_ms, cpu_us_per_request}. */
export function drive(tunnel, openStream, { n, ms, host }) {
  return new Promise((resolve) => {
    const headers = { host: [host], 'user-agent': ['brevane-relay-drive'], 'x-forwarded-for': ['127.0.0.1'] };
    const latencies = [];
    let failed = 0;
    let stopping = false;
    let open = 0;
    const cpu = process.cpuUsage();
    const began = process.hrtime.bigint();
    const one = () => {
      // A tunnel that closed answers nothing more: the run ends.
      if (tunnel.ws.readyState !== 1) {
        stopping = true;
        if (open === 0) finish();
        return;
      }
      const sent = process.hrtime.bigint();
      open++;
      const res = new DrivenAnswer((r) => {
        open--;
        if (r.status === 200 && !r.destroyed) latencies.push(Number(process.hrtime.bigint() - sent) / 1e6);
        else failed++;
        if (!stopping) one();
        else if (open === 0) finish();
      });
      const id = openStream(tunnel, 'GET', '/', headers, true, res);
      tunnel.send({ type: 'req_end', id });
    };
    const finish = () => {
      const seconds = Number(process.hrtime.bigint() - began) / 1e9;
      const used = process.cpuUsage(cpu);
      latencies.sort((a, b) => a - b);
      const at = (q) => +(latencies[Math.min(latencies.length - 1, Math.floor(latencies.length * q))] ?? 0).toFixed(3);
      resolve({
        requests: latencies.length,
        rps: Math.round(latencies.length / seconds),
        failed,
        p50_ms: at(0.5),
        p99_ms: at(0.99),
        cpu_us_per_request: +((used.user + used.system) / Math.max(1, latencies.length + failed)).toFixed(1),
      });
    };
    for (let i = 0; i < n; i++) one();
    setTimeout(() => {
      stopping = true;
    }, ms);
  });
}
