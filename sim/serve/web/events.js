// The shared worker behind every open page of one ledsim server: one event
// stream from /api/events, each event passed on to every page.
'use strict';

const ports = new Set();
let source = null;
let open = false;
let last = null;

function send(message) {
  for (const port of ports) port.postMessage(message);
}

function start() {
  source = new EventSource('/api/events');
  source.onopen = () => { open = true; send({ kind: 'open' }); };
  source.onmessage = (e) => { last = e.data; send({ kind: 'state', data: e.data }); };
  source.onerror = () => { open = false; send({ kind: 'error' }); };
}

self.onconnect = (e) => {
  const port = e.ports[0];
  ports.add(port);
  port.onmessage = (m) => { if (m.data === 'bye') ports.delete(port); };
  port.start();
  if (open) port.postMessage({ kind: 'open' });
  if (last) port.postMessage({ kind: 'state', data: last });
  if (!source) start();
};
