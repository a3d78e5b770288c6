// The event stream of one ledsim server, and the shared worker that lets
// every open page of that server use one stream: each event is passed on
// to every page. A stream the server refuses (all its streams taken) or
// loses is opened again after a wait that doubles up to 8 s; each page is
// told what happened: {kind: 'open' | 'state' | 'busy' | 'lost', data, retry}.
'use strict';

function ledsimStream(send) {
  let source = null;
  let timer = null;
  let delay = 1000;
  let closed = false;

  function start() {
    timer = null;
    source = new EventSource('/api/events');
    source.onopen = () => { delay = 1000; send({ kind: 'open' }); };
    source.onmessage = (e) => send({ kind: 'state', data: e.data });
    source.onerror = () => {
      // Still connecting: the browser opens it again by itself.
      if (source.readyState !== EventSource.CLOSED) { send({ kind: 'lost' }); return; }
      source = null;
      retry();
    };
  }

  // Refused or failed for good: a server that still answers is busy.
  async function retry() {
    let kind = 'lost';
    try {
      if ((await fetch('/api/state', { cache: 'no-store' })).ok) kind = 'busy';
    } catch { /* gone */ }
    if (closed) return;
    send({ kind, retry: delay });
    timer = setTimeout(start, delay);
    delay = Math.min(delay * 2, 8000);
  }

  start();
  return {
    close() {
      closed = true;
      if (timer) clearTimeout(timer);
      if (source) source.close();
    },
  };
}

if (typeof SharedWorkerGlobalScope !== 'undefined' && self instanceof SharedWorkerGlobalScope) {
  const ports = new Set();
  let stream = null;
  let status = null;   // the last open/busy/lost message
  let last = null;     // the last state message
  const send = (message) => {
    if (message.kind === 'state') last = message; else status = message;
    for (const port of ports) port.postMessage(message);
  };
  self.onconnect = (e) => {
    const port = e.ports[0];
    ports.add(port);
    port.onmessage = (m) => {
      if (m.data !== 'bye') return;
      ports.delete(port);
      if (ports.size === 0 && stream) {
        // No page left: the server's stream is freed for others.
        stream.close();
        stream = null;
        status = null;
        last = null;
      }
    };
    port.start();
    if (status) port.postMessage(status);
    if (last) port.postMessage(last);
    if (!stream) stream = ledsimStream(send);
  };
}
