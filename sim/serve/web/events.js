// The event stream of one ledsim server, and the shared worker that lets
// every open page of that server use one stream: each event is passed on
// to every page. A stream that ends or fails is opened again here (not by
// the browser, whose waits differ and which may give up on a server that
// has gone): while the server refuses it (it answers, but all its streams
// are taken) after a wait that doubles from 1 s up to 8 s; while it does not
// answer or its run has ended, after 0.5 s doubling up to 4 s, for as long
// as the page is open, so that a ledsim started again on the same address
// is found. Each page is told what happened:
// {kind: 'open' | 'state' | 'busy' | 'lost', data, retry}.
'use strict';

function ledsimStream(send) {
  let source = null;
  let timer = null;
  let busyDelay = 1000;
  let lostDelay = 500;
  let closed = false;

  function start() {
    timer = null;
    source = new EventSource('/api/events');
    source.onopen = () => { busyDelay = 1000; lostDelay = 500; send({ kind: 'open' }); };
    source.onmessage = (e) => send({ kind: 'state', data: e.data });
    source.onerror = () => {
      source.close();
      source = null;
      retry();
    };
  }

  // A server that still answers, its run going on, is busy.
  async function retry() {
    let kind = 'lost';
    try {
      const r = await fetch('/api/state', { cache: 'no-store' });
      if (r.ok && !(await r.json()).ended) kind = 'busy';
    } catch { /* gone */ }
    if (closed) return;
    const delay = kind === 'busy' ? busyDelay : lostDelay;
    if (kind === 'busy') busyDelay = Math.min(busyDelay * 2, 8000); else lostDelay = Math.min(lostDelay * 2, 4000);
    send({ kind, retry: delay });
    timer = setTimeout(start, delay);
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
