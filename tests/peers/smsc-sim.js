#!/usr/bin/env node
// SMS centre simulator for the end-to-end tests and the SMPP benchmark: an SMPP 3.4 server
// (npm package "smpp" 0.5.1) that prints one JSON line per event on stdout and takes one
// JSON command per line on stdin. Started with stdin a pipe (by a test), it ends when that
// closes, so it never outlives its parent; from a terminal or in a shell's background it runs
// until Ctrl+C or SIGTERM.
//
// Subtle: the package decodes message text and times on its own and guesses codings when it
// encodes; the simulator removes those filters, so every message field is read and sent as
// exact octets (Buffers) with an explicit data_coding. Fields of submit_sm are parsed from the
// raw PDU bytes, so what is reported is exactly what the gateway sent.
//
// Options:
//   --host H               listen address (default 127.0.0.1)
//   --port P               listen port; 0 lets the system choose (default 0)
//   --system-id S          system_id a bind must carry (default "gw")
//   --password P           password a bind must carry (default "secret")
//   --receipts delivered|failed|none
//                          after an accepted submit_sm asking for one, send a receipt
//                          (DELIVRD or UNDELIV) on a receiving session (default none)
//   --receipt-delay-ms N   wait before that receipt (default 0)
//   --receipts-twice-every N
//                          send every Nth receipt twice (the second 20 ms after the first), as a
//                          centre does that lost the answer to the first (default 0: never)
//   --throttle-first N     answer 0x58 (throttled) to the first N submit_sm of the run
//   --status NUMBER=0xHH   answer every submit_sm to that destination_addr with that status
//                          (repeatable)
//   --response-delay-ms N  answer submit_sm after N ms
//   --no-response          never answer submit_sm (enquire_link and unbind still answered)
//   --close-after N        drop the session right after answering the Nth submit_sm of the
//                          run (once)
//   --mix "0:90,0x58:3,0x14:3,0x0B:2,none:2"
//                          answer each submit_sm with a status drawn at random with these
//                          weights ("none": never answered); --throttle-first and --status
//                          come first
//   --seed N               seed of that draw (default 1), so a run can be repeated
//   --close-at N,M,...     drop the session as soon as the Nth (and the Mth ...) submit_sm of
//                          the run arrives: that one and whatever else is in flight stay
//                          unanswered; answers already sent still go out first
//   --tls-cert F --tls-key F
//                          speak SMPP over TLS with this PEM certificate and key
//   --mo-burst N           from the first receiving bind on, send N deliver_sm ...
//   --mo-window W          ... with at most W unanswered at any time (default 10); prints
//                          {"ev":"mo_done",...} when all are answered
//   --redeliver-ms N       send a deliver_sm again N ms after it was refused (non-zero
//                          deliver_sm_resp) or its session closed unanswered
//   --quiet                no per-message events (submit_sm, deliver_sm, deliver_sm_resp,
//                          enquire_link): for long benchmark runs; use "stats"
//   --fast                 the benchmark's SMS centre: binds, enquire_link, unbind and
//                          submit_sm (always accepted) on raw sockets, without the smpp
//                          package's parsing; no per-message events; "stats" adds
//                          recipients (distinct destination_addr seen) and duplicates (a
//                          destination_addr seen again). Every other option is ignored.
//
// Events (one JSON object per line, "ev" names it, "ms" is its time in ms since the epoch;
// "session" is the session's number):
//   listening {port}                      the first line, once the port is open
//   connect {session, remote}             tls_error {message}
//   bind {session, type: transmitter|receiver|transceiver, system_id, password, system_type,
//         interface_version, addr_ton, addr_npi, address_range, status}
//   submit_sm {session, seq, every mandatory field, sm_length, short_message_hex, udh_hex,
//         message_hex (after the UDH), text (decoded by data_coding when it is 0, 3 or 8),
//         tlvs {name or "0xTTTT": hex of the value}, status (-1: never answered), message_id,
//         and for the (last part of a) WAP push of an MMS notification, mms_content_location:
//         the address the phone fetches the message from}
//         (accepted messages get the ids M1, M2, ... in the order they arrive)
//   close_at {session, submits}           the session dropped by --close-at
//   deliver_sm {session, seq, ref, attempt}   deliver_sm_resp {session, seq, ref, status,
//         message_id}
//   enquire_link {session}   unbind {session}   pdu {session, command, command_id}
//   close {session, unanswered_submits}   session_error {session, message}   error {message}
//   closed {count}   stats {...}   mo_done {count, answered, ok, first_deliver_ms,
//         last_deliver_resp_ms, per_second}   bye
// Commands (JSON on stdin, "cmd" names it):
//   {"cmd":"deliver", "ref":..., "source_addr":..., "destination_addr":..., "data_coding":0,
//    "esm_class":0, "protocol_id":0, "registered_delivery":0, "service_type":"",
//    "source_addr_ton":1, "source_addr_npi":1, "dest_addr_ton":1, "dest_addr_npi":1,
//    "udh_hex":..., "text":... (coded by data_coding: GSM 03.38 for 0, Latin-1 for 3,
//    UCS-2 for 8) or "message_hex":..., or "short_message_hex":... as the whole field,
//    "message_payload_hex":..., "tlvs":{name or "0xTTTT": hex}, "session":N}
//      sends an MO deliver_sm on a receiving session (held until one is bound)
//   {"cmd":"receipt", "message_id":"M1", "stat":"DELIVRD", "no_tlvs":false}
//      sends a receipt for an earlier submit_sm ("stat:" text, receipted_message_id and
//      message_state unless no_tlvs)
//   {"cmd":"close"}   drops every session (answered by "closed")
//   {"cmd":"password", "password":"..."}   later binds must carry this password
//   {"cmd":"stats"}   prints {"ev":"stats", submits, submits_ok, submits_answered,
//      outstanding (submit_sm neither answered nor dropped with their session), max_outstanding,
//      submits_dropped (unanswered when their session closed), first_submit_ms, last_submit_ms, delivers_sent, delivers_answered,
//      delivers_ok, max_outstanding_mo, first_deliver_ms, last_deliver_resp_ms, binds,
//      sessions} (times in ms since the epoch, with fractions)
//   {"cmd":"quit"}    prints {"ev":"bye"} and ends
'use strict';

const fs = require('fs');
const { emit, nowMs, readCommands } = require('./json-lines');
const smpp = require('smpp');
// Exact octets (the package's filters removed, raw PDU bytes kept) and the field parsing
// shared with smpp-client.js.
const { fromHex, encodeText, parseMessageFields, tlvValue } = require('./smpp-octets');

// ---- options --------------------------------------------------------------------------

function fail(message) {
  process.stderr.write('smsc-sim: ' + message + '\n');
  process.exit(2);
}

function parseNumber(text, name) {
  const value = Number(text);
  if (!Number.isInteger(value) || value < 0) fail('bad value for ' + name + ': ' + text);
  return value;
}

function parseOptions(argv) {
  const options = {
    host: '127.0.0.1', port: 0, systemId: 'gw', password: 'secret',
    receipts: 'none', receiptDelayMs: 0, receiptsTwiceEvery: 0, throttleFirst: 0, statusByNumber: new Map(),
    responseDelayMs: 0, noResponse: false, closeAfter: 0, tlsCert: '', tlsKey: '',
    moBurst: 0, moWindow: 10, redeliverMs: 0, quiet: false, fast: false, mix: null, seed: 1, closeAt: [],
  };
  for (let i = 0; i < argv.length; ++i) {
    const name = argv[i];
    const flags = { '--no-response': 'noResponse', '--quiet': 'quiet', '--fast': 'fast' };
    if (flags[name]) { options[flags[name]] = true; continue; }
    if (i + 1 >= argv.length) fail('missing value for ' + name);
    const value = argv[++i];
    switch (name) {
      case '--host': options.host = value; break;
      case '--port': options.port = parseNumber(value, name); break;
      case '--system-id': options.systemId = value; break;
      case '--password': options.password = value; break;
      case '--receipts':
        if (!['delivered', 'failed', 'none'].includes(value)) fail('bad --receipts ' + value);
        options.receipts = value;
        break;
      case '--receipt-delay-ms': options.receiptDelayMs = parseNumber(value, name); break;
      case '--receipts-twice-every': options.receiptsTwiceEvery = parseNumber(value, name); break;
      case '--throttle-first': options.throttleFirst = parseNumber(value, name); break;
      case '--status': {
        const match = /^([^=]+)=(0[xX][0-9A-Fa-f]{1,8})$/.exec(value);
        if (!match) fail('bad --status ' + value + ' (NUMBER=0xHH)');
        options.statusByNumber.set(match[1], parseInt(match[2], 16));
        break;
      }
      case '--response-delay-ms': options.responseDelayMs = parseNumber(value, name); break;
      case '--close-after': options.closeAfter = parseNumber(value, name); break;
      case '--tls-cert': options.tlsCert = value; break;
      case '--tls-key': options.tlsKey = value; break;
      case '--mo-burst': options.moBurst = parseNumber(value, name); break;
      case '--mo-window': options.moWindow = Math.max(1, parseNumber(value, name)); break;
      case '--redeliver-ms': options.redeliverMs = parseNumber(value, name); break;
      case '--mix': options.mix = parseMix(value); break;
      case '--seed': options.seed = parseNumber(value, name); break;
      case '--close-at':
        options.closeAt = value.split(',').map((part) => parseNumber(part.trim(), name));
        if (options.closeAt.some((n) => n === 0)) fail('--close-at counts from 1: ' + value);
        break;
      default: fail('unknown option ' + name);
    }
  }
  if (!!options.tlsCert !== !!options.tlsKey) fail('--tls-cert and --tls-key go together');
  return options;
}

// "STATUS:WEIGHT,..." with STATUS a number (0x.. or decimal) or "none" (no answer).
function parseMix(text) {
  const entries = [];
  let total = 0;
  for (const part of text.split(',')) {
    const match = /^\s*(none|0[xX][0-9A-Fa-f]{1,8}|[0-9]+)\s*:\s*([0-9]+)\s*$/.exec(part);
    if (!match) fail('bad --mix entry "' + part + '" (STATUS:WEIGHT)');
    const weight = Number(match[2]);
    if (weight === 0) continue;
    const status = match[1] === 'none' ? null : Number(match[1]);
    entries.push({ status: status, weight: weight });
    total += weight;
  }
  if (total === 0) fail('--mix has no weight: ' + text);
  return { entries: entries, total: total };
}

const options = parseOptions(process.argv.slice(2));

// A small seeded generator (mulberry32): the same seed gives the same answers.
let randomState = options.seed >>> 0;
function nextRandom() {
  randomState = (randomState + 0x6D2B79F5) >>> 0;
  let t = randomState;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}

// The mix's answer for one submit_sm: a status, or null for none.
function drawFromMix() {
  let pick = nextRandom() * options.mix.total;
  for (const entry of options.mix.entries) {
    if (pick < entry.weight) return entry.status;
    pick -= entry.weight;
  }
  return options.mix.entries[options.mix.entries.length - 1].status;
}

// ---- output ---------------------------------------------------------------------------

function emitDetail(event) {
  if (!options.quiet) emit(event);
}

// ---- state ----------------------------------------------------------------------------

const stats = {
  submits: 0, submits_ok: 0, submits_answered: 0, outstanding: 0, max_outstanding: 0,
  submits_dropped: 0,
  first_submit_ms: null, last_submit_ms: null,
  delivers_sent: 0, delivers_answered: 0, delivers_ok: 0, outstanding_mo: 0,
  max_outstanding_mo: 0, first_deliver_ms: null, last_deliver_resp_ms: null, binds: 0,
};
const sessions = new Set();
let nextSessionNumber = 0;
let nextMessageNumber = 0;
let closedAfterCount = false;
const submitted = new Map();  // message_id -> {source_addr, destination_addr}
const pendingDelivers = [];   // deliveries waiting for a receiving session

function isReceiving(session) {
  return session.boundAs === 'receiver' || session.boundAs === 'transceiver';
}

function receivingSession(number) {
  for (const session of sessions) {
    if (!isReceiving(session) || session.closed) continue;
    if (number === undefined || session.number === number) return session;
  }
  return null;
}

// ---- deliver_sm -----------------------------------------------------------------------

// An item is {fields (the PDU's options), ref, attempt, session number or undefined}.
function sendDeliver(item) {
  const session = receivingSession(item.sessionNumber);
  if (!session) {
    pendingDelivers.push(item);
    return;
  }
  item.attempt += 1;
  const pdu = new smpp.PDU('deliver_sm', Object.assign({}, item.fields));
  const sent = session.send(pdu, (resp) => onDeliverResponse(session, item, resp));
  if (!sent) {
    pendingDelivers.push(item);
    return;
  }
  session.outstanding.set(pdu.sequence_number, item);
  item.seq = pdu.sequence_number;
  stats.delivers_sent += 1;
  stats.outstanding_mo += 1;
  stats.max_outstanding_mo = Math.max(stats.max_outstanding_mo, stats.outstanding_mo);
  if (stats.first_deliver_ms === null) stats.first_deliver_ms = nowMs();
  emitDetail({ ev: 'deliver_sm', session: session.number, seq: pdu.sequence_number,
               ref: item.ref, attempt: item.attempt });
}

function onDeliverResponse(session, item, resp) {
  session.outstanding.delete(resp.sequence_number);
  stats.outstanding_mo -= 1;
  stats.delivers_answered += 1;
  stats.last_deliver_resp_ms = nowMs();
  const status = resp.command_status;
  if (status === 0) stats.delivers_ok += 1;
  emitDetail({ ev: 'deliver_sm_resp', session: session.number, seq: resp.sequence_number,
               ref: item.ref, status: status,
               message_id: typeof resp.message_id === 'string' ? resp.message_id : '' });
  if (status !== 0 && options.redeliverMs > 0) {
    setTimeout(() => sendDeliver(item), options.redeliverMs);
  }
  if (item.onAnswered) item.onAnswered();
}

function flushPendingDelivers() {
  const waiting = pendingDelivers.splice(0, pendingDelivers.length);
  for (const item of waiting) sendDeliver(item);
}


function deliverFields(command) {
  const dataCoding = command.data_coding === undefined ? 0 : command.data_coding;
  const udh = fromHex(command.udh_hex, 'udh_hex');
  let shortMessage;
  if (command.short_message_hex !== undefined) {
    shortMessage = fromHex(command.short_message_hex, 'short_message_hex');
  } else {
    const message = command.text !== undefined ? encodeText(String(command.text), dataCoding)
                                               : fromHex(command.message_hex, 'message_hex');
    shortMessage = Buffer.concat([udh, message]);
  }
  if (shortMessage.length > 254) throw new Error('short_message over 254 octets');
  let esmClass = command.esm_class === undefined ? 0 : command.esm_class;
  if (udh.length > 0) esmClass |= 0x40;
  const fields = {
    service_type: command.service_type || '',
    source_addr_ton: command.source_addr_ton === undefined ? 1 : command.source_addr_ton,
    source_addr_npi: command.source_addr_npi === undefined ? 1 : command.source_addr_npi,
    source_addr: command.source_addr || '4790000001',
    dest_addr_ton: command.dest_addr_ton === undefined ? 1 : command.dest_addr_ton,
    dest_addr_npi: command.dest_addr_npi === undefined ? 1 : command.dest_addr_npi,
    destination_addr: command.destination_addr || '4790000002',
    esm_class: esmClass,
    protocol_id: command.protocol_id || 0,
    registered_delivery: command.registered_delivery || 0,
    data_coding: dataCoding,
    short_message: shortMessage,
  };
  if (command.message_payload_hex !== undefined) {
    fields.message_payload = fromHex(command.message_payload_hex, 'message_payload_hex');
  }
  for (const name in command.tlvs || {}) {
    const [tag, value] = tlvValue(name, command.tlvs[name]);
    fields[tag] = value;
  }
  return fields;
}

const messageStates = {
  ENROUTE: 1, DELIVRD: 2, EXPIRED: 3, DELETED: 4, UNDELIV: 5, ACCEPTD: 6, UNKNOWN: 7, REJECTD: 8,
};

function stamp(date) {
  const two = (n) => String(n).padStart(2, '0');
  return two(date.getUTCFullYear() % 100) + two(date.getUTCMonth() + 1) + two(date.getUTCDate()) +
         two(date.getUTCHours()) + two(date.getUTCMinutes());
}

function receiptFields(command) {
  const messageId = String(command.message_id || '');
  if (!messageId) throw new Error('receipt needs message_id');
  const stat = String(command.stat || 'DELIVRD');
  const original = submitted.get(messageId) || {};
  const when = stamp(new Date());
  const delivered = stat === 'DELIVRD' ? '001' : '000';
  const text = 'id:' + messageId + ' sub:001 dlvrd:' + delivered + ' submit date:' + when +
               ' done date:' + when + ' stat:' + stat + ' err:000 text:';
  const fields = {
    source_addr_ton: 1, source_addr_npi: 1,
    source_addr: command.source_addr || original.destination_addr || '4790000002',
    dest_addr_ton: 1, dest_addr_npi: 1,
    destination_addr: command.destination_addr || original.source_addr || '4790000001',
    esm_class: 0x04, data_coding: 0, short_message: Buffer.from(text, 'latin1'),
  };
  if (!command.no_tlvs) {
    fields.receipted_message_id = messageId;
    fields.message_state = messageStates[stat] || messageStates.UNKNOWN;
  }
  return fields;
}

let receiptsQueued = 0;

function queueReceipt(messageId, stat) {
  const item = () => ({ fields: receiptFields({ message_id: messageId, stat: stat }),
                        ref: 'receipt:' + messageId, attempt: 0 });
  setTimeout(() => sendDeliver(item()), options.receiptDelayMs);
  receiptsQueued += 1;
  if (options.receiptsTwiceEvery > 0 && receiptsQueued % options.receiptsTwiceEvery === 0) {
    setTimeout(() => sendDeliver(item()), options.receiptDelayMs + 20);
  }
}

// ---- the MO burst of the benchmark ----------------------------------------------------

let moSent = 0;
let moAnswered = 0;

function pumpMo() {
  while (moSent < options.moBurst && stats.outstanding_mo < options.moWindow) {
    moSent += 1;
    const item = {
      fields: deliverFields({ source_addr: '4790' + String(moSent).padStart(6, '0'),
                              destination_addr: '1234', text: 'MO message ' + moSent }),
      ref: 'mo:' + moSent, attempt: 0,
      onAnswered: () => { moAnswered += 1; moAnswerArrived(); },
    };
    const before = stats.delivers_sent;
    sendDeliver(item);
    if (stats.delivers_sent === before) break;  // no receiving session: held until one binds
  }
}

function moAnswerArrived() {
  if (moAnswered >= options.moBurst) {
    const seconds = (stats.last_deliver_resp_ms - stats.first_deliver_ms) / 1000;
    emit({ ev: 'mo_done', count: options.moBurst, answered: stats.delivers_answered,
           ok: stats.delivers_ok, first_deliver_ms: stats.first_deliver_ms,
           last_deliver_resp_ms: stats.last_deliver_resp_ms,
           per_second: seconds > 0 ? stats.delivers_answered / seconds : null });
    return;
  }
  setImmediate(pumpMo);
}

// ---- sessions -------------------------------------------------------------------------

const kThrottled = 0x58;
const kInvalidBindStatus = 0x04;

function onBind(session, pdu, type) {
  let status = 0;
  if (session.boundAs) status = 0x05;  // already bound
  else if (pdu.system_id !== options.systemId) status = 0x0F;
  else if (pdu.password !== options.password) status = 0x0E;
  stats.binds += 1;
  emit({ ev: 'bind', session: session.number, type: type, system_id: pdu.system_id,
         password: pdu.password, system_type: pdu.system_type,
         interface_version: pdu.interface_version, addr_ton: pdu.addr_ton,
         addr_npi: pdu.addr_npi, address_range: pdu.address_range, status: status });
  if (status === 0) {
    session.send(pdu.response({ system_id: 'smscsim' }));
    session.boundAs = type;
    if (isReceiving(session)) {
      flushPendingDelivers();
      // The burst starts with the first receiver and goes on with a later one.
      if (options.moBurst > 0) {
        pumpMo();
      }
    }
  } else {
    session.send(pdu.response({ command_status: status }));
  }
}

function submitStatus(session, fields) {
  if (session.boundAs !== 'transmitter' && session.boundAs !== 'transceiver') return kInvalidBindStatus;
  if (stats.submits <= options.throttleFirst) return kThrottled;
  if (options.statusByNumber.has(fields.destination_addr)) {
    return options.statusByNumber.get(fields.destination_addr);
  }
  if (options.mix) return drawFromMix();
  return 0;
}

// ---- MMS notifications --------------------------------------------------------------

// The parts of concatenated WAP pushes seen so far, by recipient and reference.
const pushParts = new Map();

// Where the phone fetches the MMS that a WAP push to port 2948 announces (its
// X-Mms-Content-Location), once every part of the push is in; else null.
function mmsContentLocation(fields) {
  const udh = Buffer.from(fields.udh_hex, 'hex');
  let port = -1;
  let concat = null;
  for (let at = 1; at + 1 < udh.length;) {
    const id = udh[at];
    const length = udh[at + 1];
    const value = udh.subarray(at + 2, at + 2 + length);
    if (id === 0x05 && length === 4) port = value.readUInt16BE(0);
    if (id === 0x00 && length === 3) concat = { ref: value[0], total: value[1], number: value[2] };
    if (id === 0x08 && length === 4) concat = { ref: value.readUInt16BE(0), total: value[2], number: value[3] };
    at += 2 + length;
  }
  if (port !== 2948) return null;
  let body = Buffer.from(fields.message_hex, 'hex');
  if (concat) {
    const key = fields.destination_addr + '/' + concat.ref;
    const parts = pushParts.get(key) || new Map();
    parts.set(concat.number, body);
    pushParts.set(key, parts);
    if (parts.size < concat.total) return null;
    pushParts.delete(key);
    body = Buffer.concat(Array.from(parts.keys()).sort((a, b) => a - b).map((n) => parts.get(n)));
  }
  // X-Mms-Content-Location (0x83) of an m-notification-ind (0x8C 0x82): a text up to its zero.
  const type = body.indexOf(Buffer.from([0x8C, 0x82]));
  if (type < 0) return null;
  const start = body.indexOf(Buffer.from([0x83, 0x68, 0x74, 0x74, 0x70]), type);  // 0x83 "http"
  if (start < 0) return null;
  const end = body.indexOf(0, start + 1);
  return body.toString('latin1', start + 1, end < 0 ? body.length : end);
}

function onSubmit(session, pdu) {
  stats.submits += 1;
  const now = nowMs();
  if (stats.first_submit_ms === null) stats.first_submit_ms = now;
  stats.last_submit_ms = now;
  let fields;
  try {
    fields = parseMessageFields(pdu.raw);
  } catch (error) {
    emit({ ev: 'error', session: session.number, message: 'submit_sm: ' + error.message });
    session.send(pdu.response({ command_status: 0x02 }));  // invalid command length
    return;
  }
  const closing = options.closeAt.includes(stats.submits);
  // null: this one is never answered (--no-response, the mix's "none", or the link is dropped).
  const status = options.noResponse || closing ? null : submitStatus(session, fields);
  const messageId = status === 0 ? 'M' + (++nextMessageNumber) : '';
  if (messageId) {
    submitted.set(messageId, { source_addr: fields.source_addr,
                               destination_addr: fields.destination_addr });
  }
  const location = mmsContentLocation(fields);
  if (location) fields.mms_content_location = location;
  emitDetail(Object.assign({ ev: 'submit_sm', session: session.number,
                             seq: pdu.sequence_number }, fields,
                           { status: status === null ? -1 : status, message_id: messageId }));
  // Outstanding until answered or until its session closes (counted off there).
  stats.outstanding += 1;
  session.pendingSubmits += 1;
  stats.max_outstanding = Math.max(stats.max_outstanding, stats.outstanding);
  if (closing) {
    emit({ ev: 'close_at', session: session.number, submits: stats.submits });
    // end(), not destroy(): answers already written still reach the gateway, so what the
    // stats count as answered is what it got. PDUs that come after are ignored.
    session.dropping = true;
    session.socket.end();
    setTimeout(() => session.destroy(), 1000);  // a peer that ignores the end is cut off
    return;
  }
  if (status === null) return;
  const answer = () => {
    if (session.closed || session.dropping || session.socket.destroyed) return;  // counted off at close
    stats.outstanding -= 1;
    session.pendingSubmits -= 1;
    const resp = status === 0 ? pdu.response({ message_id: messageId })
                              : pdu.response({ command_status: status });
    session.send(resp);
    stats.submits_answered += 1;
    if (status === 0) stats.submits_ok += 1;
    if (status === 0 && wantsReceipt(fields.registered_delivery)) {
      queueReceipt(messageId, options.receipts === 'delivered' ? 'DELIVRD' : 'UNDELIV');
    }
    if (options.closeAfter > 0 && !closedAfterCount && stats.submits_answered >= options.closeAfter) {
      closedAfterCount = true;
      session.boundAs = null;
      session.socket.end();  // after the answer has gone out
    }
  };
  if (options.responseDelayMs > 0) setTimeout(answer, options.responseDelayMs);
  else answer();
}

function wantsReceipt(registeredDelivery) {
  const kind = registeredDelivery & 0x03;
  if (options.receipts === 'delivered') return kind === 1;
  if (options.receipts === 'failed') return kind === 1 || kind === 2;
  return false;
}

function onSession(session) {
  session.number = ++nextSessionNumber;
  session.boundAs = null;
  session.closed = false;
  session.outstanding = new Map();
  session.pendingSubmits = 0;
  session.dropping = false;
  sessions.add(session);
  const socket = session.socket;
  socket.setNoDelay(true);  // every PDU goes out at once; Nagle would pace a window by ACKs
  emit({ ev: 'connect', session: session.number,
         remote: socket.remoteAddress + ':' + socket.remotePort });

  // Without a handler an error would end the whole process.
  session.on('error', (error) => {
    emit({ ev: 'session_error', session: session.number, message: String(error && error.message) });
    session.destroy();
  });
  session.on('close', () => {
    if (session.closed) return;
    session.closed = true;
    sessions.delete(session);
    emit({ ev: 'close', session: session.number, unanswered_submits: session.pendingSubmits });
    stats.outstanding -= session.pendingSubmits;
    stats.submits_dropped += session.pendingSubmits;
    session.pendingSubmits = 0;
    // Deliveries that were never answered go again when a receiver is back.
    const unanswered = Array.from(session.outstanding.values());
    session.outstanding.clear();
    stats.outstanding_mo -= unanswered.length;
    if (options.redeliverMs > 0) {
      for (const item of unanswered) setTimeout(() => sendDeliver(item), options.redeliverMs);
    }
  });

  session.on('pdu', (pdu) => {
    if (session.dropping) return;
    try {
      switch (pdu.command) {
        case 'bind_transmitter': onBind(session, pdu, 'transmitter'); break;
        case 'bind_receiver': onBind(session, pdu, 'receiver'); break;
        case 'bind_transceiver': onBind(session, pdu, 'transceiver'); break;
        case 'submit_sm': onSubmit(session, pdu); break;
        case 'enquire_link':
          emitDetail({ ev: 'enquire_link', session: session.number });
          session.send(pdu.response());
          break;
        case 'unbind':
          emit({ ev: 'unbind', session: session.number });
          session.send(pdu.response());
          session.boundAs = null;
          break;
        default:
          if (pdu.isResponse()) break;  // answers are taken by their callbacks
          emit({ ev: 'pdu', session: session.number, command: pdu.command,
                 command_id: pdu.command_id });
          // The command's own response where it has one, else generic_nack.
          if (pdu.command !== 'unknown' && smpp.commands[pdu.command + '_resp']) {
            session.send(pdu.response({ command_status: 0x03 }));
          } else {
            session.send(new smpp.PDU('generic_nack', { sequence_number: pdu.sequence_number,
                                                        command_status: 0x03 }));
          }
      }
    } catch (error) {
      emit({ ev: 'session_error', session: session.number, message: String(error.message) });
      session.destroy();
    }
  });
}

// ---- commands -------------------------------------------------------------------------

function closeAll() {
  const count = sessions.size;
  for (const session of Array.from(sessions)) session.destroy();
  return count;
}

function statsEvent() {
  const out = Object.assign({ ev: 'stats' }, stats, { sessions: sessions.size });
  delete out.outstanding_mo;
  return out;
}

function runCommand(command) {
  switch (command.cmd) {
    case 'deliver':
      sendDeliver({ fields: deliverFields(command), ref: command.ref, attempt: 0,
                    sessionNumber: command.session });
      break;
    case 'receipt':
      sendDeliver({ fields: receiptFields(command), ref: command.ref || 'receipt:' + command.message_id,
                    attempt: 0, sessionNumber: command.session });
      break;
    case 'close':
      emit({ ev: 'closed', count: closeAll() });
      break;
    case 'password':
      options.password = String(command.password);
      break;
    case 'stats':
      emit(statsEvent());
      break;
    case 'quit':
      quit(0);
      break;
    default:
      throw new Error('unknown command ' + command.cmd);
  }
}

let quitting = false;
function quit(code) {
  if (quitting) return;
  quitting = true;
  closeAll();
  server.close();
  emit({ ev: 'bye' });
  process.exit(code);
}

// ---- start ----------------------------------------------------------------------------

// The benchmark's fast SMS centre (--fast): PDUs framed by hand, every answer to one read
// written at once. Checks system_id and password like the full one.
const kBindIds = { 0x00000001: 'receiver', 0x00000002: 'transmitter', 0x00000009: 'transceiver' };
const seenRecipients = new Set();
stats.recipients = 0;
stats.duplicates = 0;

function cString(buffer, offset) {
  let end = buffer.indexOf(0, offset);
  if (end < 0) end = buffer.length;
  return [buffer.toString('latin1', offset, end), end + 1];
}

function pduBytes(commandId, status, sequence, body) {
  const out = Buffer.alloc(16 + body.length);
  out.writeUInt32BE(out.length, 0);
  out.writeUInt32BE(commandId >>> 0, 4);
  out.writeUInt32BE(status >>> 0, 8);
  out.writeUInt32BE(sequence >>> 0, 12);
  body.copy(out, 16);
  return out;
}

function fastSubmit(session, body) {
  stats.submits += 1;
  const now = nowMs();
  if (stats.first_submit_ms === null) stats.first_submit_ms = now;
  stats.last_submit_ms = now;
  // service_type, source ton/npi, source_addr, destination ton/npi, destination_addr
  let offset = cString(body, 0)[1] + 2;
  offset = cString(body, offset)[1] + 2;
  const destination = cString(body, offset)[0];
  if (seenRecipients.has(destination)) stats.duplicates += 1;
  else seenRecipients.add(destination);
  stats.recipients = seenRecipients.size;
  if (session.boundAs !== 'transmitter' && session.boundAs !== 'transceiver') {
    return [kInvalidBindStatus, Buffer.alloc(1)];
  }
  stats.submits_answered += 1;
  stats.submits_ok += 1;
  return [0, Buffer.from('M' + (++nextMessageNumber) + '\0', 'latin1')];
}

function fastAnswer(session, commandId, sequence, body) {
  if (kBindIds[commandId]) {
    const [systemId, next] = cString(body, 0);
    const password = cString(body, next)[0];
    let status = 0;
    if (session.boundAs) status = 0x05;
    else if (systemId !== options.systemId) status = 0x0F;
    else if (password !== options.password) status = 0x0E;
    stats.binds += 1;
    emit({ ev: 'bind', session: session.number, type: kBindIds[commandId], system_id: systemId,
           password: password, status: status });
    if (status === 0) session.boundAs = kBindIds[commandId];
    return pduBytes(commandId | 0x80000000, status, sequence, Buffer.from('smscsim\0'));
  }
  switch (commandId) {
    case 0x00000004: {
      const [status, answer] = fastSubmit(session, body);
      return pduBytes(0x80000004, status, sequence, answer);
    }
    case 0x00000015: return pduBytes(0x80000015, 0, sequence, Buffer.alloc(0));
    case 0x00000006:
      emit({ ev: 'unbind', session: session.number });
      session.boundAs = null;
      return pduBytes(0x80000006, 0, sequence, Buffer.alloc(0));
    default:
      if (commandId & 0x80000000) return null;  // an answer to nothing we sent
      return pduBytes(0x80000000, 0x03, sequence, Buffer.alloc(0));
  }
}

function onFastConnection(socket) {
  const session = { number: ++nextSessionNumber, boundAs: null, socket: socket,
                    destroy: () => socket.destroy() };
  sessions.add(session);
  socket.setNoDelay(true);
  emit({ ev: 'connect', session: session.number,
         remote: socket.remoteAddress + ':' + socket.remotePort });
  let pending = Buffer.alloc(0);
  socket.on('data', (chunk) => {
    pending = pending.length === 0 ? chunk : Buffer.concat([pending, chunk]);
    const answers = [];
    let offset = 0;
    while (pending.length - offset >= 16) {
      const length = pending.readUInt32BE(offset);
      if (length < 16 || length > 65536) {
        emit({ ev: 'session_error', session: session.number, message: 'bad PDU length ' + length });
        socket.destroy();
        return;
      }
      if (pending.length - offset < length) break;
      const answer = fastAnswer(session, pending.readUInt32BE(offset + 4),
                                pending.readUInt32BE(offset + 12),
                                pending.subarray(offset + 16, offset + length));
      if (answer) answers.push(answer);
      offset += length;
    }
    pending = offset === pending.length ? Buffer.alloc(0) : pending.subarray(offset);
    if (answers.length !== 0) socket.write(answers.length === 1 ? answers[0] : Buffer.concat(answers));
  });
  socket.on('error', () => socket.destroy());
  socket.on('close', () => {
    if (!sessions.delete(session)) return;
    emit({ ev: 'close', session: session.number, unanswered_submits: 0 });
  });
}

let server;
if (options.fast) {
  server = require('net').createServer(onFastConnection);
} else if (options.tlsCert) {
  server = smpp.createServer({ cert: fs.readFileSync(options.tlsCert),
                               key: fs.readFileSync(options.tlsKey) }, onSession);
  server.on('tlsClientError', (error) => emit({ ev: 'tls_error', message: String(error.message) }));
} else {
  server = smpp.createServer(onSession);
}
server.on('error', (error) => {
  emit({ ev: 'error', message: 'server: ' + error.message });
  quit(1);
});
server.listen(options.port, options.host, () => {
  emit({ ev: 'listening', port: server.address().port });
});

readCommands(runCommand, () => quit(0));
