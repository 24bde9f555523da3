#!/usr/bin/env node
// SMPP client application for the end-to-end tests and the SMPP server benchmark: binds to
// the gateway's SMPP server with the npm package "smpp" 0.5.1, prints one JSON line per event
// on stdout and takes one JSON command per line on stdin, as smsc-sim.js does. It ends when
// stdin closes, so it never outlives its parent.
//
// Subtle: through smpp-octets.js every message field is sent and read as exact octets
// (Buffers) with an explicit data_coding, and deliver_sm fields are parsed from the raw PDU,
// so what is reported is exactly what the gateway sent. Every session has an error handler:
// a refused connection or a TLS failure is an event, never the end of the process.
//
// Options:
//   --host H              the server's address (default 127.0.0.1)
//   --port P              its port (required unless every bind command names one)
//   --tls-ca F            speak SMPP over TLS (ssmpp://) trusting only this CA certificate
//   --tls-servername N    the name the server's certificate must carry (default: the host's
//                         address, which the certificate must then hold)
//   --quiet               no per-message events (submit_sm_resp, deliver_sm): for benchmark
//                         runs; use "stats" and the *_done events
//
// Events (one JSON object per line, "ev" names it, "ms" is its time in ms since the epoch;
// "session" is the number the bind command gave or got):
//   ready                                  the first line
//   connect {session}   bind_resp {session, command, status, system_id}
//   submit_sm_resp {session, ref, seq, status, message_id, latency_ms}
//   submit_done {session, count, answered, ok, first_submit_ms, last_resp_ms, per_second,
//                p50_ms, p99_ms}                       after a "submit" command's last answer
//   deliver_sm {session, seq, every mandatory field, short_message_hex, udh_hex, message_hex,
//               text (data_coding 0, 3, 8), tlvs {name: hex}, receipted_message_id,
//               message_state, held}
//   deliver_sm_resp_sent {session, seq, status}
//   enquire_link {session}   unbind {session}   unbind_resp {session}
//   close {session}   session_error {session, message}   error {message}
//   stats {...}   bye
// Commands (JSON on stdin, "cmd" names it):
//   {"cmd":"bind", "session":N, "type":"transmitter|receiver|transceiver", "system_id":..,
//    "password":.., "system_type":"", "interface_version":52, "port":P,
//    "deliver_status":0, "deliver_delay_ms":0, "hold":false}
//      connects and binds; deliver_sm on this session is answered with deliver_status after
//      deliver_delay_ms, or, with hold, only when an "answer" command says so
//   {"cmd":"submit", "session":N, "ref":.., "count":1, "window":1, "source_addr":..,
//    "destination_addr":.., "text":.. (numbered " <i>" when count > 1 unless "numbered"
//    is false: then every message is the same, encoded once) or
//    "short_message_hex":.., "data_coding":0 (or "library": the package's own choice for the
//    text), "esm_class":0, "registered_delivery":0,
//    "service_type":"", "validity_period":"", "tlvs":{name or "0xTTTT": hex},
//    "source_addr_ton":1, "source_addr_npi":1, "dest_addr_ton":1, "dest_addr_npi":1}
//      sends count submit_sm with at most window unanswered
//   {"cmd":"answer", "session":N, "seq":S (or none: every held one), "status":0}
//   {"cmd":"deliver_status", "session":N, "status":0, "hold":false, "delay_ms":0}
//   {"cmd":"unbind", "session":N}   {"cmd":"close", "session":N}
//   {"cmd":"stats"}   prints {"ev":"stats", submits, submits_answered, submits_ok,
//      delivers, delivers_answered, max_held, first_deliver_ms, last_deliver_ms, sessions}
//   {"cmd":"quit"}    prints {"ev":"bye"} and ends
'use strict';

const fs = require('fs');
const { emit, nowMs, readCommands } = require('./json-lines');
const smpp = require('smpp');
const { fromHex, encodeText, parseMessageFields, tlvValue } = require('./smpp-octets');

// ---- options --------------------------------------------------------------------------

function fail(message) {
  process.stderr.write('smpp-client: ' + message + '\n');
  process.exit(2);
}

function parseOptions(argv) {
  const options = { host: '127.0.0.1', port: 0, tlsCa: '', tlsServername: '', quiet: false };
  for (let i = 0; i < argv.length; ++i) {
    const name = argv[i];
    if (name === '--quiet') { options.quiet = true; continue; }
    if (i + 1 >= argv.length) fail('missing value for ' + name);
    const value = argv[++i];
    switch (name) {
      case '--host': options.host = value; break;
      case '--port': options.port = Number(value); break;
      case '--tls-ca': options.tlsCa = value; break;
      case '--tls-servername': options.tlsServername = value; break;
      default: fail('unknown option ' + name);
    }
  }
  return options;
}

const options = parseOptions(process.argv.slice(2));

// ---- output ---------------------------------------------------------------------------

function emitDetail(event) {
  if (!options.quiet) emit(event);
}

// ---- state ----------------------------------------------------------------------------

const stats = {
  submits: 0, submits_answered: 0, submits_ok: 0, delivers: 0, delivers_answered: 0,
  max_held: 0, first_deliver_ms: null, last_deliver_ms: null,
};
const sessions = new Map();  // number -> session
let nextSessionNumber = 0;

function sessionOf(command) {
  const session = sessions.get(command.session === undefined ? 1 : command.session);
  if (!session) throw new Error('no session ' + command.session);
  return session;
}

// ---- submit_sm ------------------------------------------------------------------------

function submitFields(command, index) {
  // "library": the package's own filter codes the text and chooses the data_coding, as it
  // does for any application that leaves the coding to it (IA5, 0x01, for plain ASCII).
  const libraryCoding = command.data_coding === 'library';
  let dataCoding = command.data_coding === undefined || libraryCoding ? 0 : command.data_coding;
  let shortMessage;
  if (command.short_message_hex !== undefined) {
    shortMessage = fromHex(command.short_message_hex, 'short_message_hex');
  } else {
    let text = String(command.text === undefined ? 'message' : command.text);
    if ((command.count || 1) > 1) text += ' ' + (index + 1);
    if (libraryCoding) {
      const coded = { data_coding: null };
      shortMessage = smpp.filters.message.encode.call(coded, text);
      dataCoding = coded.data_coding;
    } else {
      shortMessage = encodeText(text, dataCoding);
    }
  }
  const fields = {
    service_type: command.service_type || '',
    source_addr_ton: command.source_addr_ton === undefined ? 1 : command.source_addr_ton,
    source_addr_npi: command.source_addr_npi === undefined ? 1 : command.source_addr_npi,
    source_addr: command.source_addr || '4790000001',
    dest_addr_ton: command.dest_addr_ton === undefined ? 1 : command.dest_addr_ton,
    dest_addr_npi: command.dest_addr_npi === undefined ? 1 : command.dest_addr_npi,
    destination_addr: command.destination_addr || '4790000002',
    esm_class: command.esm_class || 0,
    registered_delivery: command.registered_delivery || 0,
    validity_period: command.validity_period || '',
    data_coding: dataCoding,
    short_message: shortMessage,
  };
  for (const name in command.tlvs || {}) {
    const [tag, value] = tlvValue(name, command.tlvs[name]);
    fields[tag] = value;
  }
  return fields;
}

function percentile(sorted, fraction) {
  if (sorted.length === 0) return null;
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * fraction))];
}

// Sends command.count submit_sm, never more than command.window unanswered.
function runSubmit(command) {
  const session = sessionOf(command);
  const count = Math.max(1, command.count || 1);
  const window = Math.max(1, command.window || 1);
  const run = { sent: 0, answered: 0, ok: 0, outstanding: 0, latencies: [],
                firstSubmitMs: null, lastRespMs: null };
  const finish = () => {
    const seconds = (run.lastRespMs - run.firstSubmitMs) / 1000;
    const sorted = run.latencies.slice().sort((a, b) => a - b);
    emit({ ev: 'submit_done', session: session.number, ref: command.ref, count: count,
           answered: run.answered, ok: run.ok, first_submit_ms: run.firstSubmitMs,
           last_resp_ms: run.lastRespMs, per_second: seconds > 0 ? run.answered / seconds : null,
           p50_ms: percentile(sorted, 0.5), p99_ms: percentile(sorted, 0.99) });
  };
  // Identical messages (no numbering) are encoded once and sent with their own sequence
  // numbers, corked into as few writes as possible: the benchmark's client must not be the
  // limit of what it measures.
  const template = command.numbered === false ? new smpp.PDU('submit_sm', submitFields(command, 0)).toBuffer()
                                              : null;
  const sendOne = (index, onResponse) => {
    if (template === null) return session.send(new smpp.PDU('submit_sm', submitFields(command, index)), onResponse);
    if (!session.socket.writable) return false;
    if (session.sequence === 0x7FFFFFFF) session.sequence = 0;
    const sequence = ++session.sequence;
    const octets = Buffer.from(template);
    octets.writeUInt32BE(sequence, 12);
    session._callbacks[sequence] = onResponse;
    session.socket.write(octets);
    return true;
  };
  const pump = () => {
    session.socket.cork();
    while (run.sent < count && run.outstanding < window) {
      const index = run.sent;
      const sentAt = nowMs();
      const onResponse = (resp) => {
        const at = nowMs();
        run.outstanding -= 1;
        run.answered += 1;
        run.lastRespMs = at;
        run.latencies.push(at - sentAt);
        stats.submits_answered += 1;
        if (resp.command_status === 0) { run.ok += 1; stats.submits_ok += 1; }
        emitDetail({ ev: 'submit_sm_resp', session: session.number, ref: command.ref,
                     index: index, seq: resp.sequence_number, status: resp.command_status,
                     message_id: typeof resp.message_id === 'string' ? resp.message_id : '',
                     latency_ms: at - sentAt });
        if (run.answered === count) finish();
        else setImmediate(pump);
      };
      if (!sendOne(index, onResponse)) {
        emit({ ev: 'error', message: 'submit on a closed session ' + session.number });
        break;
      }
      if (run.firstSubmitMs === null) run.firstSubmitMs = sentAt;
      run.sent += 1;
      run.outstanding += 1;
      stats.submits += 1;
    }
    session.socket.uncork();
  };
  pump();
}

// ---- deliver_sm -----------------------------------------------------------------------

function answerDeliver(session, pdu, status) {
  session.held.delete(pdu.sequence_number);
  if (session.socket.destroyed) return;
  session.send(pdu.response({ command_status: status }));
  stats.delivers_answered += 1;
  emitDetail({ ev: 'deliver_sm_resp_sent', session: session.number, seq: pdu.sequence_number,
               status: status });
}

function onDeliver(session, pdu) {
  const now = nowMs();
  stats.delivers += 1;
  if (stats.first_deliver_ms === null) stats.first_deliver_ms = now;
  stats.last_deliver_ms = now;
  let fields;
  try {
    fields = parseMessageFields(pdu.raw);
  } catch (error) {
    emit({ ev: 'error', session: session.number, message: 'deliver_sm: ' + error.message });
    session.send(pdu.response({ command_status: 0x02 }));
    return;
  }
  const receipted = fields.tlvs.receipted_message_id;
  if (receipted !== undefined) {
    fields.receipted_message_id = Buffer.from(receipted, 'hex').toString('latin1').replace(/\0.*$/, '');
  }
  if (fields.tlvs.message_state !== undefined) {
    fields.message_state = parseInt(fields.tlvs.message_state, 16);
  }
  const held = session.hold;
  emitDetail(Object.assign({ ev: 'deliver_sm', session: session.number,
                             seq: pdu.sequence_number }, fields, { held: held }));
  if (held) {
    session.held.set(pdu.sequence_number, pdu);
    stats.max_held = Math.max(stats.max_held, session.held.size);
    return;
  }
  const status = session.deliverStatus;
  if (session.deliverDelayMs > 0) {
    session.held.set(pdu.sequence_number, pdu);
    stats.max_held = Math.max(stats.max_held, session.held.size);
    setTimeout(() => answerDeliver(session, pdu, status), session.deliverDelayMs);
  } else {
    answerDeliver(session, pdu, status);
  }
}

// ---- sessions -------------------------------------------------------------------------

const bindCommands = {
  transmitter: 'bind_transmitter', receiver: 'bind_receiver', transceiver: 'bind_transceiver',
};

function runBind(command) {
  const type = command.type || 'transceiver';
  if (!bindCommands[type]) throw new Error('bad bind type ' + type);
  const number = command.session === undefined ? ++nextSessionNumber : command.session;
  nextSessionNumber = Math.max(nextSessionNumber, number);
  if (sessions.has(number)) throw new Error('session ' + number + ' exists');
  const port = command.port || options.port;
  const connectOptions = { host: options.host, port: port };
  if (options.tlsCa) {
    connectOptions.tls = true;
    connectOptions.ca = fs.readFileSync(options.tlsCa);
    if (options.tlsServername) connectOptions.servername = options.tlsServername;
    connectOptions.url = 'ssmpp://' + options.host + ':' + port;
  }
  const session = smpp.connect(connectOptions);
  session.number = number;
  session.deliverStatus = command.deliver_status || 0;
  session.deliverDelayMs = command.deliver_delay_ms || 0;
  session.hold = !!command.hold;
  session.held = new Map();
  session.closed = false;
  sessions.set(number, session);

  // Without a handler an error would end the whole process.
  session.on('error', (error) => {
    emit({ ev: 'session_error', session: number, message: String(error && error.message) });
    session.destroy();
  });
  session.on('close', () => {
    if (session.closed) return;
    session.closed = true;
    sessions.delete(number);
    emit({ ev: 'close', session: number });
  });
  session.on(options.tlsCa ? 'secureConnect' : 'connect', () => {
    if (!options.tlsCa && session.socket.setNoDelay) session.socket.setNoDelay(true);
    emit({ ev: 'connect', session: number });
    const bind = new smpp.PDU(bindCommands[type], {
      system_id: command.system_id || '', password: command.password || '',
      system_type: command.system_type || '',
      interface_version: command.interface_version === undefined ? 0x34 : command.interface_version,
    });
    session.send(bind, (resp) => {
      emit({ ev: 'bind_resp', session: number, command: resp.command,
             status: resp.command_status,
             system_id: typeof resp.system_id === 'string' ? resp.system_id : '' });
    });
  });
  session.on('pdu', (pdu) => {
    try {
      switch (pdu.command) {
        case 'deliver_sm': onDeliver(session, pdu); break;
        case 'enquire_link':
          emitDetail({ ev: 'enquire_link', session: number });
          session.send(pdu.response());
          break;
        case 'unbind':
          emit({ ev: 'unbind', session: number });
          session.send(pdu.response());
          break;
        case 'unbind_resp':
          emit({ ev: 'unbind_resp', session: number });
          break;
        default:
          if (pdu.isResponse()) break;  // answers are taken by their callbacks
          session.send(new smpp.PDU('generic_nack', { sequence_number: pdu.sequence_number,
                                                      command_status: 0x03 }));
      }
    } catch (error) {
      emit({ ev: 'session_error', session: number, message: String(error.message) });
      session.destroy();
    }
  });
}

// ---- commands -------------------------------------------------------------------------

function runCommand(command) {
  switch (command.cmd) {
    case 'bind':
      runBind(command);
      break;
    case 'submit':
      runSubmit(command);
      break;
    case 'answer': {
      const session = sessionOf(command);
      const status = command.status || 0;
      const sequences = command.seq === undefined ? Array.from(session.held.keys()) : [command.seq];
      for (const seq of sequences) {
        const pdu = session.held.get(seq);
        if (pdu) answerDeliver(session, pdu, status);
      }
      break;
    }
    case 'deliver_status': {
      const session = sessionOf(command);
      session.deliverStatus = command.status || 0;
      session.hold = !!command.hold;
      session.deliverDelayMs = command.delay_ms || 0;
      break;
    }
    case 'unbind':
      sessionOf(command).send(new smpp.PDU('unbind', {}));
      break;
    case 'close':
      sessionOf(command).close();
      break;
    case 'stats':
      emit(Object.assign({ ev: 'stats' }, stats, { sessions: sessions.size }));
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
  for (const session of sessions.values()) session.destroy();
  emit({ ev: 'bye' });
  process.exit(code);
}

readCommands(runCommand, () => quit(0));
emit({ ev: 'ready' });
