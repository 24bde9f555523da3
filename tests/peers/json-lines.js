// The JSON-lines side shared by the test peers smsc-sim.js and smpp-client.js: one event
// object per line on stdout, stamped with its time, and one command object per line on stdin.
//
// Subtle: a command that throws becomes an "error" event, never the end of the process. The
// end of stdin calls onEnd when stdin is a pipe or socket (a test or script that started the
// peer), so a peer never outlives the process that started it; from a terminal, in the
// background of a shell (stdin /dev/null) or with stdin closed it runs until a signal ends it.
'use strict';

const fs = require('fs');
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

// Whether stdin is a pipe or socket of a parent process.
function inputFromParent() {
  try {
    const input = fs.fstatSync(0);
    return input.isFIFO() || input.isSocket();
  } catch (error) {
    return false;  // no stdin at all
  }
}

// Each stdin line as a command for runCommand; onEnd when a parent's stdin closes.
function readCommands(runCommand, onEnd) {
  const fromParent = inputFromParent();
  const input = readline.createInterface({ input: process.stdin });
  input.on('line', (line) => {
    if (!line.trim()) return;
    try {
      runCommand(JSON.parse(line));
    } catch (error) {
      emit({ ev: 'error', message: 'command: ' + error.message });
    }
  });
  input.on('close', () => {
    if (fromParent) onEnd();
  });
}

module.exports = { nowMs, emit, readCommands };
