#!/usr/bin/env node
// Reads SMS PDUs in hex (one per line, each with its SMSC field) with node-pdu, an
// independent decoder, and prints one JSON object per line with what it found:
// {"ok":true,"kind":"Submit","phone":"123","pid":0,"dcs":0,"vpOctet":168,"text":"abc",
//  "udhTotal":2,"sender":...} or {"ok":false,"error":"..."}.
//   node pdu-decode.js FILE
'use strict';
const fs = require('fs');
const path = require('path');
const pdu = require(path.join(__dirname, 'node_modules', 'node-pdu'));

// node-pdu turns the relative TP-VP octet into seconds (reading 12 days where TS 23.040
// says 12 hours for 90..A7, and one day short for A8..C4); this undoes its own formula so
// the octet it found can be compared.
function vpOctet(interval) {
  if (interval === null || interval === undefined) return -1;
  if (interval <= 144 * 300) return interval / 300 - 1;
  if (interval % 86400 === 0) return interval / 86400 + 167;
  return 143 + (interval - 3600 * 24 * 12) / 1800;
}

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.trim() !== '');
for (const line of lines) {
  try {
    const p = pdu.parse(line.trim());
    const kind = p instanceof pdu.Submit ? 'Submit' : p instanceof pdu.Deliver ? 'Deliver' : 'Report';
    const out = { ok: true, kind };
    if (p.address) out.phone = p.address.phone || '';
    if (p.protocolIdentifier) out.pid = p.protocolIdentifier.getValue();
    if (p.dataCodingScheme) out.dcs = p.dataCodingScheme.getValue();
    if (p.validityPeriod) out.vpOctet = vpOctet(p.validityPeriod.interval);
    if (p.data) {
      out.text = p.data.getText();
      const part = p.data.parts[0];
      out.udhTotal = part && part.header ? part.header.toJSON().SEGMENTS : 0;
    }
    if (p.reference !== undefined) out.reference = p.reference;
    if (p.status !== undefined) out.status = p.status;
    console.log(JSON.stringify(out));
  } catch (e) {
    console.log(JSON.stringify({ ok: false, error: String(e && e.message ? e.message : e) }));
  }
}
