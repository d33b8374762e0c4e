#!/usr/bin/env node
// Writes the Stanford bunny of the npm package "bunny" as a binary little-endian PLY mesh:
// float x, y, z per vertex and a uchar-counted int list "vertex_indices" per face.
//
// Usage: node scripts/make_bunny_ply.js <output.ply>
// The package must be installed where require() finds it (for example with NODE_PATH pointing
// at a node_modules folder outside the repository).
'use strict';

const fs = require('fs');

const output = process.argv[2];
if (!output) {
  console.error('usage: node make_bunny_ply.js <output.ply>');
  process.exit(1);
}

const bunny = require('bunny');
const positions = bunny.positions;
const cells = bunny.cells;
for (const cell of cells) {
  if (cell.length !== 3) throw new Error('the bunny has a face of ' + cell.length + ' corners');
  for (const i of cell) {
    if (!Number.isInteger(i) || i < 0 || i >= positions.length) throw new Error('bad vertex index ' + i);
  }
}

const header = [
  'ply',
  'format binary_little_endian 1.0',
  'comment Stanford bunny, from the npm package bunny',
  'element vertex ' + positions.length,
  'property float x',
  'property float y',
  'property float z',
  'element face ' + cells.length,
  'property list uchar int vertex_indices',
  'end_header',
  '',
].join('\n');

const body = Buffer.alloc(positions.length * 12 + cells.length * 13);
let at = 0;
for (const p of positions) {
  for (let k = 0; k < 3; k++) at = body.writeFloatLE(p[k], at);
}
for (const cell of cells) {
  at = body.writeUInt8(3, at);
  for (const i of cell) at = body.writeInt32LE(i, at);
}

fs.writeFileSync(output, Buffer.concat([Buffer.from(header, 'ascii'), body]));
console.log('wrote ' + output + ': ' + positions.length + ' vertices, ' + cells.length + ' faces');
