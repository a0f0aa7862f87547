import { describe, expect, it } from 'vitest';
import { moduleFullyTicked, withModule } from './permissionsApi';

const FILES = [
  { id: 1, name: '上传', code: 'files.upload' },
  { id: 2, name: '删除', code: 'files.delete' },
];

describe('module select-all', () => {
  it.each([
    { ticked: [7], all: true, result: [7, 1, 2] },
    { ticked: [2, 7], all: true, result: [7, 1, 2] },
    { ticked: [1, 7, 2], all: false, result: [7] },
    { ticked: [], all: false, result: [] },
  ])('from $ticked, all=$all gives $result', ({ ticked, all, result }) => {
    expect(withModule(ticked, FILES, all)).toEqual(result);
  });

  it.each([
    { ticked: [1, 2], module: FILES, full: true },
    { ticked: [1], module: FILES, full: false },
    { ticked: [1, 2], module: [], full: false },
  ])('$ticked covers the module: $full', ({ ticked, module, full }) => {
    expect(moduleFullyTicked(ticked, module)).toBe(full);
  });
});
