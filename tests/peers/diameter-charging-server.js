#!/usr/bin/env node
// A Diameter credit-control server for the relay's charging tests, on the npm "diameter"
// package: it answers Capabilities-Exchange with 2001 and Credit-Control with 2001, or 4012
// when the request names a refused number (its Recipient-Address or Subscription-Id). Every
// request it gets and every answer to its own requests is written as one JSON line to the
// record file. SIGUSR1: the next Credit-Control request waits for a Device-Watchdog exchange
// first. SIGUSR2: every connection gets a Disconnect-Peer request and is closed after it.
// Usage: diameter-charging-server.js <port> <record file> [refused number ...]
'use strict';

const fs = require('fs');
const diameter = require('diameter');

const port = Number(process.argv[2]);
const recordFile = process.argv[3];
const refused = new Set(process.argv.slice(4));
const sockets = new Set();
let watchdogFirst = false;

function record(kind, message) {
  fs.appendFileSync(recordFile, JSON.stringify({kind, command: message.command, body: message.body}) + '\n');
}

// Every text value of the AVP tree, flattened.
function values(avps) {
  return avps.flatMap((avp) => (Array.isArray(avp[1]) ? values(avp[1]) : [String(avp[1])]));
}

function answer(event, code) {
  event.response.body = event.response.body.concat([
    ['Result-Code', code], ['Origin-Host', 'peer.example'], ['Origin-Realm', 'example']]);
  event.callback(event.response);
}

const server = diameter.createServer({}, (socket) => {
  sockets.add(socket);
  socket.on('close', () => sockets.delete(socket));
  socket.on('error', () => {});
  socket.on('diameterMessage', (event) => {
    record('request', event.message);
    if (event.message.command !== 'Credit-Control') return answer(event, 2001);
    const code = values(event.message.body).some((v) => refused.has(v)) ? 4012 : 2001;
    if (!watchdogFirst) return answer(event, code);
    watchdogFirst = false;
    const connection = socket.diameterConnection;
    const request = connection.createRequest('Diameter Common Messages', 'Device-Watchdog');
    request.body = request.body.concat([['Origin-Host', 'peer.example'], ['Origin-Realm', 'example']]);
    connection.sendRequest(request, 5000).then((reply) => {
      record('answer', reply);
      answer(event, code);
    }, () => answer(event, code));
  });
});

process.on('SIGUSR1', () => { watchdogFirst = true; });
process.on('SIGUSR2', () => {
  for (const socket of sockets) {
    const connection = socket.diameterConnection;
    const request = connection.createRequest('Diameter Common Messages', 'Disconnect-Peer');
    request.body = request.body.concat([
      ['Origin-Host', 'peer.example'], ['Origin-Realm', 'example'], ['Disconnect-Cause', 'REBOOTING']]);
    connection.sendRequest(request, 5000).then((reply) => {
      record('answer', reply);
      socket.end();
    }, () => socket.end());
  }
});
process.on('SIGTERM', () => process.exit(0));

server.listen(port, '127.0.0.1', () => console.log('listening ' + port));
