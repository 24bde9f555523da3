#!/usr/bin/env node
// Reference for the companion app's body scramble, written from the description of the key
// stream alone with node's own HMAC-MD5, so the gateway's code is checked against a second,
// independent reading of it.
//
// Usage: scramble-reference.js CASES-FILE
// Each line of the file is "scramble|unscramble FIRST-KEY SECOND-KEY BODY", every field in
// hex ("-" for empty); one line of hex (the body afterwards) is printed per case.
//
// Subtle: the three digests are keyed the other way round from how one might read them:
// A is the HMAC of the first text under the second text as key, B of the second under the
// first, C of the first under itself.
'use strict';
const crypto = require('crypto');
const fs = require('fs');

function fromHex(field) {
  return field === '-' ? Buffer.alloc(0) : Buffer.from(field, 'hex');
}

function hmac(text, key) {
  return crypto.createHmac('md5', key).update(text).digest();
}

function keyStream(first, second, length) {
  const a = hmac(first, second);
  const b = hmac(second, first);
  const c = hmac(first, first);
  const stream = Buffer.alloc(length);
  for (let i = 0; i < length; i++) {
    const r = i % 50;
    const column = r % 16;
    const kind = Math.floor(r / 3);
    const low = i % 256;
    if (kind === 0) stream[i] = a[column];
    else if (kind === 1) stream[i] = (~low & 0xff) ^ b[column];
    else if (kind === 2) stream[i] = c[column] ^ a[column];
    else stream[i] = low;
  }
  return stream;
}

function xorInPlace(body, stream) {
  for (let i = 0; i < body.length; i++) body[i] ^= stream[i];
}

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((line) => line.trim() !== '');
const out = [];
for (const line of lines) {
  const [direction, firstHex, secondHex, bodyHex] = line.trim().split(/\s+/);
  const first = fromHex(firstHex);
  const second = fromHex(secondHex);
  const body = fromHex(bodyHex);
  const stream = keyStream(first, second, body.length);
  if (direction === 'scramble') {
    body.reverse();
    xorInPlace(body, stream);
  } else if (direction === 'unscramble') {
    xorInPlace(body, stream);
    body.reverse();
  } else {
    process.stderr.write(`unknown direction: ${direction}\n`);
    process.exit(2);
  }
  out.push(body.length === 0 ? '-' : body.toString('hex'));
}
process.stdout.write(out.join('\n') + '\n');
