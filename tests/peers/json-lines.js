// The JSON-lines side shared by the test peers smsc-sim.js and smpp-client.js: one event
// object per line on stdout, stamped with its time, and one command object per line on stdin.
//
// Subtle: a command that throws becomes an "error" event, never the end of the process; the
// end of stdin calls onEnd, so a peer never outlives the process that started it.
'use strict';

const readline = require('readline');
const { performance } = require('perf_hooks');

// Milliseconds since the epoch, with fractions.
function nowMs() {
  return performance.timeOrigin + performance.now();
}

function emit(event) {
  event.ms = Math.round(nowMs());
  process.stdout.write(JSON.stringify(event) + '\n');
}

// Each stdin line as a command for runCommand; onEnd when stdin closes.
function readCommands(runCommand, onEnd) {
  const input = readline.createInterface({ input: process.stdin });
  input.on('line', (line) => {
    if (!line.trim()) return;
    try {
      runCommand(JSON.parse(line));
    } catch (error) {
      emit({ ev: 'error', message: 'command: ' + error.message });
    }
  });
  input.on('close', onEnd);
}

module.exports = { nowMs, emit, readCommands };
