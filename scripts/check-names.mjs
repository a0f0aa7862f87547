#!/usr/bin/env node
// Fails when a name would break on a case-insensitive file system (the
// default on the desktop the product ships for):
//   1. two tracked paths, or two module names (a path without its .ts, .tsx,
//      .js or .mjs ending), that differ only by case, such as Files.tsx and
//      files.ts, where "./Files" may load either;
//   2. a relative import in the interface, tests or benches whose spelling
//      differs from the file it names, or that names more than one file when
//      case is ignored.
// Usage: node scripts/check-names.mjs   (run from anywhere in the repository)
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';

const root = execFileSync('git', ['rev-parse', '--show-toplevel'], { encoding: 'utf8' }).trim();
const tracked = execFileSync('git', ['ls-files', '-z'], { cwd: root, encoding: 'utf8' })
  .split('\0')
  .filter(Boolean);

const CODE = /\.(tsx|ts|mjs|js)$/;
const problems = [];
const trackedSet = new Set(tracked);

// 1. Paths, folders and module names that collide when case is ignored.
const byLower = new Map();
function note(name) {
  const key = name.toLowerCase();
  const seen = byLower.get(key) ?? new Set();
  seen.add(name);
  byLower.set(key, seen);
}
for (const file of tracked) {
  note(file);
  if (CODE.test(file)) note(file.replace(CODE, ''));
  const parts = file.split('/');
  for (let i = 1; i < parts.length; i++) note(parts.slice(0, i).join('/') + '/');
}
for (const names of byLower.values()) {
  if (names.size > 1) problems.push(`names differ only by case: ${[...names].sort().join(', ')}`);
}

// 2. Relative imports that resolve only on a case-sensitive file system.
const trackedLower = new Map();
for (const file of tracked) {
  const list = trackedLower.get(file.toLowerCase()) ?? [];
  list.push(file);
  trackedLower.set(file.toLowerCase(), list);
}
const ENDINGS = ['', '.ts', '.tsx', '.js', '.mjs', '/index.ts', '/index.tsx', '/index.js'];
const SPECIFIER =
  /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+|\bvi\.mock\(\s*|\bvi\.importActual(?:<[^>]*>)?\(\s*)(['"])(\.{1,2}\/[^'"]*)\1/g;
const sources = tracked.filter((f) => /^(ui|e2e|bench)\//.test(f) && CODE.test(f));
for (const file of sources) {
  const text = readFileSync(path.join(root, file), 'utf8');
  for (const match of text.matchAll(SPECIFIER)) {
    const spec = match[2];
    const target = path.posix.normalize(path.posix.join(path.posix.dirname(file), spec));
    const exact = ENDINGS.map((e) => target + e).filter((c) => trackedSet.has(c));
    const loose = ENDINGS.flatMap((e) => trackedLower.get((target + e).toLowerCase()) ?? []);
    const line = text.slice(0, match.index).split('\n').length;
    if (exact.length === 0 && loose.length === 0) continue; // not a tracked file (typecheck reports it)
    if (exact.length === 0)
      problems.push(`${file}:${line}: '${spec}' is spelt differently from ${loose.join(', ')}`);
    else if (new Set(loose).size > 1) {
      problems.push(
        `${file}:${line}: '${spec}' names ${[...new Set(loose)].join(' and ')} when case is ignored`,
      );
    }
  }
}

if (problems.length) {
  for (const p of problems) console.error(p);
  console.error(`${problems.length} name problem(s)`);
  process.exit(1);
}
console.log(`names: ${tracked.length} paths and ${sources.length} source files checked`);
