// Exact octets with the npm package "smpp" 0.5.1, shared by the test peers smsc-sim.js and
// smpp-client.js: hex helpers, text coding by data_coding, TLVs given as hex, and the fields
// of a submit_sm or deliver_sm parsed from the PDU's raw bytes.
//
// Subtle: loading this module changes the package for the whole process: it removes the
// package's decoding filters (message fields stay Buffers, times stay text) and keeps the
// raw bytes of every PDU read, so what a peer reports is exactly what was on the wire.
'use strict';

const smpp = require('smpp');

function hex(buffer) {
  return Buffer.from(buffer).toString('hex').toUpperCase();
}

function fromHex(text, what) {
  if (text === undefined || text === null || text === '') return Buffer.alloc(0);
  if (typeof text !== 'string' || !/^([0-9A-Fa-f]{2})*$/.test(text)) {
    throw new Error(what + ' is not hex');
  }
  return Buffer.from(text, 'hex');
}

// No decoding or guessing by the package: message fields stay Buffers, times stay text.
for (const name in smpp.commands) {
  const params = smpp.commands[name].params || {};
  for (const key in params) delete params[key].filter;
}
for (const tag in smpp.tlvs) delete smpp.tlvs[tag].filter;

// Keep the raw bytes of every PDU read, for the exact parse of submit_sm and deliver_sm.
smpp.PDU.fromStream = function (stream, commandLength) {
  if (commandLength < 16) throw new Error('command_length ' + commandLength + ' below 16');
  const body = stream.read(commandLength - 4);
  if (!body) return false;
  const head = Buffer.alloc(4);
  head.writeUInt32BE(commandLength, 0);
  const raw = Buffer.concat([head, body]);
  const pdu = new smpp.PDU(raw);
  pdu.raw = raw;
  return pdu;
};

const tlvNamesById = new Map();
for (const tag in smpp.tlvs) tlvNamesById.set(smpp.tlvs[tag].id, tag);

function tlvKey(id) {
  return tlvNamesById.get(id) || '0x' + id.toString(16).toUpperCase().padStart(4, '0');
}

// A bounded reader over one PDU body; a read past the end throws.
class Reader {
  constructor(buffer, offset) { this.buffer = buffer; this.offset = offset; }
  left() { return this.buffer.length - this.offset; }
  u8() {
    if (this.left() < 1) throw new Error('PDU ends inside a field');
    return this.buffer[this.offset++];
  }
  u16() {
    if (this.left() < 2) throw new Error('PDU ends inside a field');
    const value = this.buffer.readUInt16BE(this.offset);
    this.offset += 2;
    return value;
  }
  cstring() {
    const end = this.buffer.indexOf(0, this.offset);
    if (end < 0) throw new Error('C-octet string without its zero');
    const text = this.buffer.toString('latin1', this.offset, end);
    this.offset = end + 1;
    return text;
  }
  octets(length) {
    if (this.left() < length) throw new Error('PDU ends inside a field');
    const value = this.buffer.subarray(this.offset, this.offset + length);
    this.offset += length;
    return value;
  }
}

function decodeText(octets, dataCoding) {
  switch (dataCoding) {
    case 0: return smpp.encodings.ASCII.decode(octets);
    case 3: return smpp.encodings.LATIN1.decode(octets);
    case 8: return smpp.encodings.UCS2.decode(octets);
    default: return undefined;
  }
}

function encodeText(text, dataCoding) {
  switch (dataCoding) {
    case 0: return smpp.encodings.ASCII.encode(text);
    case 3: return smpp.encodings.LATIN1.encode(text);
    case 8: return smpp.encodings.UCS2.encode(text);
    default: throw new Error('text needs data_coding 0, 3 or 8');
  }
}

// The fields of a submit_sm or deliver_sm (they share one layout) from its raw octets.
function parseMessageFields(raw) {
  const r = new Reader(raw, 16);
  const f = {};
  f.service_type = r.cstring();
  f.source_addr_ton = r.u8();
  f.source_addr_npi = r.u8();
  f.source_addr = r.cstring();
  f.dest_addr_ton = r.u8();
  f.dest_addr_npi = r.u8();
  f.destination_addr = r.cstring();
  f.esm_class = r.u8();
  f.protocol_id = r.u8();
  f.priority_flag = r.u8();
  f.schedule_delivery_time = r.cstring();
  f.validity_period = r.cstring();
  f.registered_delivery = r.u8();
  f.replace_if_present_flag = r.u8();
  f.data_coding = r.u8();
  f.sm_default_msg_id = r.u8();
  f.sm_length = r.u8();
  const shortMessage = r.octets(f.sm_length);
  f.short_message_hex = hex(shortMessage);
  f.tlvs = {};
  let payload = null;
  while (r.left() > 0) {
    const id = r.u16();
    const length = r.u16();
    const value = r.octets(length);
    f.tlvs[tlvKey(id)] = hex(value);
    if (id === smpp.tlvs.message_payload.id) payload = value;
  }
  // The content is short_message, or message_payload when that is empty.
  const content = shortMessage.length > 0 || !payload ? shortMessage : payload;
  let udhLength = 0;
  if ((f.esm_class & 0x40) && content.length > 0) udhLength = Math.min(content[0] + 1, content.length);
  f.udh_hex = hex(content.subarray(0, udhLength));
  const message = content.subarray(udhLength);
  f.message_hex = hex(message);
  const text = decodeText(message, f.data_coding);
  if (text !== undefined) f.text = text;
  return f;
}


function tlvValue(name, hexValue) {
  const octets = fromHex(hexValue, 'TLV ' + name);
  let tag = name;
  if (/^0[xX][0-9A-Fa-f]{1,4}$/.test(name)) {
    const id = parseInt(name, 16);
    tag = tlvNamesById.get(id);
    if (!tag) {
      tag = 'tlv_' + name.toLowerCase();
      smpp.addTLV(tag, { id: id, type: smpp.types.tlv.buffer });
      tlvNamesById.set(id, tag);
    }
  }
  const definition = smpp.tlvs[tag];
  if (!definition) throw new Error('unknown TLV ' + name);
  // The package writes typed values; give it the value in its type, from the exact octets.
  const type = definition.type;
  if (type === smpp.types.tlv.int8) return [tag, octets.readUInt8(0)];
  if (type === smpp.types.tlv.int16) return [tag, octets.readUInt16BE(0)];
  if (type === smpp.types.tlv.int32) return [tag, octets.readUInt32BE(0)];
  if (type === smpp.types.tlv.cstring) {
    const end = octets.indexOf(0);
    return [tag, octets.toString('latin1', 0, end < 0 ? octets.length : end)];
  }
  return [tag, octets];
}

module.exports = { hex, fromHex, encodeText, decodeText, parseMessageFields, tlvValue };
