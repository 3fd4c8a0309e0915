// The pieces of the pose task builder: CRC-32, the stored zip writer and
// reader, and the metadata attached to a TFLite model.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, statSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  DETECTOR_ENTRY, LANDMARKS_ENTRY, assemblePoseTask, attachMetadata, buildPoseModel, crc32, describeMetadata,
  modelMetadata, readModel, readStoredZip, sources, writeStoredZip,
} from '../../../tools/build-pose-model.mjs';

const official = readFileSync(sources.fullTask);
const lite = readFileSync(sources.liteLandmarks);
const officialEntries = readStoredZip(official);

test('CRC-32 matches the standard check values', () => {
  const cases = [['', 0], ['a', 0xe8b7be43], ['123456789', 0xcbf43926],
    ['The quick brown fox jumps over the lazy dog', 0x414fa339]];
  for (const [text, crc] of cases) assert.equal(crc32(Buffer.from(text)), crc, JSON.stringify(text));
});

test('stored zip entries read back unchanged', () => {
  const entries = [['a.txt', Buffer.from('hello')], ['empty', new Uint8Array(0)], ['bin', new Uint8Array([0, 255, 1, 254])]];
  const zip = writeStoredZip(entries);
  const read = readStoredZip(zip);
  assert.deepEqual([...read.keys()], ['a.txt', 'empty', 'bin']);
  for (const [name, data] of entries) assert.deepEqual(Buffer.from(read.get(name)), Buffer.from(data), name);
  // every entry is stored (method 0) in the local and the central headers
  const buf = Buffer.from(zip);
  assert.equal(buf.readUInt32LE(0), 0x04034b50);
  assert.equal(buf.readUInt16LE(8), 0);
});

test('the reader refuses compressed or damaged entries', () => {
  const zip = Buffer.from(writeStoredZip([['x', Buffer.from('payload')]]));
  const central = zip.indexOf(Buffer.from([0x50, 0x4b, 1, 2]));
  const deflated = Buffer.from(zip);
  deflated.writeUInt16LE(8, central + 10);
  assert.throws(() => readStoredZip(deflated), /compressed/);
  const damaged = Buffer.from(zip);
  damaged[30 + 1] ^= 0xff; // first byte of the data after the 1-byte name
  assert.throws(() => readStoredZip(damaged), /CRC/);
  assert.throws(() => readStoredZip(Buffer.from('not a zip at all, just text')), /not a zip/);
});

test('the official task reads as two stored models with metadata', () => {
  assert.deepEqual([...officialEntries.keys()], [DETECTOR_ENTRY, LANDMARKS_ENTRY]);
  for (const model of officialEntries.values()) assert.ok(modelMetadata(model));
  assert.equal(modelMetadata(lite), null, 'the legacy lite model has none');
});

test('attaching metadata keeps the original model intact behind a 64-byte-aligned prefix', () => {
  const metadata = modelMetadata(officialEntries.get(LANDMARKS_ENTRY));
  const out = attachMetadata(lite, metadata);
  const prefix = out.length - lite.length;
  assert.equal(prefix % 64, 0);
  assert.deepEqual(Buffer.from(out.subarray(prefix)), lite);
  assert.equal(Buffer.from(out.subarray(4, 8)).toString('latin1'), 'TFL3');

  const before = readModel(lite);
  const after = readModel(out);
  assert.equal(after.buffers.length, before.buffers.length + 1);
  assert.deepEqual(after.metadata, [...before.metadata, { name: 'TFLITE_METADATA', buffer: before.buffers.length }]);
  assert.deepEqual([after.inputs, after.outputs], [before.inputs, before.outputs]);
  for (let i = 0; i < before.buffers.length; i++) {
    assert.deepEqual(Buffer.from(after.bufferData(i)), Buffer.from(before.bufferData(i)), `buffer ${i}`);
  }
  const attached = modelMetadata(out);
  assert.deepEqual(Buffer.from(attached), Buffer.from(metadata));
  assert.equal(attached.byteOffset % 16, 0, 'metadata bytes are 16-byte aligned');
  assert.throws(() => attachMetadata(out, metadata), /already/);
});

test('the assembled task pairs the official detector with the described lite landmarks', () => {
  const task = readStoredZip(assemblePoseTask({ referenceTask: official, landmarkModel: lite }));
  assert.deepEqual([...task.keys()], [DETECTOR_ENTRY, LANDMARKS_ENTRY]);
  assert.deepEqual(Buffer.from(task.get(DETECTOR_ENTRY)), Buffer.from(officialEntries.get(DETECTOR_ENTRY)));
  const described = describeMetadata(modelMetadata(task.get(LANDMARKS_ENTRY)));
  assert.deepEqual(described.inputs.map((t) => [t.name, t.normalization, t.stats]),
    [['image', { mean: [0], std: [255] }, { max: [1], min: [0] }]]);
  assert.deepEqual(described.outputs.map((t) => t.name),
    ['landmarks', 'presence', 'segmentation_mask', 'heat_map', 'world_landmarks']);
  const detector = describeMetadata(modelMetadata(task.get(DETECTOR_ENTRY)));
  assert.deepEqual(detector.inputs[0].normalization, { mean: [127.5], std: [127.5] });
  assert.deepEqual(detector.outputs.map((t) => t.name), ['raw boxes/keypoints', 'scores']);
  // metadata that does not describe the model is refused
  assert.throws(() => assemblePoseTask({ referenceTask: official, landmarkModel: officialEntries.get(DETECTOR_ENTRY) }));
});

test('buildPoseModel writes once and rebuilds only when the output is older than its inputs', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'kinetta-task-'));
  try {
    const out = join(dir, 'nested', 'pose_landmarker_lite.task');
    assert.equal(await buildPoseModel(out), true);
    const first = readFileSync(out);
    assert.equal(await buildPoseModel(out), false);
    utimesSync(out, 1, 1);
    assert.equal(await buildPoseModel(out), true);
    assert.deepEqual(readFileSync(out), first, 'the same models give the same bytes');
    assert.ok(statSync(out).mtimeMs > 1000);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
