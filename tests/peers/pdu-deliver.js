#!/usr/bin/env node
// Builds SMS-DELIVER PDUs with node-pdu, an independent encoder: reads one JSON object per
// line ({"from":"+15551234567","text":"hello"}) and prints one PDU in hex per line, with the
// SMS centre time stamp 2026-12-15 10:00:00 in the zone of TZ.
//   node pdu-deliver.js FILE
'use strict';
const fs = require('fs');
const path = require('path');
const pdu = require(path.join(__dirname, 'node_modules', 'node-pdu'));

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.trim() !== '');
for (const line of lines) {
  const request = JSON.parse(line);
  const deliver = new pdu.Deliver(request.from, request.text);
  deliver.setServiceCenterTimeStamp(new Date(Date.UTC(2026, 11, 15, 10, 0, 0)));
  console.log(deliver.getPartStrings()[0]);
}
